// Signals (SIGTERM and SIGINT, or others asked for) turned into bytes on a
// descriptor, so that an event loop can handle them as ordinary input.
#pragma once

#include <initializer_list>

namespace platform {

// Installs handlers for the signal numbers that write the signal number as one byte
// to a new pipe, and returns the pipe's read end (-1 on failure). Call once for each
// signal.
int SignalFd(std::initializer_list<int> numbers);

// Installs handlers for SIGTERM and SIGINT that write the signal number as one byte
// to a pipe, and returns the pipe's read end (-1 on failure). Call once.
int TerminationSignalFd();

// Reads one pending signal number from a descriptor of SignalFd or
// TerminationSignalFd; 0 when none.
int ReadSignal(int fd);

}  // namespace platform
