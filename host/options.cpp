/*
 * Handles the switches that answer and end at once. ParseRequest picks one request from the
 * arguments, HelpText and VersionText supply the texts, and CheckSettingsFile loads trawlex.ini,
 * prints each finding and turns the findings into an exit status. ReportSettingsWarnings sends
 * each finding of the loaded settings to stderr and the debug log.
 */
#include "host/options.h"

#include <cstdio>

#include "engine/activity_log.h"
#include "engine/settings.h"
#include "engine/settings_check.h"
#include "platform/event_log.h"

namespace trawlex {

ProgramRequest ParseRequest(const std::vector<std::string>& params) {
  // The first recognised word wins: "--version --help" gives Version. Any other word, including
  // -install, is skipped here.
  for (const std::string& p : params) {
    if (p == "--help" || p == "-h") return ProgramRequest::Help;
    if (p == "--version") return ProgramRequest::Version;
    if (p == "--check") return ProgramRequest::Check;
    if (p == "--status") return ProgramRequest::Status;
  }
  // An empty argument list also gives Run.
  return ProgramRequest::Run;
}

// program appears only in the usage line; the rest is fixed text.
std::string HelpText(const std::string& program) {
  return "Usage: " + program + " [--check | --status | --help | --version | -install [-silent] | -uninstall [-silent]]\n"
         "\n"
         "Trawlex watches a mail spool folder and runs every new message file through\n"
         "SpamAssassin; spam is marked, deleted, moved or only recorded. It reads\n"
         "trawlex.ini beside the program. With a display (DISPLAY, WAYLAND_DISPLAY or\n"
         "QT_QPA_PLATFORM) it opens its window, without one it runs headless; started by\n"
         "systemd it is the service Trawlex.service.\n"
         "\n"
         "  --check       check trawlex.ini and print every problem; exit status 0 when\n"
         "                clean, 1 with warnings only, 2 with errors\n"
         "  --status      ask the running trawlex of this trawlex.ini, or the service,\n"
         "                what it does; exit status 0 when one runs, 3 when none runs,\n"
         "                4 when it cannot be asked (no permission)\n"
         "  --help, -h    print this help\n"
         "  --version     print the version\n"
         "  -install      write and enable the systemd unit Trawlex.service (as root)\n"
         "  -uninstall    disable and remove it; -silent prints nothing on success\n"
         "\n"
         "Signals: SIGTERM and SIGINT stop the monitor and end the program; SIGHUP reads\n"
         "trawlex.ini again (headless and as the service).\n"
         "\n"
         "Exit status: 0 done; 1 install, uninstall or serving failed; 2 the settings fail\n"
         "their check; 3 trawlex cannot start (its temporary folder, a folder it cannot\n"
         "watch, or another trawlex already watches the spool folder).\n"
         "\n"
         "Environment: TMPDIR (the private temporary folder), XDG_STATE_HOME (the record\n"
         "of filtered messages, StateFile), XDG_RUNTIME_DIR (the status socket; without it\n"
         "the folder run/ beside the record), TRAWLEX_UNIT_DIR (where -install writes the unit).\n"
         "MetricsListen=host:port in [settings] serves Prometheus metrics at /metrics.\n"
         "See trawlex(1) for the settings.\n";
}

const char* ProgramVersion() { return TRAWLEX_VERSION; }

std::string VersionText() { return std::string("trawlex ") + TRAWLEX_VERSION + "\n"; }

int CheckSettingsFile() {
  // The file is loaded first, because CheckSettings works on the loaded settings.
  LoadSettings();
  std::vector<SettingsFinding> findings = CheckSettings();
  for (const SettingsFinding& f : findings) std::printf("%s\n", FindingText(f).c_str());
  // The "no problems" line is printed only for status 0, so warnings alone print just the
  // findings.
  int status = CheckStatus(findings);
  if (status == 0) std::printf("%s: no problems found\n", IniFilePath().c_str());
  // Output is flushed so that it is all out before the caller exits with the status.
  std::fflush(stdout);
  return status;
}

void ReportSettingsWarnings() {
  for (const SettingsFinding& f : CheckSettings(false)) {
    // Each finding goes out twice: as it is to stderr, and with a " Settings: " prefix to the
    // debug log.
    std::string text = FindingText(f);
    platform::WriteStderr(text);
    WriteDebugLine(" Settings: " + text);
  }
}

}  // namespace trawlex
