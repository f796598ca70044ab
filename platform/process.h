// Child processes: the command interpreter, shell quoting, and a wait that keeps the
// caller's event loop served.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// A failed system call; what() is "System Error.  Code: <errno>.\r\n<message>".
class SystemError : public std::runtime_error {
 public:
  explicit SystemError(int code);
  int code() const { return code_; }

 private:
  int code_;
};

// $COMSPEC when set and not empty, else /bin/sh.
std::string CommandInterpreter();

// text single-quoted for sh: a ' inside becomes '\''.
std::string ShellQuote(const std::string& text);

// How a child run ended.
enum class RunEnd {
  kExited,    // by itself (exit or signal)
  kTimedOut,  // it ran past the time limit and was killed
  kStopped,   // the caller asked to stop it and it was killed
};

struct RunOutcome {
  int code = -1;  // exit status, or 128 + the signal number
  RunEnd end = RunEnd::kExited;
};

struct RunLimits {
  int64_t timeout_ms = 0;            // 0 or less: no limit
  std::function<bool()> stop;        // polled while waiting; true kills the child
};

// Starts argv[0] (a path, not searched on PATH) with argv and the caller's
// environment in a process group of its own, and waits for it. While it runs,
// serve_events is called about every 10 ms; the call returns as soon as the child has
// ended. On time-out or stop the whole process group is killed (SIGKILL), so that
// nothing the child started lives on. Throws SystemError when the process cannot be
// started.
RunOutcome RunLimited(const std::vector<std::string>& argv, const std::function<void()>& serve_events,
                      const RunLimits& limits);

// A child started without waiting for it, in a process group of its own, so that
// several run at once. Move-only; a child still running when it goes is killed with
// its group and reaped.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() const { return pid_ > 0; }
  // Readable once the child has ended (a pidfd), or -1.
  int wait_fd() const { return pidfd_; }

  // Starts argv as RunLimited does; throws SystemError when it cannot be started.
  static Child Start(const std::vector<std::string>& argv, int64_t timeout_ms);
  // Without blocking: true once the child has ended by itself or a limit struck
  // (stop() true, or the time-out passed), and then it is killed with its group,
  // reaped and *outcome set.
  bool Finished(const std::function<bool()>& stop, RunOutcome* outcome);

 private:
  void KillAndReap();
  int pid_ = -1;
  int pidfd_ = -1;
  int64_t deadline_ms_ = 0;  // steady clock; 0: no limit
};

// Blocks at most timeout_ms until one of fds is readable (or a signal arrives); true
// when one is.
bool WaitForAny(const std::vector<int>& fds, int timeout_ms);

// RunLimited without limits; the result is the outcome's code.
int RunAndWait(const std::vector<std::string>& argv, const std::function<void()>& serve_events);

}  // namespace platform
