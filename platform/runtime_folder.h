// Where a running program keeps its sockets, and the Unix-domain sockets in it: the
// status socket a running trawlex serves and that `trawlex --status` and the window
// ask.
#pragma once

#include <string>

namespace platform {

// The runtime folder of a user's program, ending in "/":
// - $XDG_RUNTIME_DIR/<program>/ when XDG_RUNTIME_DIR is a directory of this user
//   closed to everyone else (a link does not count);
// - else the folder "run/" in the program's state folder (StateFolder(program, false),
//   under the user's home). Never a fixed name in a shared folder such as /tmp, where
//   another user could make it first.
// With create, the folder is made (mode 0700) and checked: it must be a real directory
// of this user that no one else may write; one of ours with wider permissions is
// narrowed to 0700. Throws UnsafeFolderError (paths.h) otherwise.
std::string UserRuntimeFolder(const std::string& program, bool create);

// The service's runtime folder, ending in "/": the first folder of $RUNTIME_DIRECTORY
// (systemd makes it from the unit's RuntimeDirectory=), else /run/<program>/. With
// check, throws UnsafeFolderError unless it is a real directory of this user that
// no one else may write.
std::string ServiceRuntimeFolder(const std::string& program, bool check);

// Gives path (a file or folder of ours) to the group named group with mode; false when
// the group does not exist or the change failed (the path keeps what it had).
bool ShareWithGroup(const std::string& path, const std::string& group, unsigned mode);

// What is at a socket path.
enum class SocketState {
  kMissing,   // nothing there
  kLive,      // a process accepts connections on it
  kStale,     // a socket file nobody listens on (its process died)
  kDenied,    // this user may not connect to it
  kOther,     // something else, or a failure (err tells)
};

// Tries to connect to the Unix-domain socket at path. kLive hands the connected
// descriptor to *fd when fd is given (else closes it); err gets the errno of a failure.
SocketState ConnectSocket(const std::string& path, int* fd = nullptr, int* err = nullptr);

// Removes path when it is a socket owned by this user (a link or another file type is
// left alone); true when it is gone.
bool RemoveOwnSocket(const std::string& path);

// Reads from fd up to and including the next "\n" into *line (without it), within
// timeout_ms; bytes after it stay in *pending for the next call. False at the end of
// the stream, a failure, a line longer than max_bytes or the time-out.
bool ReadLine(int fd, std::string* pending, std::string* line, int timeout_ms, std::size_t max_bytes);

}  // namespace platform
