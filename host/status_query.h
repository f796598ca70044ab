// trawlex --status: asks the running trawlex of this program folder (run by this
// user), else the service, through its status socket, and prints what it does.
#pragma once

#include <string>

namespace trawlex {

// Exit statuses of --status, as init scripts' status answers.
inline constexpr int kStatusRunning = 0;
inline constexpr int kStatusNotRunning = 3;
inline constexpr int kStatusCannotAsk = 4;  // one runs, but this user may not ask it

// The printed report for a snapshot line of the status socket; empty text when the
// line is not a snapshot.
std::string StatusReport(const std::string& snapshot_line, std::size_t activity_lines);

// Asks and prints (ProgramDir set); returns one of the statuses above.
int QueryStatus();

}  // namespace trawlex
