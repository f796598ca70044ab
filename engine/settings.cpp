/*
 * Holds the global settings record and reads and writes it through the platform profile functions
 * on ProgramDir + "trawlex.ini", in three sections. LoadSettings fills every field, using a
 * default when a key is missing or not a number, and holds ScanWorkers and CycleInterval to their
 * limits. The save functions write back the keys the settings pages and the window change.
 * FailedChecks tests the loaded record; SettingsProblems turns the failures into the dialog text
 * and ValidateSettings shows it. ProgramDir and the two defaults must be set before LoadSettings,
 * because several defaults are built from them.
 */
#include "engine/settings.h"

#include <algorithm>

#include "engine/display.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/profile_ini.h"

namespace trawlex {

TIniRec IniRec;
std::string ProgramDir;
std::string TempDir;
std::string DefaultStateFile;
std::string DefaultMoveDir;

namespace {

const char kSettings[] = "settings";
const char kSpamAssassin[] = "spamassassin";
const char kForm[] = "form";

std::string ReadText(const char* section, const char* key, const std::string& fallback) {
  return platform::ReadProfileString(IniFilePath(), section, key).value_or(fallback);
}

// A key that is present but not a whole number for ProfileInteger also gives fallback, so "abc"
// reads as the default.
int32_t ReadInt(const char* section, const char* key, int32_t fallback) {
  auto text = platform::ReadProfileString(IniFilePath(), section, key);
  if (!text) return fallback;
  return platform::ProfileInteger(*text).value_or(fallback);
}

// Any non-zero number is true, so "2" reads as true; a value that is not a number gives fallback.
bool ReadBool(const char* section, const char* key, bool fallback) {
  return ReadInt(section, key, fallback ? 1 : 0) != 0;
}

void WriteText(const char* section, const char* key, const std::string& value) {
  platform::WriteProfileString(IniFilePath(), section, key, value);
}
void WriteInt(const char* section, const char* key, int32_t value) {
  WriteText(section, key, std::to_string(value));
}
// Written as "1" or "0", which ReadBool reads back as the same value.
void WriteBool(const char* section, const char* key, bool value) { WriteText(section, key, value ? "1" : "0"); }

// The extension of name: from its last dot after the last "/" on, or empty text.
std::string ExtensionOf(const std::string& name) {
  std::string file = platform::ExtractFileName(name);
  // The dot is looked for only in the file name, so ".msg" gives ".msg" while "msg" gives empty
  // text and fails the extension check.
  std::size_t dot = file.rfind('.');
  return dot == std::string::npos ? std::string() : file.substr(dot);
}

}  // namespace

std::string IniFilePath() { return ProgramDir + "trawlex.ini"; }

void LoadSettings() {
  TIniRec& r = IniRec;
  r.Debug = ReadBool(kSettings, "Debug", false);
  r.DirToMonitor = ReadText(kSettings, "DirToMonitor", "");
  r.MonitorSubDirs = ReadBool(kSettings, "MonitorSubDirs", false);
  r.MessageExtention = ReadText(kSettings, "MessageExtention", ".msg");
  r.MaxMessageSize = ReadInt(kSettings, "MaxMessageSize", 100);
  r.SpamAction = ReadInt(kSettings, "SpamAction", saMark);
  r.DoSpamDelPoints = ReadBool(kSettings, "DoSpamDelPoints", false);
  r.SpamDelPoints = ReadInt(kSettings, "SpamDelPoints", 10);
  r.MoveDir = ReadText(kSettings, "MoveDir", DefaultMoveDir);
  r.DoLogging = ReadBool(kSettings, "DoLogging", true);
  r.LogFile = ReadText(kSettings, "LogFile", ProgramDir + "trawlex.log");
  r.MaxRecentLogItems = ReadInt(kSettings, "MaxRecentLogItems", 100);
  r.ExePath = ReadText(kSpamAssassin, "ExePath", "/usr/bin/spamassassin");
  r.ConfigDir = ReadText(kSpamAssassin, "ConfigDir", "/usr/share/spamassassin");
  r.UserPrefs = ReadText(kSpamAssassin, "UserPrefs", ProgramDir + "user_prefs.txt");
  r.Options = ReadText(kSpamAssassin, "Options", "-L");
  r.FormTop = ReadInt(kForm, "FormTop", 0);
  r.FormLeft = ReadInt(kForm, "FormLeft", 0);
  r.ScanTimeout = ReadInt(kSpamAssassin, "ScanTimeout", 300);
  r.StateFile = ReadText(kSettings, "StateFile", DefaultStateFile);
  r.ScanExisting = ReadBool(kSettings, "ScanExisting", true);
  // 86400 seconds is one day of retries.
  r.RetryFailedScans = ReadInt(kSpamAssassin, "RetryFailedScans", 86400);
  r.QueueColumnWidths = ReadText(kForm, "QueueColumnWidths", "465,130");
  r.ActivityColumnWidths = ReadText(kForm, "ActivityColumnWidths", "110,117,49,103,65,72,79");
  r.DesktopNotify = ReadInt(kSettings, "DesktopNotify", 0);
  r.MetricsListen = ReadText(kSettings, "MetricsListen", "");
  // A value of 0 becomes 1 and a value of 100 becomes kMaxScanWorkers (64).
  r.ScanWorkers = std::clamp(ReadInt(kSpamAssassin, "ScanWorkers", 1), 1, kMaxScanWorkers);
  // Only a lower limit applies: 10 becomes 50, while any larger value stays as it is.
  r.CycleInterval = std::max(ReadInt(kSettings, "CycleInterval", 2000), kMinCycleIntervalMs);
}

// Keys not written here, such as StateFile, ScanTimeout, RetryFailedScans, ScanExisting,
// DesktopNotify, MetricsListen and CycleInterval, keep whatever the file holds.
void SaveSettings() {
  const TIniRec& r = IniRec;
  WriteBool(kSettings, "Debug", r.Debug);
  WriteText(kSettings, "DirToMonitor", r.DirToMonitor);
  WriteBool(kSettings, "MonitorSubDirs", r.MonitorSubDirs);
  WriteText(kSettings, "MessageExtention", r.MessageExtention);
  WriteInt(kSettings, "MaxMessageSize", r.MaxMessageSize);
  WriteInt(kSettings, "SpamAction", r.SpamAction);
  WriteBool(kSettings, "DoSpamDelPoints", r.DoSpamDelPoints);
  WriteInt(kSettings, "SpamDelPoints", r.SpamDelPoints);
  WriteText(kSettings, "MoveDir", r.MoveDir);
  WriteBool(kSettings, "DoLogging", r.DoLogging);
  WriteText(kSettings, "LogFile", r.LogFile);
  WriteInt(kSettings, "MaxRecentLogItems", r.MaxRecentLogItems);
  WriteText(kSpamAssassin, "ExePath", r.ExePath);
  WriteText(kSpamAssassin, "ConfigDir", r.ConfigDir);
  WriteText(kSpamAssassin, "UserPrefs", r.UserPrefs);
  WriteText(kSpamAssassin, "Options", r.Options);
  // Written when the settings pages changed it, so that a file without the key keeps
  // its lines as they were.
  if (ReadInt(kSpamAssassin, "ScanWorkers", 1) != r.ScanWorkers) WriteInt(kSpamAssassin, "ScanWorkers", r.ScanWorkers);
}

// Kept apart from SaveSettings so that the window can store its place and column widths without
// writing the other keys.
void SaveWindowPosition() {
  WriteInt(kForm, "FormTop", IniRec.FormTop);
  WriteInt(kForm, "FormLeft", IniRec.FormLeft);
  WriteText(kForm, "QueueColumnWidths", IniRec.QueueColumnWidths);
  WriteText(kForm, "ActivityColumnWidths", IniRec.ActivityColumnWidths);
}

std::vector<FailedCheck> FailedChecks() {
  const TIniRec& r = IniRec;
  std::vector<FailedCheck> failed;
  // Records only the checks that fail, in the order they are made, which is the order of the
  // dialog's lines.
  auto check = [&](bool ok, const char* section, const char* key, const std::string& line, const char* reason) {
    if (!ok) failed.push_back({section, key, line, reason});
  };
  // A settings file that cannot be read would otherwise look like a missing one.
  std::string unreadable = platform::ProfileFileProblem(IniFilePath());
  // The empty section and key mark the settings file itself; CheckSettings relies on the empty key
  // to tell this case apart.
  if (!unreadable.empty())
    failed.push_back({"", "", "- Settings file " + IniFilePath() + " cannot be read: " + unreadable, unreadable});
  check(platform::DirectoryExists(r.DirToMonitor), kSettings, "DirToMonitor", "- Directory to monitor",
        "not an existing folder");
  check(!ExtensionOf(r.MessageExtention).empty(), kSettings, "MessageExtention", "- Message extension",
        "no extension (it must hold a dot, as in .msg)");
  // The default move folder is this program's to make (private to the user); any
  // other must exist.
  if (r.SpamAction == saMove && !DefaultMoveDir.empty() && r.MoveDir == DefaultMoveDir)
    platform::MakeDirectories(r.MoveDir, 0700);
  if (r.SpamAction == saMove)
    check(platform::DirectoryExists(r.MoveDir), kSettings, "MoveDir", "- Message move directory",
          "not an existing folder (needed by SpamAction=4)");
  // A bare "trawlex.log" has no folder part and fails, while a path with a folder in front of the
  // name passes.
  check(!platform::ExtractFilePath(r.LogFile).empty(), kSettings, "LogFile", "- Log file location",
        "no folder in the path");
  check(platform::FileExists(r.ExePath), kSpamAssassin, "ExePath", "- SpamAssassin executable location",
        "not an existing file");
  check(platform::DirectoryExists(r.ConfigDir), kSpamAssassin, "ConfigDir", "- SpamAssassin config directory",
        "not an existing folder");
  check(platform::FileExists(r.UserPrefs), kSpamAssassin, "UserPrefs", "- SpamAssassin user preference file",
        "not an existing file");
  return failed;
}

std::string SettingsProblems() {
  std::string lines;
  // Lines end in "\r\n" for the dialog, and an empty list gives empty text, which means every
  // check passed.
  for (const FailedCheck& f : FailedChecks()) lines += f.line + "\r\n";
  if (lines.empty()) return lines;
  return "Trawlex settings are not correct (or not yet set), please check the settings:\r\n\r\n" + lines;
}

bool ValidateSettings() {
  std::string problems = SettingsProblems();
  if (problems.empty()) return true;
  CurrentDisplay().ShowMessage(problems);
  return false;
}

}  // namespace trawlex
