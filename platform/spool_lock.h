// The lock that keeps a second trawlex off a spool folder: an open-file-description
// write lock (released by the kernel when the process ends, also by SIGKILL) on the
// file ".trawlex.lock" inside the folder itself. Only those who may write the spool
// can create the file; it is created 0600 and opened to readers (0644) only once
// locked, so that another user's trawlex can see the lock but nobody can take it
// without write access to the file. A file that no trawlex holds (left by a process
// that ended, or held open by someone else with a read lock) is replaced.
#pragma once

#include <string>

namespace platform {

inline constexpr char kSpoolLockName[] = ".trawlex.lock";

enum class SpoolLockResult {
  Taken,          // this process holds the folder
  HeldElsewhere,  // another trawlex holds it
  Failed,         // the lock file cannot be made here (error says why)
};

class SpoolLock {
 public:
  SpoolLock() = default;
  ~SpoolLock() { Release(); }
  SpoolLock(const SpoolLock&) = delete;
  SpoolLock& operator=(const SpoolLock&) = delete;

  // Tries to take the lock of folder without waiting. With HeldElsewhere, error names
  // the holder's process when the lock file tells it; with Failed, the reason.
  SpoolLockResult Take(const std::string& folder, std::string* error);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
