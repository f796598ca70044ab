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

// RunLimited without limits; the result is the outcome's code.
int RunAndWait(const std::vector<std::string>& argv, const std::function<void()>& serve_events);

}  // namespace platform
