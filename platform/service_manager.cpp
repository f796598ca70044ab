/*
 * Works with the service manager from both sides: it runs systemctl as a child and reads its
 * output, and inside a managed service it sends status datagrams to the notification socket.
 * FindOnPath resolves the program from absolute PATH entries only. RunSystemctl spawns it with
 * stdout and stderr on one pipe and stdin from /dev/null, drains the pipe to its end and then
 * reaps the child. QueryUnitState parses the key=value lines of one show call, and the remaining
 * helpers wrap environment variables, the monotonic clock and a SIGHUP descriptor.
 */
#include "platform/service_manager.h"

#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The first executable file called name in a folder of PATH.
// An unset PATH means the system's default path; an empty entry (or any relative
// one) is never taken for the current folder, which may be anyone's.
constexpr char kDefaultPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// start <= size lets the loop visit a trailing empty entry, which the absolute-path test then
// skips; "/bin::x" tries only /bin.
std::string FindOnPath(const std::string& name) {
  std::string path = Env("PATH");
  if (path.empty()) path = kDefaultPath;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

// An empty or unset override gives /etc/systemd/system/, and the result always ends in '/'.
std::string UnitDir() {
  std::string dir = Env("TRAWLEX_UNIT_DIR");
  if (dir.empty()) dir = "/etc/systemd/system";
  if (dir.back() != '/') dir += '/';
  return dir;
}

// A failure before the child runs leaves status as CommandResult starts it and puts the reason in
// output. Reading all output before waitpid keeps a child that fills the pipe from blocking
// forever. A child ended by a signal reports -1.
CommandResult RunSystemctl(const std::vector<std::string>& args) {
  CommandResult result;
  std::string exe = FindOnPath("systemctl");
  if (exe.empty()) {
    result.output = "systemctl: command not found on PATH";
    return result;
  }
  int fds[2];
  // O_CLOEXEC keeps both ends out of the child, except the copies dup2 makes on fds 1 and 2, which
  // do not inherit close-on-exec.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.output = std::strerror(errno);
    return result;
  }
  std::vector<std::string> words = {exe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int err = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or read would never see end of file.
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    result.output = std::strerror(err);
    return result;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

UnitState QueryUnitState(const std::string& unit) {
  UnitState state;
  CommandResult r =
      RunSystemctl({"show", unit, "-p", "LoadState", "-p", "ActiveState", "-p", "SubState", "-p", "FreezerState"});
  // A failed show leaves every field as UnitState starts it.
  if (r.status != 0) return state;
  std::size_t pos = 0;
  while (pos < r.output.size()) {
    std::size_t nl = r.output.find('\n', pos);
    if (nl == std::string::npos) nl = r.output.size();
    std::string line = r.output.substr(pos, nl - pos);
    pos = nl + 1;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "LoadState") state.LoadState = value;
    if (key == "ActiveState") state.ActiveState = value;
    if (key == "SubState") state.SubState = value;
    if (key == "FreezerState") state.FreezerState = value;
  }
  return state;
}

// Both variables must be set and non-empty; either one alone is not taken as running under the
// manager.
bool StartedByServiceManager() { return !Env("INVOCATION_ID").empty() && !Env("NOTIFY_SOCKET").empty(); }

// Only an absolute path or an '@' name is accepted. For '@' the first byte becomes NUL for the
// abstract namespace, and the length counts just the name's bytes. A path shorter than sun_path
// also counts its terminating NUL from the zeroed address. The result is true only when the whole
// state text went out in one datagram.
bool NotifyServiceManager(const std::string& state) {
  std::string name = Env("NOTIFY_SOCKET");
  if (name.empty() || (name[0] != '/' && name[0] != '@')) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() > sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.data(), name.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (name[0] == '@') {
    address.sun_path[0] = '\0';  // abstract namespace: no terminating NUL counted
  } else if (name.size() < sizeof address.sun_path) {
    ++length;
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length);
  close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

unsigned long long MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds are widened to 64 bits before being multiplied by a million, so the microsecond count
  // does not overflow.
  return static_cast<unsigned long long>(now.tv_sec) * 1000000ULL + static_cast<unsigned long long>(now.tv_nsec) / 1000;
}

// The descriptor comes from SignalFd for SIGHUP alone.
int ReloadSignalFd() { return SignalFd({SIGHUP}); }

}  // namespace platform
