/*
 * Path-text helpers, the executable's location, the lasting-state folder and the check that a
 * folder is private. The extract and slash helpers only edit text; ExpandFileName, CanonicalPath,
 * ExecutablePath and CheckPrivateFolder consult the file system. Folder results end in "/" so
 * names can be appended directly.
 */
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

std::string ExtractFilePath(const std::string& path) {
  // "/a/b/c.txt" gives "/a/b/"; "c.txt" gives empty text.
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // "/a/b/c.txt" gives "c.txt"; "/a/b/" gives empty text.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string IncludeTrailingSlash(const std::string& path) {
  // Empty text becomes "/".
  return (!path.empty() && path.back() == '/') ? path : path + "/";
}

std::string ExpandFileName(const std::string& path) {
  // Absolute paths come back unchanged, "." and ".." included.
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buf(4096);
  // getcwd fails with ERANGE while the buffer is too small, so it doubles; any other error returns
  // path unchanged.
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return path;
    buf.resize(buf.size() * 2);
  }
  return IncludeTrailingSlash(buf.data()) + path;
}

std::string CanonicalPath(const std::string& path) {
  // A null buffer makes realpath allocate with malloc, hence free.
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string out = resolved;
  free(resolved);
  return out;
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  // readlink writes no terminator, so only its n bytes are used.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), std::size_t(n)) : std::string();
}

std::string ExecutableDir() { return ExtractFilePath(ExecutablePath()); }

void CheckPrivateFolder(const std::string& folder) {
  struct stat st;
  // Without the trailing "/", lstat examines the last component itself rather than a link's
  // target; "/" is kept.
  std::string bare = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
  if (lstat(bare.c_str(), &st) != 0)
    throw UnsafeFolderError("Temporary folder " + folder + " is missing: " + std::strerror(errno));
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
    throw UnsafeFolderError("Temporary folder " + folder + " is not a directory (refusing a symlink)");
  if (st.st_uid != geteuid())
    throw UnsafeFolderError("Temporary folder " + folder + " belongs to another user");
  // Example: 0755 becomes 0700; lstat above already ruled out a link for chmod to follow.
  if ((st.st_mode & 077) != 0 && chmod(bare.c_str(), 0700) != 0)
    throw UnsafeFolderError("Temporary folder " + folder + " cannot be made private");
}

std::string StateFolder(const std::string& program, bool service) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  if (service) {
    std::string dirs = env("STATE_DIRECTORY");
    // "/var/lib/a:/var/lib/b" gives "/var/lib/a/".
    std::string first = dirs.substr(0, dirs.find(':'));
    return first.empty() ? "/var/lib/" + program + "/" : IncludeTrailingSlash(first);
  }
  std::string xdg = env("XDG_STATE_HOME");
  // A relative $XDG_STATE_HOME is ignored.
  if (!xdg.empty() && xdg[0] == '/') return IncludeTrailingSlash(xdg) + program + "/";
  std::string home = env("HOME");
  if (home.empty()) {
    struct passwd* pw = getpwuid(geteuid());
    if (pw && pw->pw_dir) home = pw->pw_dir;
  }
  // No home found yields "/.local/state/<program>/".
  return IncludeTrailingSlash(home.empty() ? "/" : home) + ".local/state/" + program + "/";
}

}  // namespace platform
