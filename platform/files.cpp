/*
 * File operations on local paths: existence and size checks, CRC-32 through zlib, whole reads,
 * appends, identity from stat, directory listing and recursive folder creation. Replacing writes
 * (copies and new content) all go through WriteReplacing, which opens the destination's folder
 * with Folder and hands a fill callback to WriteReplacingAt, so the new file is complete under a
 * temporary name before a rename puts it in place. IsFileInUse tries a write lease first and only
 * scans /proc where leases fail; it switches SIGIO to ignored, once per process, before taking any
 * lease.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/folder.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr std::size_t kBlock = 32768;

// Writes the bytes produced by fill into a new file that replaces destination once
// complete; nothing is left behind on failure.
bool WriteReplacing(const std::string& destination, mode_t mode, const std::function<bool(int)>& fill) {
  // With no folder part in destination the root is empty, and Folder::Open then opens the current
  // folder.
  Folder dir = Folder::Open(ExtractFilePath(destination));
  return dir.ok() && WriteReplacingAt(dir.fd(), ExtractFileName(destination), FileOwner{mode}, fill);
}

void IgnoreLeaseBreakSignal() {
  // A lease taken by IsFileInUse is held for microseconds, but an open by another
  // process in that moment sends SIGIO, whose default action ends the program.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old;
    // Only a default action is changed, so a SIGIO handler the program set itself stays in force.
    if (sigaction(SIGIO, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGIO, SIG_IGN);
  });
}

// Fallback for file systems without leases: does any other process hold an open
// descriptor on the file's inode? Only processes visible to this user are seen.
bool OpenedByAnyProcess(const struct stat& target) {
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (!found) {
    dirent* p = readdir(proc);
    if (!p) break;
    // Entries that do not start with a digit are not processes; this process is skipped because
    // the descriptor its caller holds would always match.
    if (p->d_name[0] < '0' || p->d_name[0] > '9' || p->d_name == self) continue;
    std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    // The fd folders of other users' processes usually cannot be opened and are passed over, so
    // their opens go unseen.
    if (!fds) continue;
    while (dirent* f = readdir(fds)) {
      struct stat st;
      if (f->d_name[0] == '.') continue;
      // stat follows each fd link to the open file itself; device and inode together identify it.
      if (stat((fd_dir + "/" + f->d_name).c_str(), &st) == 0 && st.st_dev == target.st_dev &&
          st.st_ino == target.st_ino) {
        found = true;
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

}  // namespace

IoError MakeIoError(const std::string& what, const std::string& path, int err) {
  // For example ("cannot open", "/x", ENOENT) gives "I/O error: cannot open /x: No such file or
  // directory".
  return IoError("I/O error: " + what + " " + path + ": " + std::strerror(err));
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSizeOf(const std::string& path) {
  // O_NONBLOCK keeps an open of a FIFO from waiting for a writer.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) throw MakeIoError("cannot open", path, errno);
  return FileSizeOf(fd.get(), path);
}

int64_t FileSizeOf(int fd, const std::string& name) {
  struct stat st;
  // The message says "cannot open" even though it is fstat that failed.
  if (fstat(fd, &st) != 0) throw MakeIoError("cannot open", name, errno);
  return int64_t(st.st_size);
}

uint32_t FileCrc32(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) throw MakeIoError("cannot open", path, errno);
  return FileCrc32(fd.get(), path);
}

uint32_t FileCrc32(int fd, const std::string& name) {
  std::vector<unsigned char> buf(kBlock);
  uLong crc = crc32(0L, Z_NULL, 0);
  // pread from offset 0 leaves the descriptor's own offset untouched, so the sum covers the whole
  // file wherever it was read to.
  for (off_t offset = 0;;) {
    ssize_t n = pread(fd, buf.data(), buf.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw MakeIoError("cannot read", name, errno);
    if (n == 0) break;
    crc = crc32(crc, buf.data(), uInt(n));
    offset += n;
  }
  return uint32_t(crc);
}

std::string ReadWholeFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) throw MakeIoError("cannot open", path, errno);
  std::string text;
  char buf[kBlock];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw MakeIoError("cannot read", path, errno);
    if (n == 0) break;
    text.append(buf, std::size_t(n));
  }
  return text;
}

bool CopyFileReplacing(const std::string& source, const std::string& destination) {
  std::string src = ExpandFileName(source), dst = ExpandFileName(destination);
  UniqueFd in(open(src.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  // A directory, or a source that cannot be opened or examined, gives false before anything is
  // created.
  if (!in.ok() || fstat(in.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (!MakeDirectories(ExtractFilePath(dst))) return false;
  // Permission bits, setuid and sticky ones included, are taken from the source.
  return WriteReplacing(dst, st.st_mode & 07777, [&](int out) { return CopyContent(in.get(), out); });
}

bool ReplaceFileContent(const std::string& path, const std::string& content) {
  // A settings file kept elsewhere (in /etc, say) behind a link stays linked: the new
  // content replaces the link's target, in the target's folder.
  struct stat st;
  std::string target = path;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::string resolved = CanonicalPath(path);
    // If the link cannot be resolved, the rename replaces the link itself.
    if (!resolved.empty()) target = resolved;
  }
  // An existing target keeps its permission bits; a new one gets 0644.
  mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  return WriteReplacing(target, mode, [&](int out) { return WriteAll(out, content.data(), content.size()); });
}

bool AppendWhole(const std::string& path, const std::string& text) {
  // The logs hold senders and subjects: not for everyone, and never written through
  // a link planted in their place.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640));
  if (!fd.ok()) return false;
  ssize_t n;
  do {
    n = write(fd.get(), text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  // A short write counts as failure and is not continued, so part of the text may already be in
  // the file.
  return n == ssize_t(text.size());
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RenameReplacing(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

int WriteNewFile(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  // WriteAll returns false without setting errno when write takes no bytes, so this preset value
  // is what err then holds.
  errno = EIO;  // what a write that takes nothing reports
  int err = WriteAll(fd, content.data(), content.size()) ? 0 : errno;
  if (close(fd) != 0 && err == 0) err = errno;
  // O_EXCL made sure the file was created by this call, so removing it removes only what was
  // written here.
  if (err != 0) unlink(path.c_str());
  return err;
}

bool IsFileInUse(const std::string& path) {
  // With O_NOFOLLOW a link fails to open, and the answer is false.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  return fd.ok() && IsFileInUse(fd.get());
}

bool IsFileInUse(int fd) {
  IgnoreLeaseBreakSignal();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A write lease is granted only while no other open file description of the file
  // exists than the one it is taken on.
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    // The lease is let go at once; it only served to show that nobody else held the file open.
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  // Any other failure, such as a file system without leases, falls back to the /proc scan.
  if (errno == EAGAIN || errno == EBUSY) return true;
  return OpenedByAnyProcess(st);
}

namespace {
FileIdentity IdentityOf(const struct stat& st) {
  // Modification time in nanoseconds: 2 s and 5 ns give 2000000005.
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          int64_t(st.st_size)};
}
}  // namespace

bool IdentifyFile(const std::string& path, FileIdentity* identity) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *identity = IdentityOf(st);
  return true;
}

bool IdentifyFile(int fd, FileIdentity* identity) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *identity = IdentityOf(st);
  return true;
}

bool IdentifyRegularFileAt(int dir_fd, const std::string& name, FileIdentity* identity) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  *identity = IdentityOf(st);
  return true;
}

bool ListDirectory(const std::string& path, std::vector<DirEntry>* out) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems leave d_type unknown; fstatat without following links then decides, so a
    // link to a folder counts as a file.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out->push_back({name, is_dir});
  }
  closedir(dir);
  return true;
}

std::vector<std::string> ListFiles(const std::string& folder, bool recursive) {
  std::vector<std::string> names;
  // The empty entry stands for folder itself; every later entry ends in "/", so a file c in
  // subfolder b comes out as "b/c". Pending is a stack, so names come depth first and unsorted,
  // and a folder that cannot be read adds nothing.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    std::string sub = pending.back();
    pending.pop_back();
    std::vector<DirEntry> entries;
    ListDirectory(IncludeTrailingSlash(folder) + sub, &entries);
    for (const DirEntry& e : entries) {
      if (!e.is_dir)
        names.push_back(sub + e.name);
      else if (recursive)
        pending.push_back(sub + e.name + "/");
    }
  }
  return names;
}

bool MakeDirectories(const std::string& path, mode_t mode) {
  // Empty path gives false, an existing directory true.
  if (path.empty() || DirectoryExists(path)) return !path.empty();
  // A trailing slash is dropped first, so that the parent of "x/y/" is taken from "x/y".
  std::string parent = ExtractFilePath(path.back() == '/' ? path.substr(0, path.size() - 1) : path);
  // The parent == path test ends the recursion at the root.
  if (parent != path && !parent.empty() && !MakeDirectories(parent, mode)) return false;
  // EEXIST with a directory in place covers another process creating it meanwhile.
  return mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && DirectoryExists(path));
}

}  // namespace platform
