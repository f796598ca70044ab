// The check of trawlex.ini that `trawlex --check` prints and every start reports:
// the settings check, values that would leave spam in place, keys nobody reads (with
// the known key they most resemble) and numbers outside the settings pages' ranges.
#pragma once

#include <string>
#include <vector>

namespace trawlex {

struct SettingsFinding {
  bool error = false;  // else a warning
  std::string section, key, value;
  int line = 0;        // in the settings file; 0 when the key is not in it
  std::string text;    // what is wrong
};

// Checks IniFilePath() and the settings loaded from it (LoadSettings first); without
// with_settings_check, only what the settings check itself does not name.
std::vector<SettingsFinding> CheckSettings(bool with_settings_check = true);

// One line for a person: file, line, severity, key, section, value and what is wrong.
std::string FindingText(const SettingsFinding& finding);

// The exit status of `--check`: 0 clean, 1 only warnings, 2 errors.
int CheckStatus(const std::vector<SettingsFinding>& findings);

// The key of known that name most resembles (case ignored), or empty text when none
// is close.
std::string ClosestKey(const std::string& name, const std::vector<std::string>& known);

// MetricsListen's value: host (a name, an IPv4 address or an IPv6 address in
// brackets) and port (1 to 65535) after the last ":". False when it is not that form.
bool ParseListenAddress(const std::string& text, std::string* host, int* port);

}  // namespace trawlex
