/*
 * Chooses the per-user folder for single-instance files, names the lock file and socket from a
 * lock name, takes an exclusive flock and clears a socket path for binding. InstanceFilesFor
 * builds both paths from one stem, so a lock and its socket always sit side by side. InstanceLock
 * keeps the locked descriptor in fd_ until Release closes it.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/paths.h"

namespace platform {
namespace {

// stat follows links, so a link to a directory of this user also passes.
bool OwnDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// FNV-1a, 64 bits: fixed, so every process derives the same stem.
std::string HashStem(const std::string& name) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[24];
  // "#" plus 16 hex digits is 17 characters, which with the terminator fits buf.
  std::snprintf(buf, sizeof buf, "#%016llx", static_cast<unsigned long long>(h));
  return buf;
}

bool PlainName(const std::string& name) {
  // A leading "#" is reserved for hashed stems, so a plain name can never equal one.
  if (name.empty() || name[0] == '.' || name[0] == '#') return false;
  for (unsigned char c : name)
    if (c <= ' ' || c >= 0x7f || c == '/') return false;
  return true;
}

}  // namespace

// The byte left over holds the terminating NUL; Linux's 108-byte sun_path gives 107.
std::size_t MaxSocketPath() { return sizeof(sockaddr_un::sun_path) - 1; }

std::string InstanceLockFolder() {
  // A fixed name is needed (every start must find it), so it must lie where only this
  // user can create names: the runtime folder, else the user's state folder in the
  // home folder. A shared folder such as /tmp would let another user take the name.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime && runtime[0] == '/' && OwnDirectory(runtime)
                           ? IncludeTrailingSlash(runtime) + "only-one/"
                           : StateFolder("only-one", false);
  if (!MakeDirectories(folder, 0700))
    throw UnsafeFolderError("Cannot create folder " + folder + ": " + std::strerror(errno));
  // Tightens group or other access to 0700, and throws on a link or a folder owned by another
  // user.
  CheckPrivateFolder(folder);
  return folder;
}

std::string InstanceFileStem(const std::string& folder, const std::string& name) {
  const std::size_t suffix = std::strlen(".sock");
  // folder "/run/user/1000/only-one/" (24) + "mail" (4) + 5 = 33 <= 107 keeps "mail"; a name with
  // a space falls back to the hash.
  if (PlainName(name) && folder.size() + name.size() + suffix <= MaxSocketPath()) return name;
  return HashStem(name);
}

InstanceFiles InstanceFilesFor(const std::string& folder, const std::string& name) {
  std::string base = IncludeTrailingSlash(folder) + InstanceFileStem(IncludeTrailingSlash(folder), name);
  InstanceFiles files{base + ".lock", base + ".sock"};
  // A folder too long even for the 17-character stem leaves no socket, while the lock path stays
  // usable.
  if (files.socket.size() > MaxSocketPath()) files.socket.clear();
  return files;
}

TakeResult InstanceLock::Take(const std::string& path, std::string* error) {
  // Drops any lock already held, so repeated calls never leak a descriptor.
  Release();
  int fd;
  do fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return TakeResult::Failed;
  }
  int rc;
  // flock belongs to the open file description, so a second Take on another descriptor, even in
  // this process, gets EWOULDBLOCK.
  do rc = flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return TakeResult::HeldElsewhere;
    if (error) *error = std::strerror(err);
    return TakeResult::Failed;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  // Truncating first matters: "89\n" written over "1234567\n" alone would leave "89\n4567\n".
  if (ftruncate(fd, 0) == 0) {
    ssize_t n = pwrite(fd, pid.data(), pid.size(), 0);
    (void)n;
  }
  fd_ = fd;
  return TakeResult::Taken;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  // Closing the only descriptor releases the flock; the file itself stays for the next Take.
  close(fd_);
  fd_ = -1;
}

bool ClearSocketPath(const std::string& path, std::string* error) {
  struct stat st;
  // lstat examines a link at path itself, never its target.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    if (error) *error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    if (error) *error = "a directory is in the way";
    return false;
  }
  // ENOENT means something else removed it after lstat, so the path is free anyway.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace platform
