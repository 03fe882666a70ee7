// The catalogue of hostile run environments, for shearcell, compcell and satcell: a disk
// that fills up, standard streams that fail or are closed, a signal in the
// middle of a sweep, two runs in one directory, a bad deck or map where an
// earlier run left its results, and inputs that never end.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <thread>

#include "catalogue/catalogue.hpp"

namespace {

namespace fs = std::filesystem;

// ---- Running a program with its standard streams set up at will.

enum class stream_to { file, full_device, closed };

struct launch {
  std::vector<std::string> argv;  // argv[0]: the executable
  std::string dir;                // working directory
  std::string in = "/dev/null";   // standard input: a path, or closed
  stream_to in_mode = stream_to::file;
  std::string out, err;           // standard output and error files
  stream_to out_mode = stream_to::file;
};

// How a run ended (exit_code, signal, max_rss_kb; the streams are in files).
using ending = program_result;

pid_t start(const launch& l) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  if (::chdir(l.dir.c_str()) != 0) ::_exit(127);
  const int err = ::open(l.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int in = l.in_mode == stream_to::closed ? -1 : ::open(l.in.c_str(), O_RDONLY);
  const int out = l.out_mode == stream_to::closed ? -1
                  : l.out_mode == stream_to::full_device ? ::open("/dev/full", O_WRONLY)
                                                         : ::open(l.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err < 0 || (in < 0 && l.in_mode != stream_to::closed) || (out < 0 && l.out_mode != stream_to::closed)) ::_exit(127);
  ::dup2(err, 2);
  if (in >= 0) ::dup2(in, 0); else ::close(0);
  if (out >= 0) ::dup2(out, 1); else ::close(1);
  for (int fd : {in, out, err})
    if (fd > 2) ::close(fd);
  std::vector<char*> argv;
  for (const std::string& a : l.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

ending finish(pid_t pid) { return wait_for_exit(pid); }

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Every file of a directory by name, with its contents.
std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) m[e.path().filename().string()] = slurp(e.path().string());
  return m;
}

// Waits until the file holds at least n lines (false after 60 s).
bool wait_for_lines(const std::string& path, std::size_t n) {
  for (int k = 0; k < 6000; ++k) {
    if (split_lines(slurp(path)).size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// ---- shearcell, compcell and satcell on a small homogeneous sample.

struct program {
  std::string name, exe, map_file;
  int done;
  std::string first_table;
  std::string before_rows;  // start of the console line printed last before a frequency's rows
  bool oil_water;

  std::string deck(int nfreq, int side = 4) const {
    deck_header h;
    h.nfreq = nfreq;
    h.nx = h.ny = side;
    return oil_water ? deck_text(h, {oil_water_material{}}) : deck_text(h, {fluid_material{}});
  }
  std::string map(int side = 4) const { return uniform_map(side, side, 1); }
};

const program shearcell{"shearcell", SHEARCELL_PATH, "matnum", 55, "Vs55.freq", "Im(p55) FE and anal.", false};
const program compcell{"compcell", COMPCELL_PATH, "matnum", 33, "vp33.freq", " Q33 error", false};
const program satcell{"satcell", SATCELL_PATH, "matnum_p55", 33, "vp55.freq", "Im(p55) FE and anal.", true};
const program* const programs[] = {&shearcell, &compcell, &satcell};
// anisocell reads compcell's deck; it joins the rows on memory.
const program anisocell{"anisocell", ANISOCELL_PATH, "matnum", 13, "p33.freq", "", false};

// A run directory with the program's map, and a separate one for the deck
// and the captured streams (so that the run directory holds only what the
// program writes).
struct run_dirs {
  scratch_dir run{"env_run"}, io{"env_io"};
  launch plan(const program& p, const std::string& deck, std::vector<std::string> args = {}) const {
    io.write("deck", deck);
    launch l;
    l.argv = {p.exe};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.dir = run.path();
    l.in = io.path("deck");
    l.out = io.path("out");
    l.err = io.path("err");
    return l;
  }
  std::string out() const { return io.read("out"); }
  std::string err() const { return io.read("err"); }
};

ending run_to_end(const launch& l) { return finish(start(l)); }

// ---- A disk that fills up.

// Runs the program on a tmpfs of the given size in a private mount namespace
// and copies what it left there to `result`. The exit status is the program's.
ending run_on_small_disk(const program& p, const run_dirs& d, const std::string& size, const std::string& deck) {
  const std::string script =
      "mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" || exit 120\n"
      "cp \"$3\" \"$2\"/ && cd \"$2\" || exit 121\n"
      "\"$4\" < \"$5\"; rc=$?\n"
      "cp ./* \"$6\"/; exit $rc\n";
  fs::create_directory(d.io.path("mnt"));
  fs::create_directory(d.io.path("result"));
  d.io.write(p.map_file, p.map(12));
  launch l = d.plan(p, deck);
  l.argv = {"/usr/bin/unshare", "-rm", "sh", "-c", script, "sh", size, d.io.path("mnt"), d.io.path(p.map_file),
            p.exe, d.io.path("deck"), d.io.path("result")};
  return run_to_end(l);
}

// Whether this machine lets the test mount a tmpfs in a private namespace.
std::string small_disk_unavailable() {
  if (!fs::exists("/usr/bin/unshare")) return "no /usr/bin/unshare";
  run_dirs d;
  fs::create_directory(d.io.path("mnt"));
  launch l = d.plan(shearcell, "");
  l.argv = {"/usr/bin/unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$1\"", "sh", d.io.path("mnt")};
  const ending e = run_to_end(l);
  return e.exit_code == 0 ? "" : "no unprivileged mount namespace with tmpfs here: " + d.err();
}

TEST(RunEnvironmentCatalogue, FullDiskKeepsWholeRowsAndWholeMaps) {
  if (const std::string why = small_disk_unavailable(); !why.empty()) GTEST_SKIP() << why;
  // 12 x 12 elements: on 32 KiB the map files overflow, on 96 KiB compcell's
  // pressure maps, on 160 KiB the tables.
  const std::string deck_sizes[] = {"32k", "96k", "160k"};
  for (const program* p : programs) {
    const std::string deck = p->deck(400, 12);
    run_dirs clean;
    clean.run.write(p->map_file, p->map(12));
    ASSERT_EQ(run_to_end(clean.plan(*p, deck)).exit_code, p->done) << clean.err();
    const auto reference = files_of(clean.run.path());
    bool pressure_map_hit = false;
    for (const std::string& size : deck_sizes) {
      SCOPED_TRACE(p->name + " on " + size);
      run_dirs d;
      const ending e = run_on_small_disk(*p, d, size, deck);
      ASSERT_EQ(e.signal, 0);
      ASSERT_EQ(e.exit_code, 3) << d.err();
      EXPECT_EQ(split_lines(d.err()).size(), 1u) << d.err();
      EXPECT_NE(d.err().find("No space left on device"), std::string::npos) << d.err();
      pressure_map_hit = pressure_map_hit || d.err().find("cannot write file fort.5") != std::string::npos;
      // A table holds whole rows, those of the clean run; a map is whole or empty.
      for (const auto& [name, text] : files_of(d.io.path("result"))) {
        if (name == p->map_file) continue;
        ASSERT_TRUE(reference.count(name)) << name;
        const std::string& full = reference.at(name);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << name << " ends inside a line";
        EXPECT_EQ(full.compare(0, text.size(), text), 0) << name << " differs from the clean run";
        const bool table = name.ends_with(".freq") || name == "matnum_p55_gnu";
        if (!table) {
          EXPECT_TRUE(text.empty() || text == full) << name << " holds part of a map";
        }
      }
    }
    if (p == &compcell) {
      EXPECT_TRUE(pressure_map_hit) << "no size made a pressure map fail";
    }
  }
}

// ---- Standard streams.

TEST(RunEnvironmentCatalogue, FailingOrClosedStandardStreamsStopTheRun) {
  struct stream_case {
    const char* name;
    stream_to in, out;
    int code;
    const char* message;
  };
  const stream_case cases[] = {
      {"standard output on /dev/full", stream_to::file, stream_to::full_device, 3,
       "cannot write standard output: No space left on device"},
      {"standard output closed", stream_to::file, stream_to::closed, 3,
       "standard output (descriptor 1) is closed"},
      {"standard input closed", stream_to::closed, stream_to::file, 2, "standard input (descriptor 0) is closed"},
  };
  for (const program* p : programs)
    for (const stream_case& c : cases) {
      SCOPED_TRACE(p->name + ": " + c.name);
      run_dirs d;
      d.run.write(p->map_file, p->map());
      launch l = d.plan(*p, p->deck(3));
      l.in_mode = c.in;
      l.out_mode = c.out;
      const ending e = run_to_end(l);
      EXPECT_EQ(e.exit_code, c.code) << d.err();
      EXPECT_EQ(split_lines(d.err()).size(), 1u) << d.err();
      EXPECT_NE(d.err().find(c.message), std::string::npos) << d.err();
      // Nothing was created: a console line in a result file is impossible.
      EXPECT_EQ(files_of(d.run.path()).size(), 1u);
    }
  // --help on a full device is no success either.
  run_dirs d;
  launch l = d.plan(shearcell, "", {"--help"});
  l.out_mode = stream_to::full_device;
  EXPECT_EQ(run_to_end(l).exit_code, 3);
  EXPECT_NE(d.err().find("cannot write standard output"), std::string::npos) << d.err();
}

TEST(RunEnvironmentCatalogue, SignalMidSweepKeepsTheConsoleOfEveryFinishedFrequency) {
  for (const program* p : programs) {
    SCOPED_TRACE(p->name);
    run_dirs d;
    d.run.write(p->map_file, p->map());
    const pid_t pid = start(d.plan(*p, p->deck(1000000)));
    const bool going = wait_for_lines(d.run.path(p->first_table), 6);
    ::kill(pid, SIGKILL);  // no exit handler runs: only what the system holds survives
    const ending e = finish(pid);
    ASSERT_TRUE(going) << d.err();
    EXPECT_EQ(e.signal, SIGKILL);
    const std::size_t rows = split_lines(d.run.read(p->first_table)).size() - 1;
    std::size_t reported = 0;
    for (const std::string& l : split_lines(d.out())) reported += l.rfind(p->before_rows, 0) == 0;
    EXPECT_GE(reported, rows) << "rows on disk: " << rows;
  }
}

// ---- One run per directory.

TEST(RunEnvironmentCatalogue, SecondRunInADirectoryIsRefusedAndTheFirstStaysIntact) {
  const std::pair<const program*, const program*> pairs[] = {
      {&shearcell, &shearcell}, {&shearcell, &satcell}, {&compcell, &satcell}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(first->name + " then " + second->name);
    // 20 x 20 elements, 20 frequencies: the first run lasts long enough to be
    // caught in its sweep.
    const std::string deck = first->deck(20, 20);
    run_dirs clean;
    clean.run.write(first->map_file, first->map(20));
    ASSERT_EQ(run_to_end(clean.plan(*first, deck)).exit_code, first->done);

    run_dirs a, b;
    a.run.write("matnum", shearcell.map(20));
    a.run.write("matnum_p55", satcell.map(20));
    const pid_t pid = start(a.plan(*first, deck));
    const bool going = wait_for_lines(a.run.path(first->first_table), 2);
    ::kill(pid, SIGSTOP);  // the first run stays under way while the second starts
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(going && WIFSTOPPED(status)) << "the first run ended before the second started\n" << a.err();
    launch second_run = b.plan(*second, second->deck(3, 20));  // the directory's 20 x 20 map
    second_run.dir = a.run.path();
    const ending refused = run_to_end(second_run);
    ::kill(pid, SIGCONT);
    const ending e = finish(pid);

    EXPECT_EQ(refused.exit_code, 6) << b.err();
    EXPECT_EQ(split_lines(b.err()).size(), 1u) << b.err();
    EXPECT_NE(b.err().find(second->name + ": another run is under way in this directory"), std::string::npos)
        << b.err();
    EXPECT_EQ(b.out(), "");
    EXPECT_EQ(e.exit_code, first->done) << a.err();
    const auto ref = files_of(clean.run.path());
    for (const auto& [name, text] : files_of(a.run.path()))
      if (ref.count(name)) {
        EXPECT_EQ(text, ref.at(name)) << name;
      }
    if (second != first) {
      EXPECT_FALSE(a.run.exists(second->first_table));
    }
    // The lock ends with the run.
    EXPECT_EQ(run_to_end(second_run).exit_code, second->done) << b.err();
  }
}

// ---- A failed start leaves an earlier run's results as they were.

TEST(RunEnvironmentCatalogue, BadDeckOrMapLeavesEarlierResultsAlone) {
  for (const program* p : programs) {
    run_dirs d;
    d.run.write(p->map_file, p->map());
    ASSERT_EQ(run_to_end(d.plan(*p, p->deck(3))).exit_code, p->done);
    const auto earlier = files_of(d.run.path());
    const catalogue::deck_lines lines = catalogue::named(
        p->deck(3), 1, p->oil_water ? catalogue::oil_water_block_names : catalogue::fluid_block_names);
    struct bad_start {
      std::string name, deck, map;
      int code;
    };
    const bad_start cases[] = {
        {"typo in ks", lines.with("ks", 1, "3.7x10"), p->map(), 2},
        {"deck cut short", catalogue::first_lines(p->deck(3), 9), p->map(), 2},
        {"fmin = 0", lines.with("fmin", "0"), p->map(), 2},
        {"letter in the map", p->deck(3), catalogue::with_line(p->map(), 5, "l"), 2},
        {"map cut short", p->deck(3), catalogue::first_lines(p->map(), 7), 2},
        {"material 3 in the map", p->deck(3), catalogue::with_line(p->map(), 5, "3"), 222},
    };
    for (const bad_start& c : cases) {
      SCOPED_TRACE(p->name + ": " + c.name);
      d.run.write(p->map_file, c.map);
      EXPECT_EQ(run_to_end(d.plan(*p, c.deck)).exit_code, c.code) << d.err();
      for (const auto& [name, text] : earlier) {
        if (name == p->map_file) continue;
        // satcell's copy of the map shows where a bad material number stands.
        if (name == "matnum_p55_gnu" && c.code == 222) continue;
        EXPECT_EQ(d.run.read(name), text) << name;
      }
    }
  }
}

// ---- The memory at hand.

// The results of a run: every regular file of its directory but the map.
std::map<std::string, std::string> results_of(const program& p, const scratch_dir& run) {
  std::map<std::string, std::string> m = files_of(run.path());
  m.erase(p.map_file);
  return m;
}

// Each program and each of anisocell's boundaries, with the options that
// choose it.
struct memory_case {
  const program* p;
  std::vector<std::string> args;
};
const memory_case memory_cases[] = {{&shearcell, {}},
                                    {&compcell, {}},
                                    {&satcell, {}},
                                    {&anisocell, {}},
                                    {&anisocell, {"--boundary", "periodic"}},
                                    {&anisocell, {"--boundary", "kinematic"}}};

std::string case_name(const memory_case& c) {
  std::string s = c.p->name;
  for (const std::string& a : c.args) s += " " + a;
  return s;
}

std::vector<std::string> with_args(std::vector<std::string> args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more);
  return args;
}

TEST(RunEnvironmentCatalogue, MemoryStopOverEarlierResultsLeavesEveryFileUnchanged) {
  // A 40 x 40 run, then the same deck under a memory that cannot hold one
  // frequency: every file of the earlier run keeps every byte (satcell's
  // copy of the map included) and nothing new appears.
  for (const memory_case& c : memory_cases) {
    // 1 and 2 MB stop before the assembly arrays; 12 MB after the solver's
    // analysis of the first frequency's system (exact or complex-symmetric).
    const std::initializer_list<std::string> stops[] = {{"--memory", "1"},
                                                        {"--memory", "1", "--threads", "1024"},
                                                        {"--max-side", "300", "--memory", "2"},
                                                        {"--memory", "12", "--threads", "1024"},
                                                        {"--solver", "symmetric", "--memory", "12"}};
    for (const auto& stop : stops) {
      std::string shown;
      for (const std::string& a : stop) shown += " " + a;
      SCOPED_TRACE(case_name(c) + " then" + shown);
      run_dirs d;
      d.run.write(c.p->map_file, c.p->map(40));
      const std::string deck = c.p->deck(3, 40);
      ASSERT_EQ(run_to_end(d.plan(*c.p, deck, c.args)).exit_code, c.p->done) << d.err();
      const auto earlier = files_of(d.run.path());
      ASSERT_GT(earlier.size(), 2u);
      const ending e = run_to_end(d.plan(*c.p, deck, with_args(c.args, stop)));
      EXPECT_EQ(e.exit_code, 4) << d.err();
      EXPECT_EQ(split_lines(d.err()).size(), 1u) << d.err();
      EXPECT_NE(d.err().find("out of memory: the 40 x 40 mesh needs"), std::string::npos) << d.err();
      const auto after = files_of(d.run.path());
      EXPECT_EQ(after.size(), earlier.size());
      for (const auto& [name, text] : earlier) {
        ASSERT_TRUE(after.count(name)) << name;
        EXPECT_TRUE(after.at(name) == text) << name << " changed";
      }
    }
  }
}

TEST(RunEnvironmentCatalogue, MemoryBoundsTheRunWhateverTheThreadsAsk) {
  // 60 x 60 elements and 16 frequencies: --threads 1024 alone solves all 16
  // at once (about 1 GB); under --memory 100 the workers and their
  // factorisations' threads are cut to what 100 MB holds, and the tables are
  // those of one thread. The bound allows for what the estimate leaves out
  // (the program's image, thread stacks, the allocator's own pages).
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "under AddressSanitizer the peak memory is the sanitizer's shadow and quarantine, not the run's";
#endif
  constexpr long memory_mb = 100;
  constexpr long allowed_kb = memory_mb * 1024 * 6 / 5 + 8 * 1024;
  for (const memory_case& c : memory_cases) {
    if (c.p == &shearcell || c.p == &satcell) continue;  // their sweep is compcell's, one test each
    SCOPED_TRACE(case_name(c));
    const std::string deck = c.p->deck(16, 60);
    run_dirs one, many, bounded;
    for (const run_dirs* d : {&one, &many, &bounded}) d->run.write(c.p->map_file, c.p->map(60));
    ASSERT_EQ(run_to_end(one.plan(*c.p, deck, with_args(c.args, {"--threads", "1"}))).exit_code, c.p->done)
        << one.err();
    const ending unbounded = run_to_end(many.plan(*c.p, deck, with_args(c.args, {"--threads", "1024"})));
    ASSERT_EQ(unbounded.exit_code, c.p->done) << many.err();
    const ending e =
        run_to_end(bounded.plan(*c.p, deck, with_args(c.args, {"--threads", "1024", "--memory", "100"})));
    ASSERT_EQ(e.exit_code, c.p->done) << bounded.err();
    EXPECT_GT(unbounded.max_rss_kb, 3 * allowed_kb) << "the threads asked did not need more than the bound";
    EXPECT_LE(e.max_rss_kb, allowed_kb) << "kB under --memory " << memory_mb;
    EXPECT_TRUE(results_of(*c.p, bounded.run) == results_of(*c.p, one.run)) << "the bounded run's tables differ";
  }
}

// ---- Inputs that never end, or are no input at all.

TEST(RunEnvironmentCatalogue, EndlessOrNonFileInputStopsInBoundedTimeAndMemory) {
  scratch_dir somewhere("env_dir");
  struct input_case {
    const char* name;
    std::string in;
    const char* message;
  };
  const input_case cases[] = {
      {"deck from /dev/zero", "/dev/zero", "standard input, line 1: a line longer than 65536 bytes, starting \"\\0\\0"},
      {"deck from a directory", somewhere.path(), "standard input is a directory"},
  };
  for (const program* p : programs)
    for (const input_case& c : cases) {
      SCOPED_TRACE(p->name + ": " + c.name);
      run_dirs d;
      d.run.write(p->map_file, p->map());
      launch l = d.plan(*p, "");
      l.in = c.in;
      const ending e = run_to_end(l);
      EXPECT_EQ(e.exit_code, 2) << d.err();
      EXPECT_NE(d.err().find(c.message), std::string::npos) << d.err();
      EXPECT_LT(e.max_rss_kb, 200 * 1024) << "kB";
    }
}

// ---- Arguments.

TEST(RunEnvironmentCatalogue, ArgumentMessagesNameTheProgramAndTheArgument) {
  run_dirs d;
  EXPECT_EQ(run_to_end(d.plan(shearcell, "", {"--help", "extra"})).exit_code, 5);
  EXPECT_NE(d.err().find("shearcell: unexpected argument 'extra' after --help"), std::string::npos) << d.err();
  EXPECT_EQ(run_to_end(d.plan(compcell, "", {"--version", "1"})).exit_code, 5);
  EXPECT_NE(d.err().find("compcell: unexpected argument '1' after --version"), std::string::npos) << d.err();
  const program quiet{"satcell_quiet", SATCELL_QUIET_PATH, "matnum_p55", 33, "", "", true};
  EXPECT_EQ(run_to_end(d.plan(quiet, "", {"--help"})).exit_code, 0);
  EXPECT_EQ(d.out().rfind("usage: satcell_quiet < deck\n       satcell_quiet --help | --version\n", 0), 0u)
      << d.out();
}

}  // namespace
