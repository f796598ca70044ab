#include "platform/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <random>

namespace platform {
namespace {

constexpr std::size_t kBlock = 32768;

// ".tmp-" + 12 random letters + ".part": the same length whatever the final name.
std::string TemporaryName() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<unsigned> counter{0};
  std::mt19937_64 rng(std::random_device{}() ^ (uint64_t(getpid()) << 32) ^ counter++);
  std::string name = ".tmp-";
  for (int i = 0; i < 12; ++i) name += kLetters[rng() % (sizeof kLetters - 1)];
  return name + ".part";
}

}  // namespace

bool IsTemporaryName(const std::string& name) {
  if (name.size() != 22 || name.rfind(".tmp-", 0) != 0 || name.compare(17, 5, ".part") != 0) return false;
  for (std::size_t i = 5; i < 17; ++i)
    if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9'))) return false;
  return true;
}

namespace {

// Gives the unnamed file fd a name: directly where this process may (root), else
// through /proc. False where neither works (no /proc mounted).
bool LinkUnnamed(int fd, int dir_fd, const std::string& name) {
  if (linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

std::atomic<bool> durable_writes{true};
std::atomic<bool> unnamed_unusable{false};

bool Durable(const FileOwner& owner) { return owner.durable && durable_writes.load(); }

bool ApplyOwner(int fd, const FileOwner& owner) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  uid_t uid = owner.uid == uid_t(-1) || owner.uid == st.st_uid ? uid_t(-1) : owner.uid;
  gid_t gid = owner.gid == gid_t(-1) || owner.gid == st.st_gid ? gid_t(-1) : owner.gid;
  // Giving the file to another owner or group takes the right to do so. Without it
  // the file stays this process's own, which is a failure only where the owner must
  // be kept.
  if ((uid != uid_t(-1) || gid != gid_t(-1)) && fchown(fd, uid, gid) != 0 && (errno != EPERM || owner.exact))
    return false;
  return fchmod(fd, owner.mode & 07777) == 0;
}

// fsync, where the file system knows it (EINVAL: it keeps nothing to flush).
bool SyncFile(int fd) { return fsync(fd) == 0 || errno == EINVAL; }

enum class NewFile { kWritten, kNoUnnamed, kFailed };

// A new file filled by fill: unnamed when unnamed is set (linked as temp once
// complete), else under the name temp. Nothing is left behind on failure; kNoUnnamed
// when the file system cannot make or name an unnamed file.
NewFile WriteNewFile(int dir_fd, const std::string& temp, bool unnamed, const FileOwner& owner,
                     const std::function<bool(int fd)>& fill) {
  UniqueFd out(unnamed ? openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)
                       : openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.ok()) return unnamed ? NewFile::kNoUnnamed : NewFile::kFailed;
  bool ok = fill(out.get()) && ApplyOwner(out.get(), owner) && (!Durable(owner) || SyncFile(out.get()));
  if (ok && unnamed) return LinkUnnamed(out.get(), dir_fd, temp) ? NewFile::kWritten : NewFile::kNoUnnamed;
  int err = errno;
  if (!ok && !unnamed) unlinkat(dir_fd, temp.c_str(), 0);
  errno = err;
  return ok ? NewFile::kWritten : NewFile::kFailed;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset(other.fd_);
    other.fd_ = -1;
  }
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

Folder Folder::Open(const std::string& root, const std::string& relative) {
  Folder folder(open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::size_t pos = 0;
  while (folder.ok() && pos < relative.size()) {
    std::size_t slash = relative.find('/', pos);
    if (slash == std::string::npos) slash = relative.size();
    std::string part = relative.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      errno = EACCES;
      return Folder();
    }
    int next = openat(folder.fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    folder.fd_.reset(next);
  }
  return folder;
}

UniqueFd Folder::OpenFile(const std::string& name, FileKind* kind) const {
  UniqueFd fd(openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!fd.ok()) {
    *kind = errno == ENOENT ? FileKind::kMissing : FileKind::kNotRegular;
    return fd;
  }
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *kind = FileKind::kNotRegular;
    return UniqueFd();
  }
  *kind = FileKind::kRegular;
  return fd;
}

bool Folder::Exists(const std::string& name) const {
  struct stat st;
  return fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Folder::Holds(const std::string& name, int fd) const {
  struct stat named, held;
  return fstatat(fd_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool Folder::Remove(const std::string& name) const { return unlinkat(fd_.get(), name.c_str(), 0) == 0; }

bool Folder::Rename(const std::string& from, const std::string& to) const {
  return renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) == 0;
}

bool Folder::Sync() const { return !durable_writes.load() || SyncFile(fd_.get()); }

bool Folder::CreateNew(const std::string& name) const {
  int fd = openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool Folder::WriteCopy(int source_fd, const std::string& name, const FileOwner& owner) const {
  return WriteReplacingAt(fd_.get(), name, owner, [&](int out) { return CopyContent(source_fd, out); });
}

std::string Folder::WriteUnderFreeName(int source_fd, const std::function<std::string(long n)>& name_for,
                                       const FileOwner& owner) const {
  constexpr long kMaxNames = 1000000;
  const int dir = fd_.get();
  auto fill = [&](int out) { return CopyContent(source_fd, out); };
  auto claimed = [&](const std::string& name) {
    if (Durable(owner)) fsync(dir);
    return name;
  };
  // An unnamed file, linked under each name in turn until one is free.
  UniqueFd out(unnamed_unusable ? -1 : openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (out.ok()) {
    if (!fill(out.get()) || !ApplyOwner(out.get(), owner) || (Durable(owner) && !SyncFile(out.get())))
      return std::string();
    for (long n = 0; n < kMaxNames; ++n) {
      std::string name = name_for(n);
      if (LinkUnnamed(out.get(), dir, name)) return claimed(name);
      if (errno != EEXIST) break;
    }
    if (errno != ENOENT) return std::string();
    unnamed_unusable = true;  // no /proc: under a temporary name from now on
  }
  // A complete file under a temporary name, renamed to a name only where none is.
  std::string temp = WriteTemporaryAt(dir, owner, fill);
  if (temp.empty()) return std::string();
  for (long n = 0; n < kMaxNames; ++n) {
    std::string name = name_for(n);
    if (renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return claimed(name);
    if (errno == EINVAL && linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0) {  // no RENAME_NOREPLACE here
      unlinkat(dir, temp.c_str(), 0);
      return claimed(name);
    }
    if (errno != EEXIST) break;
  }
  unlinkat(dir, temp.c_str(), 0);
  return std::string();
}

std::string Folder::WriteTemporary(int source_fd, const FileOwner& owner) const {
  return WriteTemporaryAt(fd_.get(), owner, [&](int out) { return CopyContent(source_fd, out); });
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

FileOwner OwnerOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FileOwner{};
  return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

bool CopyContent(int source_fd, int out_fd) {
  char buf[kBlock];
  for (off_t offset = 0;;) {
    ssize_t n = pread(source_fd, buf, sizeof buf, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(out_fd, buf, std::size_t(n))) return false;
    offset += n;
  }
}

void SetDurableWrites(bool on) { durable_writes = on; }

std::string WriteTemporaryAt(int dir_fd, const FileOwner& owner, const std::function<bool(int fd)>& fill) {
  std::string temp = TemporaryName();
  // Unnamed first, so that a crash leaves nothing; where the file system has no
  // unnamed files, or the name cannot be given without /proc, under the temporary
  // name (which the next start clears away).
  NewFile written = unnamed_unusable ? NewFile::kNoUnnamed : WriteNewFile(dir_fd, temp, true, owner, fill);
  if (written == NewFile::kNoUnnamed) {
    unnamed_unusable = errno == ENOENT;  // no /proc: later writes go straight to names
    written = WriteNewFile(dir_fd, temp, false, owner, fill);
  }
  return written == NewFile::kWritten ? temp : std::string();
}

bool WriteReplacingAt(int dir_fd, const std::string& name, const FileOwner& owner,
                      const std::function<bool(int fd)>& fill) {
  std::string temp = WriteTemporaryAt(dir_fd, owner, fill);
  if (temp.empty()) return false;
  if (renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    unlinkat(dir_fd, temp.c_str(), 0);
    return false;
  }
  // The new file is in place; a folder that cannot be flushed takes nothing back.
  if (Durable(owner)) fsync(dir_fd);
  return true;
}

}  // namespace platform
