// The catalogue of bad input: each row a deck or a material map (or a working
// directory) and the outcome the program documents for it. A row is run as a
// user runs the program, and checked for the exit status, the message (what
// was wrong and where), the absence of a crash, and the state of the result
// tables: every table on disk holds whole rows only, exactly the rows of the
// frequencies finished before the stop, equal to those of a clean run.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "deck_builder.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"

namespace catalogue {

// A deck as its lines, each with the name of the value it holds (as the
// reader's messages name it).
struct deck_lines {
  std::vector<std::string> text, name;

  std::string joined(std::size_t count) const {
    std::string s;
    for (std::size_t k = 0; k < count && k < text.size(); ++k) s += text[k] + "\n";
    return s;
  }
  std::string str() const { return joined(text.size()); }
  // Line number (1-based) of value `what` in material block `material` (0: header).
  std::size_t line_of(const std::string& what, int material = 0) const {
    int block = 0;
    for (std::size_t k = 0; k < name.size(); ++k) {
      if (name[k] == "nl") ++block;
      if (name[k] == what && block == material) return k + 1;
    }
    throw std::logic_error("no deck line " + what);
  }
  std::string with(const std::string& what, int material, const std::string& value) const {
    deck_lines d = *this;
    d.text[line_of(what, material) - 1] = value;
    return d.str();
  }
  std::string with(const std::string& what, const std::string& value) const { return with(what, 0, value); }
};

inline const std::vector<std::string> header_names = {"fmin", "fmax", "nfreq", "lado", "nx", "ny", "nmat"};
inline const std::vector<std::string> fluid_block_names = {"nl",    "ks",    "ros",   "km",  "mum", "phi",
                                                           "cappa", "struc", "rof",   "kf",  "eta"};
inline const std::vector<std::string> oil_water_block_names = {"nl",  "ks",  "ros", "km", "mum",  "phi",  "cappa", "struc",
                                                               "roo", "row", "ko",  "kw", "etao", "etaw", "sato"};

// Names the lines of a deck text built by deck_builder.hpp.
inline deck_lines named(const std::string& text, int nmat, const std::vector<std::string>& block) {
  deck_lines d;
  d.text = split_lines(text);
  d.name = header_names;
  for (int k = 0; k < nmat; ++k) d.name.insert(d.name.end(), block.begin(), block.end());
  if (d.name.size() != d.text.size()) throw std::logic_error("deck and names differ in length");
  return d;
}

// A text of lines with line `line` (1-based) replaced, or cut to its first n lines.
inline std::string with_line(const std::string& text, int line, const std::string& value) {
  std::vector<std::string> l = split_lines(text);
  l[static_cast<std::size_t>(line - 1)] = value;
  std::string s;
  for (const std::string& x : l) s += x + "\n";
  return s;
}

inline std::string first_lines(const std::string& text, int n) {
  std::string s;
  for (const std::string& l : split_lines(text))
    if (n-- > 0) s += l + "\n";
  return s;
}

// Where a row's message is to be found: a read or write failure prints one
// line on standard error; a count check ends standard output with its line;
// a bad material number and a completed run print nothing of their own.
// Where a stop says what was wrong. both: message[0] is the last line of
// standard output (not checked when empty), message[1 ..] fragments of the
// one line on standard error.
enum class says { on_stderr, last_stdout_line, nothing, both };

struct row {
  std::string name;
  std::string deck;
  std::optional<std::string> map;                    // the material map; none: no file
  std::function<void(const scratch_dir&)> prepare;  // more set-up of the run directory
  int code;
  says where;
  std::vector<std::string> message;  // stderr: fragments it holds; stdout: the whole last line
  int rows;                          // frequencies whose rows were all written before the stop
  bool unprivileged = false;         // run under an unprivileged user (permission bits must bite)
  std::function<void(const scratch_dir&)> also = nullptr;  // further checks of the run directory
};

// The program of a table, its tables (with or without a header line) and
// its material-map file name.
struct program {
  std::string exe;
  std::string map_file;
  std::vector<std::pair<std::string, bool>> tables;
};

// A directory in the way of a file the program creates: the open fails for
// every user, root included.
inline std::function<void(const scratch_dir&)> directory_named(const std::string& file) {
  return [file](const scratch_dir& dir) { std::filesystem::create_directory(dir.path(file)); };
}

// The file is the full device: it opens, and its first flush fails.
inline std::function<void(const scratch_dir&)> full_device_as(const std::string& file) {
  return [file](const scratch_dir& dir) { std::filesystem::create_symlink("/dev/full", dir.path(file)); };
}

// The run directory becomes read-only once the map is in place.
inline void read_only(const scratch_dir& dir) { ::chmod(dir.path().c_str(), 0555); }

inline bool full_device_present() { return std::filesystem::is_character_file("/dev/full"); }

// The status of a child that could not become the unprivileged user, or
// then could not reach the program (a build below a private directory).
inline constexpr int cannot_drop_root = 126;

// run_program_in, but as root the child gives up root (for the unprivileged
// user 65534) once its standard streams are open.
inline program_result run_row(const std::string& exe, const scratch_dir& dir, const std::string& deck,
                              bool unprivileged) {
  if (!unprivileged || ::geteuid() != 0) return run_program_in(exe, dir.path(), deck);
  const scratch_dir io("catalogue_io");
  const std::string in_path = io.path("stdin"), out_path = io.path("stdout"), err_path = io.path("stderr");
  io.write("stdin", deck);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::chdir(dir.path().c_str()) != 0 ||
        ::access(exe.c_str(), X_OK) != 0)
      ::_exit(cannot_drop_root);
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  program_result r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = io.read("stdout");
  r.err = io.read("stderr");
  return r;
}

