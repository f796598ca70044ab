/*
 * Supplies the help text and answers the switches that only inform, before any Qt application
 * exists. HelpText returns one fixed usage text covering the switches, the exit statuses and the
 * environment variables. AnswerInfoSwitch looks for whole-argument matches, prints to standard
 * output and returns status 0, or returns nothing so the caller goes on. Neither uses Qt, so both
 * work without a display.
 */
#include "wizard/options.h"

#include <algorithm>
#include <cstdio>

#include "wizard/build_config.h"

namespace verilo {

std::string HelpText() {
  // The text is one string joined from adjacent literals. It states the statuses and variables
  // only as text, so a change to how the program handles them does not change this text.
  return "Usage: verilo [-f:FILE] [-a:NAME] [-v:VERSION] [-p:PAD-URL] [-r:REMARKS] [-s]\n"
         "       verilo --help | --version\n"
         "Checks one program for a newer release through its PAD file and downloads it.\n"
         "The settings come from verilo.ini beside the program (section [Verilo]: AppName,\n"
         "Version, PadFile, Remarks, Silent) and from the switches, applied in order; with\n"
         "neither, Verilo checks itself. Switches match in either case.\n"
         "\n"
         "  -f:FILE     read section [Verilo] of FILE (from the current folder, else\n"
         "              beside the program)\n"
         "  -a:NAME     name of the program to check\n"
         "  -v:VERSION  installed version, such as 1.2.3, or a file whose embedded\n"
         "              version is taken\n"
         "  -p:PAD-URL  address of the program's PAD file\n"
         "  -r:REMARKS  mark-up shown after a successful download\n"
         "  -s          silent: the window only when a newer version exists; without a\n"
         "              display a line on standard output instead (status 251)\n"
         "  -h, --help  this text\n"
         "  --version   Verilo's version\n"
         "\n"
         "Exit status:\n"
         "  0    up to date (silent mode); a configuration without name, version or PAD\n"
         "       address; the window closed\n"
         "  1    normal mode without a display; no private temporary folder\n"
         "  251  silent mode without a display: a newer version exists, and standard\n"
         "       output has \"<name> <version> is available: <download URL>\"\n"
         "  252  silent mode: the PAD file lacks Program_Version or Primary_Download_URL\n"
         "  253  silent mode: the PAD file is missing (not found, too slow or too large)\n"
         "  254  silent mode: no Internet connection\n"
         "\n"
         "Environment:\n"
         "  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM\n"
         "                         the display of the window; with none of them set no\n"
         "                         window system is started, and only -s runs\n"
         "  XDG_RUNTIME_DIR, TMPDIR\n"
         "                         where the private temporary folder is made: in the\n"
         "                         first when it is this user's with mode 0700, else in\n"
         "                         the second, else in /tmp; it is removed at exit\n"
         "  VERILO_PROBE_BASE      base address of both connection probes (they fetch\n"
         "                         $VERILO_PROBE_BASE/robots.txt)\n"
         "  VERILO_PAD_TIME_LIMIT  time limit of the PAD download and the probes, in\n"
         "                         seconds (60)\n"
         "  VERILO_SHOWN_FILE      a file that receives the window's texts each time the\n"
         "                         wizard waits (for tests)\n";
}

std::optional<int> AnswerInfoSwitch(const std::vector<std::string>& args) {
  // Matching is exact, case-sensitive and on whole arguments: -h and --help match, but -H, --HELP
  // or --help=x do not.
  auto given = [&](const char* name) { return std::find(args.begin(), args.end(), name) != args.end(); };
  // Help is checked first, so when both --help and --version are given, only the help is printed.
  if (given("--help") || given("-h")) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (given("--version")) {
    // The build configuration's version macro is joined to the literal at compile time.
    std::fputs("Verilo " VERILO_VERSION "\n", stdout);
    return 0;
  }
  return std::nullopt;
}

}  // namespace verilo
