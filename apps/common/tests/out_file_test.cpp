#include "apps/common/out_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "scratch_dir.hpp"

namespace {

// In a child whose files may not grow past `limit` bytes (writes beyond it
// fail with EFBIG, the first one part-way), writes rows of `width`
// characters until one fails. The child's status: 0 when the failure was
// raised as output_error.
int write_until_full(const std::string& path, rlim_t limit, std::size_t width, bool as_map) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(2);
    try {
      cell::out_file f(path);
      for (int k = 0; k < 1000; ++k) {
        f.write_line(std::string(width - 1, static_cast<char>('a' + k % 26)));
        if (!as_map) f.flush();
      }
      f.flush();
    } catch (const cell::output_error&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OutFile, AWriteThatFailsPartWayIsCutBackToTheLastWholeUnit) {
  scratch_dir dir("out_file_full");
  // Rows of 97 bytes against a limit of 1000: ten rows fit, the eleventh is torn.
  ASSERT_EQ(write_until_full(dir.path("rows"), 1000, 97, false), 0);
  EXPECT_EQ(dir.read("rows").size(), 970u);
  EXPECT_EQ(dir.read("rows").back(), '\n');
  // A map of 1000 lines is one unit: nothing of it stays.
  ASSERT_EQ(write_until_full(dir.path("map"), 1000, 20, true), 0);
  EXPECT_EQ(dir.read("map"), "");
}

TEST(OutFile, CreatedAtFirstWriteOnlyWhenAUnitIsFlushed) {
  scratch_dir dir("out_file_lazy");
  dir.write("kept", "earlier run\n");
  {
    cell::out_file f(dir.path("kept"), cell::out_file::open_mode::at_first_write);
    f.write_line("dropped");
    f.discard();
  }
  EXPECT_EQ(dir.read("kept"), "earlier run\n");  // never flushed: left as it was
  {
    cell::out_file f(dir.path("kept"), cell::out_file::open_mode::at_first_write);
    f.write_line("new");
  }  // the unit gathered is flushed at the end
  EXPECT_EQ(dir.read("kept"), "new\n");
  cell::out_file g(dir.path("closed"));
  g.write_line("x");
  g.close();
  g.write_line("after close");
  EXPECT_THROW(g.flush(), cell::output_error);
  EXPECT_EQ(dir.read("closed"), "x\n");
}

}  // namespace