// The tables of a complete run of the clean deck, by file name.
using tables = std::vector<std::pair<std::string, std::vector<std::string>>>;

inline tables clean_tables(const program& prog, const std::string& deck, const std::string& map) {
  scratch_dir dir("catalogue_clean");
  dir.write(prog.map_file, map);
  const program_result r = run_program_in(prog.exe, dir.path(), deck);
  if (r.exit_code < 0 || !r.err.empty()) throw std::runtime_error("the clean run failed: " + r.err);
  tables t;
  for (const auto& [name, header] : prog.tables) t.emplace_back(name, split_lines(dir.read(name)));
  return t;
}

// A value that reads but lies outside its physical range (or makes a
// derived coefficient non-finite): refused with the deck, code 2, before any
// file is created; the message starts with the value's line, then what.
inline row out_of_range(const deck_lines& d, const std::string& map, const std::string& what, int material,
                        const std::string& text, const std::string& what_is_wrong) {
  const std::string key = material > 0 ? what + "(" + std::to_string(material) + ")" : what;
  return row{key + " = " + text, d.with(what, material, text), map, nullptr, 2, says::on_stderr,
             {"standard input, line " + std::to_string(d.line_of(what, material)) + ": " + what_is_wrong}, 0};
}

inline void check_row(const program& prog, const tables& clean, const row& c) {
  SCOPED_TRACE(c.name);
  scratch_dir dir("catalogue_row");
  if (c.map) dir.write(prog.map_file, *c.map);
  if (c.prepare) c.prepare(dir);
  const program_result r = run_row(prog.exe, dir, c.deck, c.unprivileged);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  if (c.unprivileged && r.exit_code == cannot_drop_root) {
    std::printf("note: row \"%s\" not run: the unprivileged user cannot reach %s\n", c.name.c_str(),
                prog.exe.c_str());
    return;
  }

  // It ended by itself, with its documented status.
  ASSERT_EQ(r.signal, 0) << "killed by signal " << r.signal << "\n" << r.err;
  EXPECT_EQ(r.exit_code, c.code) << r.err;

  // The message: what was wrong and where.
  const std::vector<std::string> err_lines = split_lines(r.err), out_lines = split_lines(r.out);
  switch (c.where) {
    case says::on_stderr:
      EXPECT_EQ(err_lines.size(), 1u) << r.err;
      for (const std::string& part : c.message) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
      break;
    case says::last_stdout_line:
      EXPECT_EQ(r.err, "");
      ASSERT_FALSE(out_lines.empty());
      ASSERT_EQ(c.message.size(), 1u);
      EXPECT_EQ(out_lines.back(), c.message[0]);
      break;
    case says::both:
      EXPECT_EQ(err_lines.size(), 1u) << r.err;
      for (std::size_t k = 1; k < c.message.size(); ++k)
        EXPECT_NE(r.err.find(c.message[k]), std::string::npos) << c.message[k] << "\n" << r.err;
      if (!c.message.empty() && !c.message[0].empty()) {
        ASSERT_FALSE(out_lines.empty());
        EXPECT_EQ(out_lines.back(), c.message[0]);
      }
      break;
    case says::nothing:  // message, if given: the last line of standard output, the program's own
      EXPECT_EQ(r.err, "");
      if (!c.message.empty()) {
        ASSERT_FALSE(out_lines.empty());
        EXPECT_EQ(out_lines.back(), c.message[0]);
      }
      break;
  }
  if (c.also) c.also(dir);
  if (!c.map) {
    EXPECT_FALSE(dir.exists(prog.map_file)) << "a missing map is not created";
  }

  // Every table that is a file holds whole rows, those of the clean run for
  // the frequencies finished before the stop.
  for (std::size_t t = 0; t < prog.tables.size(); ++t) {
    const auto& [name, header] = prog.tables[t];
    if (!std::filesystem::is_regular_file(dir.path(name))) continue;
    const std::string text = dir.read(name);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << name << " ends inside a row";
    const std::vector<std::string> lines = split_lines(text);
    const std::size_t expect = static_cast<std::size_t>(c.rows) + (header ? 1 : 0);
    EXPECT_EQ(lines.size(), expect) << name;
    const std::vector<std::string>& ref = clean[t].second;
    for (std::size_t k = 0; k < lines.size() && k < ref.size(); ++k) EXPECT_EQ(lines[k], ref[k]) << name << " line " << k + 1;
  }
}

