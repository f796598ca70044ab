#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {
namespace {

constexpr int kServeIntervalMs = 10;

int StatusToCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return StatusToCode(status);
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// True once pid has ended. It is never reaped here: while it is a zombie its number
// cannot be taken by a new process, so its group can still be ended safely.
bool Ended(pid_t pid, int pidfd) {
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  siginfo_t info{};
  if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid == pid;
}

}  // namespace

SystemError::SystemError(int code)
    : std::runtime_error("System Error.  Code: " + std::to_string(code) + ".\r\n" + std::strerror(code)),
      code_(code) {}

std::string CommandInterpreter() {
  const char* comspec = std::getenv("COMSPEC");
  return (comspec && *comspec) ? comspec : "/bin/sh";
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

Child::~Child() {
  if (running()) KillAndReap();
  if (pidfd_ >= 0) close(pidfd_);
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (running()) KillAndReap();
    if (pidfd_ >= 0) close(pidfd_);
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    deadline_ms_ = other.deadline_ms_;
    other.pid_ = other.pidfd_ = -1;
  }
  return *this;
}

Child Child::Start(const std::vector<std::string>& argv, int64_t timeout_ms) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a time-out or a stop can end everything it started;
  // default signal actions, whatever this process ignores.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGIO, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int err = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) throw SystemError(err);
  Child child;
  child.pid_ = pid;
  child.pidfd_ = int(syscall(SYS_pidfd_open, pid, 0));
  if (child.pidfd_ >= 0) fcntl(child.pidfd_, F_SETFD, FD_CLOEXEC);
  child.deadline_ms_ = timeout_ms > 0 ? SteadyMs() + timeout_ms : 0;
  return child;
}

void Child::KillAndReap() {
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);  // in case it left its group
  Reap(pid_);
  pid_ = -1;
}

bool Child::Finished(const std::function<bool()>& stop, RunOutcome* outcome) {
  if (!running()) return false;
  RunEnd end = RunEnd::kExited;
  if (!Ended(pid_, pidfd_)) {
    if (stop && stop())
      end = RunEnd::kStopped;
    else if (deadline_ms_ > 0 && SteadyMs() >= deadline_ms_)
      end = RunEnd::kTimedOut;
    else
      return false;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);  // in case it left its group
  }
  // What the command left running in the background (a daemon of the classifier
  // keeping its output open) ends with it. The group is still ours: its leader is
  // not reaped yet.
  kill(-pid_, SIGKILL);
  *outcome = {Reap(pid_), end};
  pid_ = -1;
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  return true;
}

bool WaitForAny(const std::vector<int>& fds, int timeout_ms) {
  std::vector<pollfd> p;
  for (int fd : fds)
    if (fd >= 0) p.push_back({fd, POLLIN, 0});
  if (p.size() < fds.size() && timeout_ms > 1) timeout_ms = 1;  // a child without a pidfd is polled
  return poll(p.data(), p.size(), timeout_ms) > 0;
}

RunOutcome RunLimited(const std::vector<std::string>& argv, const std::function<void()>& serve_events,
                      const RunLimits& limits) {
  Child child = Child::Start(argv, limits.timeout_ms);
  RunOutcome outcome;
  for (;;) {
    WaitForAny({child.wait_fd()}, kServeIntervalMs);
    if (child.Finished(nullptr, &outcome)) return outcome;
    if (serve_events) serve_events();
    if (child.Finished(limits.stop, &outcome)) return outcome;
  }
}

int RunAndWait(const std::vector<std::string>& argv, const std::function<void()>& serve_events) {
  return RunLimited(argv, serve_events, {}).code;
}

}  // namespace platform
