/*
 * Chooses and secures the per-user or per-service folder that holds a program's sockets, and talks
 * over Unix-domain stream sockets in it. An environment variable is trusted only after lstat shows
 * a real, own, suitably closed directory. Creation reopens the folder without following links and
 * checks owner and mode through that descriptor. The socket helpers classify what a connect
 * attempt finds, remove only this user's sockets, and read newline-ended lines with a buffer the
 * caller keeps between calls.
 */
#include "platform/runtime_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/instance_lock.h"
#include "platform/paths.h"

namespace platform {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A real directory of this user (not a link) that group and others cannot write.
bool IsOwnClosedFolder(const std::string& folder, bool closed_to_all) {
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  return closed_to_all ? (st.st_mode & 077) == 0 : (st.st_mode & 022) == 0;
}

// Makes each missing folder of path with mode 0700 (the parents of a state folder under
// the home as well).
void MakeFolders(const std::string& path) {
  // Makes each prefix that ends before a '/', starting after the root: "/a/b/" makes "/a" and then
  // "/a/b". EEXIST is accepted for every part; a part that is another file type makes the next
  // mkdir or the final open fail.
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  for (std::size_t slash = bare.find('/', 1);; slash = bare.find('/', slash + 1)) {
    std::string part = bare.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      throw UnsafeFolderError("Cannot create runtime folder " + part + ": " + std::strerror(errno));
    if (slash == std::string::npos) break;
  }
}

}  // namespace

std::string UserRuntimeFolder(const std::string& program, bool create) {
  std::string xdg = Env("XDG_RUNTIME_DIR");
  std::string folder;
  // A relative XDG_RUNTIME_DIR is ignored, since its meaning would depend on the current folder.
  if (!xdg.empty() && xdg[0] == '/' && IsOwnClosedFolder(xdg, true))
    folder = IncludeTrailingSlash(xdg) + program + "/";
  else
    folder = StateFolder(program, false) + "run/";
  if (!create) return folder;
  MakeFolders(folder);
  // The checks run on the opened descriptor rather than the path. O_NOFOLLOW refuses a link in the
  // last place, and fchmod narrows exactly the folder that fstat checked.
  std::string bare = folder.substr(0, folder.size() - 1);
  int fd = open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  bool ours = fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid();
  if (ours && (st.st_mode & 077) != 0) ours = fchmod(fd, 0700) == 0;
  if (fd >= 0) close(fd);
  if (!ours) throw UnsafeFolderError("Runtime folder " + folder + " is not a folder of this user's own");
  return folder;
}

// RUNTIME_DIRECTORY may list several folders separated by ':', and only the first counts; unset or
// empty gives /run/<program>/. The check forbids only group and other write.
std::string ServiceRuntimeFolder(const std::string& program, bool check) {
  std::string dirs = Env("RUNTIME_DIRECTORY");
  std::string first = dirs.substr(0, dirs.find(':'));
  std::string folder = first.empty() ? "/run/" + program + "/" : IncludeTrailingSlash(first);
  if (check && !IsOwnClosedFolder(folder.substr(0, folder.size() - 1), false))
    throw UnsafeFolderError("Runtime folder " + folder +
                            " is missing or not the service's own (the unit's RuntimeDirectory= makes it)");
  return folder;
}

// A group name getgrnam does not know fails before anything is opened. uid_t(-1) leaves the owner
// unchanged, so only the group and mode change.
bool ShareWithGroup(const std::string& path, const std::string& group, unsigned mode) {
  struct group* g = getgrnam(group.c_str());
  if (!g) return false;
  int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Through /proc, since O_PATH descriptors take no fchown/fchmod; the descriptor
  // pins the file that was checked.
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  bool ok = fstat(fd, &st) == 0 && st.st_uid == geteuid() && !S_ISLNK(st.st_mode) &&
            chown(proc.c_str(), uid_t(-1), g->gr_gid) == 0 && chmod(proc.c_str(), mode) == 0;
  close(fd);
  return ok;
}

// The length test against MaxSocketPath comes before the copy, and the zeroed address supplies the
// terminating NUL. connect's errno picks the state: ENOENT gives missing, EACCES or EPERM gives
// denied, and ECONNREFUSED gives stale only when lstat sees a socket file.
SocketState ConnectSocket(const std::string& path, int* fd_out, int* err) {
  int e = 0;
  if (err) *err = 0;
  if (path.size() > MaxSocketPath()) {
    if (err) *err = ENAMETOOLONG;
    return SocketState::kOther;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (err) *err = errno;
    return SocketState::kOther;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    if (fd_out)
      *fd_out = fd;
    else
      close(fd);
    return SocketState::kLive;
  }
  e = errno;
  close(fd);
  if (err) *err = e;
  switch (e) {
    case ENOENT: return SocketState::kMissing;
    case ECONNREFUSED: {
      // A socket file nobody listens on; anything else refusing is not ours to judge.
      struct stat st;
      return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? SocketState::kStale : SocketState::kOther;
    }
    case EACCES:
    case EPERM: return SocketState::kDenied;
    default: return SocketState::kOther;
  }
}

// lstat keeps a link to a socket from being followed. A path that vanishes between lstat and
// unlink still counts as gone.
bool RemoveOwnSocket(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return false;
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Lines already in *pending are returned before any read, so one read that brought several lines
// serves several calls. The time-out is a single deadline for the whole call, and EINTR retries
// against that same deadline. Length is tested only while no '\n' is buffered, so a line that
// arrives complete in one read is returned whatever its size.
bool ReadLine(int fd, std::string* pending, std::string* line, int timeout_ms, std::size_t max_bytes) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::size_t nl = pending->find('\n');
    if (nl != std::string::npos) {
      *line = pending->substr(0, nl);
      pending->erase(0, nl + 1);
      return true;
    }
    if (pending->size() > max_bytes) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending->append(buffer, std::size_t(n));
  }
}

}  // namespace platform
