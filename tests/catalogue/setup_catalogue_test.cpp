// The set-up script against a package manager that another run keeps busy:
// install-deps waits for the lock (for a bounded time) instead of failing at
// once. The machine's apt-get is replaced by a stand-in on a PATH of its own,
// which holds the lock for its first calls.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

const std::string install_deps = fs::path(CELL_EXAMPLES_DIR).parent_path().string() + "/scripts/install-deps";

// A PATH holding only the tools the script uses, and stand-ins for apt-get
// and sudo. cmake, ninja and g++ are missing from it, so the script installs.
// The site folder the script would look for an earlier machine-wide
// cellkit.pth in is one of its own, not the machine's.
struct fake_machine {
  scratch_dir dir{"install_deps"};
  explicit fake_machine(int locked_calls) {
    fs::create_directory(dir.path("bin"));
    for (const char* tool : {"bash", "id", "sleep", "mktemp", "grep", "cat", "rm", "dirname", "mkdir", "tee"}) {
      for (const char* where : {"/usr/bin/", "/bin/"}) {
        if (fs::exists(std::string(where) + tool)) {
          fs::create_symlink(std::string(where) + tool, dir.path("bin/") + tool);
          break;
        }
      }
    }
    dir.write("bin/apt-get",
              "#!/bin/bash\n"
              "n=$(cat \"$FAKE_STATE\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"$FAKE_STATE\"\n"
              "echo \"$*\" >> \"$FAKE_LOG\"\n"
              "if [ \"$n\" -le " + std::to_string(locked_calls) + " ]; then\n"
              "  echo 'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)' >&2\n"
              "  exit 100\n"
              "fi\n");
    dir.write("bin/sudo", "#!/bin/bash\nexec \"$@\"\n");
    fs::permissions(dir.path("bin/apt-get"), fs::perms::owner_all);
    fs::permissions(dir.path("bin/sudo"), fs::perms::owner_all);
  }

  // Runs install-deps with the lock waited for up to `wait` seconds.
  program_result run(int wait) const {
    const std::string env = "PATH=" + dir.path("bin") + " FAKE_STATE=" + dir.path("state") + " FAKE_LOG=" +
                            dir.path("log") + " INSTALL_DEPS_SITE=" + dir.path("site") +
                            " INSTALL_DEPS_LOCK_POLL=0 INSTALL_DEPS_LOCK_WAIT=" + std::to_string(wait);
    return run_program_in("/usr/bin/env", dir.path(), "", {"-i", "sh", "-c", env + " exec " + install_deps});
  }
  std::vector<std::string> calls() const { return split_lines(dir.read("log")); }
};

TEST(SetupCatalogue, InstallDepsWaitsForAHeldPackageManagerLock) {
  {
    // Held for the first two calls: the update is tried three times, then
    // the install goes through.
    const fake_machine m(2);
    const program_result r = m.run(60);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> calls = m.calls();
    ASSERT_EQ(calls.size(), 4u) << r.err;
    for (int k = 0; k < 3; ++k) EXPECT_NE(calls[k].find(" update"), std::string::npos) << calls[k];
    EXPECT_NE(calls[3].find(" install -y -q cmake ninja-build g++"), std::string::npos) << calls[3];
    EXPECT_NE(calls[3].find("DPkg::Lock::Timeout=60"), std::string::npos) << calls[3];
    EXPECT_NE(r.err.find("another package manager run holds the lock"), std::string::npos) << r.err;
    // cellkit runs from the checkout: no machine-wide hook is written.
    EXPECT_FALSE(m.dir.exists("site/cellkit.pth"));
  }
  {
    // A hook an earlier version wrote for this checkout is removed; one that
    // names another checkout is left to it.
    const std::string here = fs::path(install_deps).parent_path().parent_path().string() + "/tools/python\n";
    for (const auto& [text, kept] : {std::pair{here, false}, std::pair{std::string("/elsewhere/tools/python\n"), true}}) {
      const fake_machine m(0);
      fs::create_directory(m.dir.path("site"));
      m.dir.write("site/cellkit.pth", text);
      const program_result r = m.run(60);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(m.dir.exists("site/cellkit.pth"), kept) << text;
    }
  }
  {
    // Held for longer than the wait: the script gives up with apt-get's status and message.
    const fake_machine m(1000);
    const program_result r = m.run(0);
    EXPECT_EQ(r.exit_code, 100);
    EXPECT_EQ(m.calls().size(), 1u);
    EXPECT_NE(r.err.find("Could not get lock"), std::string::npos) << r.err;
  }
}

}  // namespace
