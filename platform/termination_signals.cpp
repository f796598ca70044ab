/*
 * Signal handlers write each signal's number as one byte to a non-blocking, close-on-exec pipe
 * that an event loop can poll. write_ends maps each signal to its pipe, and ReadSignal takes one
 * byte per call.
 */
#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// The pipe each handled signal is written to.
int write_ends[NSIG];

// errno is saved and restored because write may change it under the code the signal interrupted.
void OnSignal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  (void)!write(write_ends[sig], &byte, 1);
  errno = saved;
}

}  // namespace

int SignalFd(std::initializer_list<int> numbers) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : numbers) {
    write_ends[sig] = fds[1];
    sigaction(sig, &sa, nullptr);
  }
  return fds[0];
}

int TerminationSignalFd() { return SignalFd({SIGTERM, SIGINT}); }

int ReadSignal(int fd) {
  unsigned char byte = 0;
  return read(fd, &byte, 1) == 1 ? byte : 0;
}

}  // namespace platform
