// Replays the regression corpus of the fuzz targets: every input that once
// broke a reader, fed to the same entry function as the fuzzer feeds it. The
// part of a file's name after its last dot is the outcome the reader owes it:
// "accepted", "read_error" or "stop" and the exit status ("stop59").
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/read_entries.hpp"

namespace {

namespace fs = std::filesystem;
using cell::fuzz::outcome;

// The readers echo what they read; the replay keeps that off the test log.
class quiet_stdout {
 public:
  quiet_stdout() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null != nullptr) {
      ::dup2(::fileno(null), 1);
      std::fclose(null);
    }
  }
  ~quiet_stdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
    }
  }
  quiet_stdout(const quiet_stdout&) = delete;
  quiet_stdout& operator=(const quiet_stdout&) = delete;

 private:
  int saved_ = -1;
};

std::string expected_of(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext.empty() ? std::string() : ext.substr(1);
}

std::string name_of(const cell::fuzz::read_result& r) {
  switch (r.kind) {
    case outcome::accepted: return "accepted";
    case outcome::read_error: return "read_error";
    case outcome::stopped: return "stop" + std::to_string(r.code);
  }
  return "?";
}

std::vector<fs::path> inputs_of(const std::string& target) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(CELL_FUZZ_CORPUS_DIR) / target;
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

struct target {
  const char* name;
  cell::fuzz::entry read;
};

constexpr target targets[] = {{"shearcell_deck", cell::fuzz::shearcell_deck},
                              {"compcell_deck", cell::fuzz::compcell_deck},
                              {"satcell_deck", cell::fuzz::satcell_deck},
                              {"material_map", cell::fuzz::material_map}};

TEST(FuzzCorpusReplay, EveryInputEndsInItsOutcome) {
  std::size_t replayed = 0;
  for (const target& t : targets) {
    for (const fs::path& p : inputs_of(t.name)) {
      std::ifstream f(p, std::ios::binary);
      const std::string input((std::istreambuf_iterator<char>(f)), {});
      cell::fuzz::read_result r{};
      {
        quiet_stdout quiet;
        r = t.read(input);
      }
      EXPECT_EQ(name_of(r), expected_of(p)) << p;
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u) << "no corpus under " << CELL_FUZZ_CORPUS_DIR;
  RecordProperty("inputs", static_cast<int>(replayed));
}

}  // namespace
