#include "platform/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/paths.h"

namespace platform {
namespace {

// Deeper folders are left in place: the folders removed here hold a few files.
constexpr int kMaxDepth = 16;

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool RemoveEntryAt(int dir_fd, const char* name, int depth);

// Removes everything in the folder open as dir_fd. Uses only async-signal-safe calls
// (no memory is allocated), so that a signal handler may run it.
bool EmptyFolderAt(int dir_fd, int depth) {
  if (depth > kMaxDepth) return false;
  // Entries removed while the folder is read may make the reading skip others:
  // it is read again until a pass finds it empty.
  for (int pass = 0; pass < 8; ++pass) {
    if (lseek(dir_fd, 0, SEEK_SET) != 0) return false;
    bool seen = false;
    alignas(dirent64) char buffer[1024];
    ssize_t n;
    while ((n = getdents64(dir_fd, buffer, sizeof buffer)) > 0) {
      for (ssize_t offset = 0; offset < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        if (IsDotOrDotDot(entry->d_name)) continue;
        seen = true;
        if (!RemoveEntryAt(dir_fd, entry->d_name, depth)) return false;
      }
    }
    if (n < 0) return false;
    if (!seen) return true;
  }
  return false;
}

// Removes one entry of a folder: a file or a link by unlinking it, a folder with its
// content. A link is never followed.
bool RemoveEntryAt(int dir_fd, const char* name, int depth) {
  if (unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return false;
  bool emptied = EmptyFolderAt(sub, depth + 1);
  close(sub);
  return emptied && (unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// RemoveFolderTree on a path without a trailing "/" (which would make the last
// component's link be followed). Async-signal-safe.
bool RemoveFolderAtPath(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  EmptyFolderAt(fd, 0);
  close(fd);
  return rmdir(path) == 0 || errno == ENOENT;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// True when path is a directory (not a link) of this user with mode 0700.
bool IsPrivateDirectory(const std::string& path) {
  struct stat st;
  return lstat(WithoutTrailingSlashes(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

// The folder the termination signals remove. The handler reads the pointer once; a
// new folder is written into the other buffer before the pointer moves to it.
char folder_buffers[2][PATH_MAX];
std::atomic<const char*> folder_on_termination{nullptr};
pid_t folder_owner = 0;  // forked children leave it alone
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};

void OnTermination(int sig) {
  const char* folder = folder_on_termination.load();
  if (folder && *folder && getpid() == folder_owner) RemoveFolderAtPath(folder);
  // The handler was reset to the default on entry (SA_RESETHAND): once this handler
  // returns, the signal raised here ends the process as it would have without it.
  raise(sig);
}

// Made in a run folder once it is locked: only marked folders are ever swept.
constexpr char kHeldMark[] = ".held";

// $TMPDIR (when set) and /tmp, after the places given.
std::vector<std::string> TempPlaces(std::vector<std::string> places) {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) places.push_back(tmp);
  places.push_back("/tmp");
  return places;
}

// mkdtemp in the first of places where it works.
std::string MakeFolderIn(const std::vector<std::string>& places, const std::string& prefix) {
  std::string failures;
  for (const std::string& place : places) {
    std::string name = IncludeTrailingSlash(place) + prefix + "XXXXXX";
    if (mkdtemp(name.data())) return name + "/";
    failures += (failures.empty() ? "" : "; ") + place + ": " + std::strerror(errno);
  }
  throw UnsafeFolderError("Cannot create a private temporary folder (" + failures + ")");
}

// The folder TakeRunFolder made and the descriptor that holds its lock.
int run_folder_fd = -1;
std::string run_folder;

// Removes the run folders of dead processes beside own: names of prefix plus six
// characters that are this user's folders (not links) and that nobody holds.
void RemoveDeadRunFolders(const std::string& own, const std::string& prefix) {
  std::string bare = WithoutTrailingSlashes(own);
  std::string place = ExtractFilePath(bare);
  DIR* dir = opendir(place.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 && place + name != bare)
      names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    std::string path = place + name;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // A folder without the mark may have just been made by a process starting now,
    // which has not locked it yet.
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        faccessat(fd, kHeldMark, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
      EmptyFolderAt(fd, 0);
      rmdir(path.c_str());
    }
    close(fd);
  }
}

}  // namespace

std::string TakeRunFolder(const std::string& prefix) {
  ReleaseRunFolder();
  // Not in $XDG_RUNTIME_DIR: a small memory file system, and the scans copy whole
  // messages into this folder.
  std::string folder = MakeFolderIn(TempPlaces({}), prefix);
  int fd = open(WithoutTrailingSlashes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (fd >= 0) close(fd);
    RemoveFolderTree(folder);
    throw UnsafeFolderError("Cannot lock the private folder " + folder + ": " + std::strerror(err));
  }
  int mark = openat(fd, kHeldMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (mark >= 0) close(mark);
  run_folder_fd = fd;
  run_folder = folder;
  RemoveDeadRunFolders(folder, prefix);
  return folder;
}

void ReleaseRunFolder() {
  if (run_folder_fd < 0) return;
  RemoveFolderTree(run_folder);
  close(run_folder_fd);
  run_folder_fd = -1;
  run_folder.clear();
}

std::string MakePrivateFolder(const std::string& prefix) {
  std::vector<std::string> places;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && IsPrivateDirectory(runtime)) places.push_back(runtime);
  return MakeFolderIn(TempPlaces(places), prefix);
}

bool RemoveFolderTree(const std::string& folder) {
  return RemoveFolderAtPath(WithoutTrailingSlashes(folder).c_str());
}

void RemoveFolderOnTermination(const std::string& folder) {
  static bool installed = false;
  if (!installed) {
    installed = true;
    folder_owner = getpid();
    struct sigaction sa {};
    sa.sa_handler = OnTermination;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    // One removal at a time: the other signals wait until this one ended the process.
    for (int sig : kTerminationSignals) sigaddset(&sa.sa_mask, sig);
    for (int sig : kTerminationSignals) sigaction(sig, &sa, nullptr);
  }
  std::string bare = folder.empty() ? std::string() : WithoutTrailingSlashes(folder);
  if (bare.size() >= PATH_MAX) bare.clear();
  const char* current = folder_on_termination.load();
  char* next = current == folder_buffers[0] ? folder_buffers[1] : folder_buffers[0];
  std::memcpy(next, bare.c_str(), bare.size() + 1);
  folder_on_termination.store(next);
}

std::string MakePrivateSubfolder(const std::string& folder) {
  std::string bare = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
  if (mkdir(bare.c_str(), 0700) != 0 && errno != EEXIST)
    throw UnsafeFolderError("Cannot create folder " + folder + ": " + std::strerror(errno));
  CheckPrivateFolder(folder);
  return IncludeTrailingSlash(bare);
}

}  // namespace platform
