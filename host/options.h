// The switches of trawlex that answer and end at once: --help, --version, --check
// and --status. They start no monitor, no window and no service.
#pragma once

#include <string>
#include <vector>

namespace trawlex {

enum class ProgramRequest { Run, Help, Version, Check, Status };

// What the command line asks for (the install switches are the service's).
ProgramRequest ParseRequest(const std::vector<std::string>& params);

std::string HelpText(const std::string& program);
std::string VersionText();
const char* ProgramVersion();  // "1.2.3"

// Loads trawlex.ini beside the program and prints every problem with it on standard
// output; returns the exit status (0 clean, 1 only warnings, 2 errors).
int CheckSettingsFile();

// Writes the problems of the loaded settings that the settings check does not name
// (unknown keys, values outside the pages' ranges, values that leave spam in place)
// to stderr and the debug log. Called at every start and reload.
void ReportSettingsWarnings();

}  // namespace trawlex
