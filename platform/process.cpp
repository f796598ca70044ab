#include "platform/process.h"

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

// Why the wait should end early, if it should.
RunEnd Interrupted(const RunLimits& limits, std::chrono::steady_clock::time_point deadline) {
  if (limits.stop && limits.stop()) return RunEnd::kStopped;
  if (limits.timeout_ms > 0 && std::chrono::steady_clock::now() >= deadline) return RunEnd::kTimedOut;
  return RunEnd::kExited;
}

// Blocks until pid has ended or a limit strikes, calling serve_events between short
// waits, and reaps it. A pidfd makes the end of the child wake the wait at once.
RunOutcome WaitServing(pid_t pid, const std::function<void()>& serve_events, const RunLimits& limits) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeout_ms);
  int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  RunEnd end = RunEnd::kExited;
  for (;;) {
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int r = poll(&p, 1, kServeIntervalMs);
      if (r > 0 || (r < 0 && errno != EINTR)) break;
    } else {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) return {StatusToCode(status), RunEnd::kExited};
      if (r < 0 && errno != EINTR) return {-1, RunEnd::kExited};
      usleep(1000);
    }
    if (serve_events) serve_events();
    end = Interrupted(limits, deadline);
    if (end != RunEnd::kExited) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);  // in case it left its group
      break;
    }
  }
  if (pidfd >= 0) close(pidfd);
  // What the command left running in the background (a daemon of the classifier
  // keeping its output open) ends with it. The group is still ours: its leader is
  // not reaped yet.
  kill(-pid, SIGKILL);
  return {Reap(pid), end};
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

RunOutcome RunLimited(const std::vector<std::string>& argv, const std::function<void()>& serve_events,
                      const RunLimits& limits) {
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
  return WaitServing(pid, serve_events, limits);
}

int RunAndWait(const std::vector<std::string>& argv, const std::function<void()>& serve_events) {
  return RunLimited(argv, serve_events, {}).code;
}

}  // namespace platform
