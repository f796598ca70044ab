// The service manager (systemd): the `systemctl` command found on PATH, unit files
// in the unit folder, the notification socket of a unit's main process (the
// sd_notify protocol) and SIGHUP as the reload request. Nothing else here knows
// about systemd.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The folder unit files are installed in: $TRAWLEX_UNIT_DIR when set and not empty
// (tests point it at a temporary folder), else /etc/systemd/system. Ends in "/".
std::string UnitDir();

// How a systemctl run ended: its exit status (-1 when it could not be started or
// died by a signal) and what it wrote to stdout and stderr together.
struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs `systemctl args...`, the first systemctl on PATH, and waits for it. When no
// systemctl is found, status is -1 and output says so.
CommandResult RunSystemctl(const std::vector<std::string>& args);

// The unit's properties as `systemctl show` reports them; all empty when it could
// not be asked (no systemctl, systemd not running).
struct UnitState {
  std::string LoadState, ActiveState, SubState, FreezerState;
};
UnitState QueryUnitState(const std::string& unit);

// True when systemd started this process as a unit's main process: INVOCATION_ID
// and NOTIFY_SOCKET are both set.
bool StartedByServiceManager();

// Sends state (newline-separated assignments such as "READY=1") as one datagram to
// the socket named by NOTIFY_SOCKET: a path, or an abstract name when it begins with
// "@". False when there is no such socket or the send failed.
bool NotifyServiceManager(const std::string& state);

// Microseconds of CLOCK_MONOTONIC, as "RELOADING=1" wants them in MONOTONIC_USEC.
unsigned long long MonotonicMicroseconds();

// Installs a handler that turns SIGHUP into one byte on a pipe and returns the pipe's
// read end (-1 on failure); ReadSignal takes the requests from it. Call once.
int ReloadSignalFd();

}  // namespace platform
