// The kernel side of the single-instance guard: a per-user folder, the names of the
// lock file and the local socket in it, and the lock itself (flock, which the kernel
// releases when the process ends, also by SIGKILL).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The per-user folder that holds the lock files and sockets: $XDG_RUNTIME_DIR +
// "only-one/" when XDG_RUNTIME_DIR names a directory of this user, else the user's
// state folder for "only-one" (StateFolder in paths.h: $XDG_STATE_HOME/only-one/, else
// ~/.local/state/only-one/), never a shared folder. Created with mode 0700.
// Throws UnsafeFolderError when it cannot be made safe.
std::string InstanceLockFolder();

// The file-name stem for a lock name in folder: the name itself when it is plain
// printable ASCII without "/", does not start with "." or "#", and the socket path
// folder + stem + ".sock" fits a local socket address; otherwise "#" and 16 hex
// digits of a fixed 64-bit hash of the name, the same in every process.
std::string InstanceFileStem(const std::string& folder, const std::string& name);

struct InstanceFiles {
  std::string lock;    // folder + stem + ".lock"
  std::string socket;  // folder + stem + ".sock"; empty when even that does not fit
};
InstanceFiles InstanceFilesFor(const std::string& folder, const std::string& name);

// Longest path a local socket address holds.
std::size_t MaxSocketPath();

enum class TakeResult {
  Taken,          // this process holds the lock
  HeldElsewhere,  // another living process holds it
  Failed,         // it cannot be taken for another reason (see the error text)
};

// An exclusive flock on a lock file, held until Release or destruction. The file
// descriptor is closed on exec, so child processes never keep the lock alive.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Creates path (mode 0600, never through a symlink) if needed and tries the lock
  // without waiting. On success the file holds this process's id, for people.
  TakeResult Take(const std::string& path, std::string* error);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Makes path free for a new socket: removes what is there (a socket left by an ended
// process, or any other file) unless it is a directory. True when path is free;
// otherwise error says why.
bool ClearSocketPath(const std::string& path, std::string* error);

}  // namespace platform
