#include "platform/spool_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folder.h"

namespace platform {
namespace {

constexpr int kAttempts = 8;

struct flock WholeFile(short type) {
  struct flock l;
  std::memset(&l, 0, sizeof l);
  l.l_type = type;
  l.l_whence = SEEK_SET;
  return l;
}

// The kind of lock that keeps fd's file from being write-locked now: F_UNLCK when
// none, F_WRLCK for another trawlex, F_RDLCK for a reader that is no trawlex.
short Conflict(int fd) {
  struct flock l = WholeFile(F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &l) != 0) return F_UNLCK;
  return l.l_type;
}

// The process id the holder wrote into the file, as text, or empty text.
std::string HolderOf(int fd) {
  char buf[24] = {};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  std::string text = n > 0 ? std::string(buf, std::size_t(n)) : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char c : text)
    if (c < '0' || c > '9') return std::string();
  return text;
}

std::string HeldText(int fd) {
  std::string pid = HolderOf(fd);
  return pid.empty() ? "another process holds it" : "process " + pid + " holds it";
}

// True when name in dir still is the file open as fd.
bool StillNamed(int dir, int fd) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && fstatat(dir, kSpoolLockName, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

SpoolLockResult SpoolLock::Take(const std::string& folder, std::string* error) {
  Release();
  Folder dir = Folder::Open(folder);
  if (!dir.ok()) {
    *error = std::strerror(errno);
    return SpoolLockResult::Failed;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = openat(dir.fd(), kSpoolLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      fd = openat(dir.fd(), kSpoolLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;
    }
    if (fd < 0) {
      const int err = errno;
      if (err == EACCES || err == EPERM) {
        // Another user's file: look whether a trawlex holds it, without write access.
        UniqueFd reader(openat(dir.fd(), kSpoolLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (reader.ok() && Conflict(reader.get()) == F_WRLCK) {
          *error = HeldText(reader.get());
          return SpoolLockResult::HeldElsewhere;
        }
      }
      // A file no trawlex holds, or something planted in its place (a link, a
      // folder): replace it when the folder lets us.
      if ((err == EACCES || err == EPERM || err == ELOOP) && unlinkat(dir.fd(), kSpoolLockName, 0) == 0) continue;
      *error = std::string(std::strerror(err));
      return SpoolLockResult::Failed;
    }
    UniqueFd file(fd);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      unlinkat(dir.fd(), kSpoolLockName, 0);
      continue;
    }
    struct flock l = WholeFile(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &l) != 0) {
      if (Conflict(fd) == F_WRLCK) {
        *error = HeldText(fd);
        return SpoolLockResult::HeldElsewhere;
      }
      // Only a reader holds it (no trawlex takes read locks): a fresh file in its place.
      unlinkat(dir.fd(), kSpoolLockName, 0);
      continue;
    }
    if (!StillNamed(dir.fd(), fd)) continue;  // replaced meanwhile: look again
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
    // Readable once locked (also a file an earlier holder made but was killed before
    // opening it), so that another user's trawlex sees the lock.
    fchmod(fd, 0644);
    // UniqueFd closes its copy; the duplicate shares the open file and so the lock.
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
      *error = std::strerror(errno);
      return SpoolLockResult::Failed;
    }
    return SpoolLockResult::Taken;
  }
  *error = "the lock file keeps changing";
  return SpoolLockResult::Failed;
}

void SpoolLock::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace platform
