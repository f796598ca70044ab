// The switches that only inform: --help (also -h) and --version.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace verilo {

// The text of --help: the switches, the exit codes and the environment variables.
std::string HelpText();

// When args (the program's arguments) hold --help, -h or --version as a whole
// argument, prints the help text or "Verilo <version>" on standard output and
// returns the exit status 0; otherwise nothing. Neither needs a display.
std::optional<int> AnswerInfoSwitch(const std::vector<std::string>& args);

}  // namespace verilo
