// One run per working directory. Two programs writing the same fixed file
// names in one directory would interleave their rows and overwrite each
// other's maps, so a run holds an advisory lock on the directory itself
// (flock on the directory; no file is added) from its start to its end, and a
// second run that finds it held stops at once.
#pragma once

namespace cell {

class run_lock {
 public:
  enum class state {
    held,        // this run holds the directory
    taken,       // another run holds it
    unavailable  // the directory cannot be locked here (no lock support, no read access): not enforced
  };

  run_lock();  // tries the working directory, without waiting
  ~run_lock();
  run_lock(const run_lock&) = delete;
  run_lock& operator=(const run_lock&) = delete;

  state status() const { return state_; }

 private:
  int fd_ = -1;
  state state_ = state::unavailable;
};

}  // namespace cell
