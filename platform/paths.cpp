#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// The work folder this process holds, and its lock.
int work_fd = -1;
std::string work_path;

constexpr int kMaxWorkFolders = 1000;

// Removes the files in a work folder: what a process that ended there left behind.
void RemoveFiles(int dir_fd) {
  int fd = dup(dir_fd);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (e->d_type != DT_DIR) names.push_back(e->d_name);
  closedir(dir);
  for (const std::string& name : names) unlinkat(dir_fd, name.c_str(), 0);
}

// Empties and removes the work folders in temp_dir that no living process holds.
void RemoveStaleWorkFolders(const std::string& temp_dir, const std::string& own) {
  DIR* dir = opendir(temp_dir.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.rfind("scan-", 0) == 0 && IncludeTrailingSlash(temp_dir) + name != own) stale.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : stale) {
    std::string path = IncludeTrailingSlash(temp_dir) + name;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      RemoveFiles(fd);
      rmdir(path.c_str());
    }
    close(fd);
  }
}

}  // namespace

std::string ExtractFilePath(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string IncludeTrailingSlash(const std::string& path) {
  return (!path.empty() && path.back() == '/') ? path : path + "/";
}

std::string ExpandFileName(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buf(4096);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return path;
    buf.resize(buf.size() * 2);
  }
  return IncludeTrailingSlash(buf.data()) + path;
}

std::string CanonicalPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string out = resolved;
  free(resolved);
  return out;
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), std::size_t(n)) : std::string();
}

std::string ExecutableDir() { return ExtractFilePath(ExecutablePath()); }

void CheckPrivateFolder(const std::string& folder) {
  struct stat st;
  std::string bare = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
  if (lstat(bare.c_str(), &st) != 0)
    throw UnsafeFolderError("Temporary folder " + folder + " is missing: " + std::strerror(errno));
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
    throw UnsafeFolderError("Temporary folder " + folder + " is not a directory (refusing a symlink)");
  if (st.st_uid != geteuid())
    throw UnsafeFolderError("Temporary folder " + folder + " belongs to another user");
  if ((st.st_mode & 077) != 0 && chmod(bare.c_str(), 0700) != 0)
    throw UnsafeFolderError("Temporary folder " + folder + " cannot be made private");
}

std::string PrivateTempDir(const std::string& program) {
  const char* env = std::getenv("TMPDIR");
  std::string base = (env && *env) ? env : "/tmp";
  std::string folder = IncludeTrailingSlash(base) + program + "-" + std::to_string(geteuid()) + "/";
  std::string bare = folder.substr(0, folder.size() - 1);
  if (mkdir(bare.c_str(), 0700) != 0 && errno != EEXIST)
    throw UnsafeFolderError("Cannot create temporary folder " + folder + ": " + std::strerror(errno));
  CheckPrivateFolder(folder);
  return folder;
}

std::string StateFolder(const std::string& program, bool service) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  if (service) {
    std::string dirs = env("STATE_DIRECTORY");
    std::string first = dirs.substr(0, dirs.find(':'));
    return first.empty() ? "/var/lib/" + program + "/" : IncludeTrailingSlash(first);
  }
  std::string xdg = env("XDG_STATE_HOME");
  if (!xdg.empty() && xdg[0] == '/') return IncludeTrailingSlash(xdg) + program + "/";
  std::string home = env("HOME");
  if (home.empty()) {
    struct passwd* pw = getpwuid(geteuid());
    if (pw && pw->pw_dir) home = pw->pw_dir;
  }
  return IncludeTrailingSlash(home.empty() ? "/" : home) + ".local/state/" + program + "/";
}

std::string LockWorkFolder(const std::string& temp_dir) {
  int retries = 0;  // folders removed under us by a process that was just leaving
  for (int n = 0; n < kMaxWorkFolders; ++n) {
    std::string path = IncludeTrailingSlash(temp_dir) + "scan-" + std::to_string(n);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      throw UnsafeFolderError("Cannot create work folder " + path + ": " + std::strerror(errno));
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw UnsafeFolderError("Work folder " + path + " is not a directory (refusing a symlink)");
    struct stat held, named;
    if (fstat(fd, &held) != 0 || held.st_uid != geteuid() || fchmod(fd, 0700) != 0) {
      close(fd);
      throw UnsafeFolderError("Work folder " + path + " belongs to another user");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      if (errno == EWOULDBLOCK) continue;  // another process works there
      throw UnsafeFolderError("Cannot lock work folder " + path + ": " + std::strerror(errno));
    }
    // A process that was just leaving may have removed the folder after it was
    // opened here: then the name is taken anew.
    if (lstat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
      close(fd);
      if (++retries < kMaxWorkFolders) --n;
      continue;
    }
    RemoveFiles(fd);
    RemoveStaleWorkFolders(temp_dir, path);
    work_fd = fd;
    work_path = path;
    return path + "/";
  }
  throw UnsafeFolderError("No free work folder in " + temp_dir);
}

void ReleaseWorkFolder() {
  if (work_fd < 0) return;
  RemoveFiles(work_fd);
  rmdir(work_path.c_str());
  close(work_fd);
  work_fd = -1;
  work_path.clear();
}

}  // namespace platform