// Rows of a deck cut short after each of its lines: the read error names the
// line after which the input ends and the value it was waiting for.
inline std::vector<row> cut_short_rows(const deck_lines& d, const std::string& map) {
  std::vector<row> rows;
  for (std::size_t k = 0; k < d.text.size(); ++k) {
    const std::string where = k == 0 ? "before its first line" : "after line " + std::to_string(k);
    rows.push_back({"deck cut after " + std::to_string(k) + " lines", d.joined(k), map, nullptr, 2,
                    says::on_stderr, {"standard input: input ends " + where, "(" + d.name[k] + ") was expected"}, 0});
  }
  return rows;
}

// The read error of a line whose text is not a value of its type.
inline std::vector<std::string> bad_value(const deck_lines& d, const std::string& what, int material,
                                          const std::string& text) {
  const bool integer = what == "nfreq" || what == "nx" || what == "ny" || what == "nmat" || what == "nl";
  return {"standard input, line " + std::to_string(d.line_of(what, material)) + ": found \"" + text + "\"",
          std::string(integer ? "an integer without decimal point" : "a real number") + " (" + what + ")"};
}

}  // namespace catalogue

namespace catalogue {

// The kind of every number of every row of a table, column by column: 'f'
// finite, 'N' NaN, 'I' +Infinity.
inline void expect_kinds(const scratch_dir& dir, const std::string& table, bool header, const std::string& kinds,
                         std::size_t rows) {
  std::vector<std::string> lines = split_lines(dir.read(table));
  if (header && !lines.empty()) lines.erase(lines.begin());
  ASSERT_EQ(lines.size(), rows) << table;
  for (const std::string& l : lines) {
    ASSERT_EQ(l.size(), 32 * kinds.size()) << table << ": " << l;
    for (std::size_t c = 0; c < kinds.size(); ++c) {
      const double v = std::strtod(l.substr(32 * c, 32).c_str(), nullptr);
      const char kind = std::isnan(v) ? 'N' : std::isinf(v) ? (v > 0 ? 'I' : '-') : 'f';
      EXPECT_EQ(kind, kinds[c]) << table << " column " << c + 1 << ": " << l;
    }
  }
}

// Lines of a map file whose value is text (as the free format prints it).
inline std::size_t map_lines_with(const scratch_dir& dir, const std::string& file, const std::string& text) {
  std::size_t n = 0;
  for (const std::string& l : split_lines(dir.read(file)))
    if (l.size() >= text.size() + 1 && l.compare(l.size() - text.size() - 1, std::string::npos, " " + text) == 0) ++n;
  return n;
}

// Columns c (0-based) of every row of a table, as written.
inline std::vector<std::string> columns(const std::vector<std::string>& lines, std::initializer_list<std::size_t> cs) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    std::string s;
    for (std::size_t c : cs) s += l.substr(32 * c, 32);
    out.push_back(s);
  }
  return out;
}

// The rows every program's catalogue is made of, over its clean deck d and
// map m: a value that does not read, a count check, a map, an output file.
struct row_maker {
  const deck_lines& d;
  std::string m;
  std::function<void(const scratch_dir&)> at_map_stop = nullptr;  // further checks of a 222 stop

  row bad(const std::string& what, int k, const std::string& text) const {
    return row{what + " = \"" + text + "\"", d.with(what, k, text), m, nullptr, 2, says::on_stderr,
               bad_value(d, what, k, text), 0};
  }
  row count(const std::string& what, int k, const std::string& value, int code, const std::string& line) const {
    const std::string name = k == 0 ? what : what + "(" + std::to_string(k) + ")";
    return row{name + " = " + value, d.with(what, k, value), m, nullptr, code, says::last_stdout_line, {line}, 0};
  }
  row count(const std::string& what, const std::string& value, int code, const std::string& line) const {
    return count(what, 0, value, code, line);
  }
  row map_row(const std::string& name, std::optional<std::string> map, int code, says where,
              std::vector<std::string> message) const {
    return row{name, d.str(), std::move(map), nullptr, code, where, std::move(message), 0, false,
               code == 222 ? at_map_stop : nullptr};
  }
  row output_row(const std::string& name, std::function<void(const scratch_dir&)> prepare,
                 std::vector<std::string> message, int rows) const {
    return row{name, d.str(), m, std::move(prepare), 3, says::on_stderr, std::move(message), rows};
  }
  row range(const std::string& what, int k, const std::string& text, const std::string& what_is_wrong) const {
    return out_of_range(d, m, what, k, text, what_is_wrong);
  }
};

}  // namespace catalogue
