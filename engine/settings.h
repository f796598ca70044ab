// Trawlex's settings record, its INI file trawlex.ini beside the program, and the
// check that decides whether the monitor may start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trawlex {

// Most scans in work at once (ScanWorkers); the least tick of the cycle (CycleInterval).
inline constexpr int kMaxScanWorkers = 64;
inline constexpr int kMinCycleIntervalMs = 50;

enum SpamActionValue : int32_t { saMark = 1, saDelete = 2, saIgnore = 3, saMove = 4 };

struct TIniRec {
  bool Debug = false;
  std::string DirToMonitor;
  bool MonitorSubDirs = false;
  std::string MessageExtention;
  int32_t MaxMessageSize = 0;
  int32_t SpamAction = 0;
  bool DoSpamDelPoints = false;
  int32_t SpamDelPoints = 0;
  std::string MoveDir;
  bool DoLogging = false;
  std::string LogFile;
  int32_t MaxRecentLogItems = 0;
  int32_t ProcessedCount = 0;
  int32_t SkippedCount = 0;
  int32_t SpamCount = 0;
  int32_t NonSpamCount = 0;
  int32_t IgnoredCount = 0;
  std::string ExePath;
  std::string ConfigDir;
  std::string UserPrefs;
  std::string Options;
  int32_t FormTop = 0;
  int32_t FormLeft = 0;
  // Seconds a scan may take before its processes are killed; 0 or less: no limit.
  int32_t ScanTimeout = 0;
  // The record of filtered messages (SQLite); empty: kept in memory.
  std::string StateFile;
  // Queue the messages not filtered yet at start, after reloads and lost reports.
  bool ScanExisting = true;
  // Seconds a message whose scan gave no verdict is scanned again; 0: never.
  int32_t RetryFailedScans = 0;
  // The window's column widths as the user left them: "465,130" and
  // "110,117,49,103,65,72,79" (section "form"); the window checks them.
  std::string QueueColumnWidths;
  std::string ActivityColumnWidths;
  // Desktop notifications (section "settings"): 1 on spam, 2 on failed scans, 3 on
  // both; 0 (the default) none.
  int32_t DesktopNotify = 0;
  // host:port of the Prometheus endpoint (section "settings"); empty (the default): none.
  std::string MetricsListen;
  // Scans in work at once (section "spamassassin"), 1 to kMaxScanWorkers.
  int32_t ScanWorkers = 1;
  // Milliseconds between ticks of the processing cycle (section "settings").
  int32_t CycleInterval = 2000;
};

extern TIniRec IniRec;
// Folder of the program and the private temporary folder, both ending in "/"; set
// once at start-up before LoadSettings.
extern std::string ProgramDir;
extern std::string TempDir;
// Defaults of StateFile and MoveDir, set by the start-up before LoadSettings (service
// or user): both lasting folders, so that moved spam outlives the run.
extern std::string DefaultStateFile;
extern std::string DefaultMoveDir;

std::string IniFilePath();  // ProgramDir + "trawlex.ini"

// Reads every setting from the INI file, each falling back to its default.
void LoadSettings();
// Writes the "settings" and "spamassassin" keys; throws platform::ProfileWriteError
// ("Unable to write to <file>") at the first key that cannot be written.
void SaveSettings();
// Writes FormTop, FormLeft and the column widths; throws like SaveSettings.
void SaveWindowPosition();

// A check of the settings that fails now: the key it is about (empty for the
// settings file itself), the dialog's line and what is wrong.
struct FailedCheck {
  std::string section, key, line, reason;
};
std::vector<FailedCheck> FailedChecks();

// The text of the settings dialog for the checks that fail now, or empty text when
// all seven pass.
std::string SettingsProblems();
// Runs the checks; on failure shows the settings dialog and returns false.
bool ValidateSettings();

}  // namespace trawlex
