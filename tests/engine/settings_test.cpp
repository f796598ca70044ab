/*
 * Tests how the engine fills, saves and checks the global settings record IniRec. LoadSettings
 * reads the profile at IniFilePath() into IniRec and falls back to a default for each key;
 * SaveSettings and SaveWindowPosition write it back, each to its own sections. SettingsProblems
 * builds the report text, and ValidateSettings shows that text as one display message and returns
 * whether it was empty. The tests change IniRec directly between calls, so the order load, edit,
 * save, reset, load is what proves a value came from the file.
 */
#include "engine/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine_fixture.h"
#include "platform/profile_ini.h"

using namespace trawlex;
using testing_support::EngineTest;
using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

using SettingsTest = EngineTest;

// Every report starts with this heading; each failing check then adds one "- name\r\n" line,
// always in the same check order.
const char kHeading[] = "Trawlex settings are not correct (or not yet set), please check the settings:\r\n\r\n";

// With no profile file every field takes its default; the paths under ProgramDir and
// DefaultMoveDir come from the fixture.
TEST_F(SettingsTest, MissingFileGivesDefaults) {
  LoadSettings();
  const TIniRec& r = IniRec;
  EXPECT_FALSE(r.Debug);
  EXPECT_EQ(r.DirToMonitor, "");
  EXPECT_FALSE(r.MonitorSubDirs);
  EXPECT_EQ(r.MessageExtention, ".msg");
  EXPECT_EQ(r.MaxMessageSize, 100);
  EXPECT_EQ(r.SpamAction, saMark);
  EXPECT_FALSE(r.DoSpamDelPoints);
  EXPECT_EQ(r.SpamDelPoints, 10);
  EXPECT_EQ(r.MoveDir, DefaultMoveDir);
  EXPECT_TRUE(r.DoLogging);
  EXPECT_EQ(r.LogFile, ProgramDir + "trawlex.log");
  EXPECT_EQ(r.MaxRecentLogItems, 100);
  EXPECT_EQ(r.ExePath, "/usr/bin/spamassassin");
  EXPECT_EQ(r.ConfigDir, "/usr/share/spamassassin");
  EXPECT_EQ(r.UserPrefs, ProgramDir + "user_prefs.txt");
  EXPECT_EQ(r.Options, "-L");
  EXPECT_EQ(r.FormTop, 0);
  EXPECT_EQ(r.FormLeft, 0);
  EXPECT_EQ(r.ScanTimeout, 300);
  EXPECT_EQ(r.ScanWorkers, 1);
  EXPECT_EQ(r.CycleInterval, 2000);
  EXPECT_FALSE(testing_support::Exists(IniFilePath()));  // loading creates nothing
}

// Integer keys accept decimal or hex with surrounding spaces (0x1F gives 31, " 12 " gives 12, 0x10
// gives 16). Booleans are read as integers where any nonzero value is true, as 2 and -1 show. Text
// that is not an integer, like "yes" or "four", keeps the default. Section and key names match
// regardless of case, as "[Settings]" and "options" show.
TEST_F(SettingsTest, ReadsBooleansIntegersAndTextByTheFileRules) {
  WriteFile(IniFilePath(),
            "[Settings]\n"
            "Debug=2\n"
            "MonitorSubDirs=yes\n"
            "DoLogging=yes\n"
            "DoSpamDelPoints=-1\n"
            "MaxMessageSize=0x1F\n"
            "SpamAction=four\n"
            "SpamDelPoints= 12 \n"
            "MessageExtention=\n"
            "MoveDir=\"/var/spam dir/\"\n"
            "[SPAMASSASSIN]\n"
            "options=-L --cf='x'\n"
            "ScanTimeout=0\n"
            "[form]\n"
            "FormTop=-20\n"
            "FormLeft=0x10\n");
  LoadSettings();
  const TIniRec& r = IniRec;
  EXPECT_TRUE(r.Debug);
  EXPECT_FALSE(r.MonitorSubDirs);  // not an integer: default
  EXPECT_TRUE(r.DoLogging);        // not an integer: default
  EXPECT_TRUE(r.DoSpamDelPoints);
  EXPECT_EQ(r.MaxMessageSize, 31);
  EXPECT_EQ(r.SpamAction, saMark);
  EXPECT_EQ(r.SpamDelPoints, 12);
  EXPECT_EQ(r.MessageExtention, "");  // present but empty is not the default
  // Surrounding double quotes are removed from a text value, while inner spaces stay.
  EXPECT_EQ(r.MoveDir, "/var/spam dir/");
  EXPECT_EQ(r.Options, "-L --cf='x'");
  // ScanTimeout keeps 0, whereas CycleInterval below is raised to at least 50.
  EXPECT_EQ(r.ScanTimeout, 0);
  EXPECT_EQ(r.FormTop, -20);
  EXPECT_EQ(r.FormLeft, 16);
}

// Saving keeps sections it does not own, then writes [settings] and [spamassassin] with their keys
// in a fixed order and a blank line before each section. saMove is written as 4, and [form] keeps
// FormTop=7 although IniRec.FormTop is 99.
TEST_F(SettingsTest, SaveWritesKeysInOrderAndRoundTrips) {
  WriteFile(IniFilePath(), "[custom]\nmine=kept\n[form]\nFormTop=7\n");
  LoadSettings();
  IniRec.DirToMonitor = "/spool dir/";
  IniRec.SpamAction = saMove;
  IniRec.FormTop = 99;  // only SaveWindowPosition writes the form section
  SaveSettings();
  std::vector<std::string> want = {"[custom]", "mine=kept", "[form]", "FormTop=7", "", "[settings]",
                                   "Debug=0", "DirToMonitor=/spool dir/", "MonitorSubDirs=0",
                                   "MessageExtention=.msg", "MaxMessageSize=100", "SpamAction=4",
                                   "DoSpamDelPoints=0", "SpamDelPoints=10", "MoveDir=" + DefaultMoveDir,
                                   "DoLogging=1", "LogFile=" + ProgramDir + "trawlex.log",
                                   "MaxRecentLogItems=100", "", "[spamassassin]",
                                   "ExePath=" + IniRec.ExePath, "ConfigDir=/usr/share/spamassassin",
                                   "UserPrefs=" + ProgramDir + "user_prefs.txt", "Options=-L"};
  EXPECT_EQ(Lines(ReadFile(IniFilePath())), want);

  IniRec.FormLeft = -3;
  SaveWindowPosition();
  TIniRec saved = IniRec;
  // Resetting to a default record before loading makes each check prove that the value was read
  // from the file.
  IniRec = TIniRec{};
  LoadSettings();
  EXPECT_EQ(IniRec.FormTop, 99);
  EXPECT_EQ(IniRec.FormLeft, -3);
  EXPECT_EQ(IniRec.DirToMonitor, saved.DirToMonitor);
  EXPECT_EQ(IniRec.SpamAction, saMove);

  // The scans at once: written once changed, read back within 1 to 64.
  for (int workers : {8, 1, 64}) {
    IniRec.ScanWorkers = workers;
    SaveSettings();
    IniRec = TIniRec{};
    LoadSettings();
    EXPECT_EQ(IniRec.ScanWorkers, workers);
  }
  EXPECT_NE(ReadFile(IniFilePath()).find("ScanWorkers=64"), std::string::npos);
  // Out-of-range values are clamped on load: ScanWorkers 0 and -3 give 1, and 65 gives 64.
  // CycleInterval has only a lower bound, so 0 and -3 give 50 and 65 stays 65.
  for (auto [written, read] : {std::pair{"0", 1}, {"65", 64}, {"-3", 1}}) {
    WriteFile(IniFilePath(), std::string("[spamassassin]\nScanWorkers=") + written + "\n[settings]\nCycleInterval=" +
                                 written + "\n");
    LoadSettings();
    EXPECT_EQ(IniRec.ScanWorkers, read) << written;
    EXPECT_EQ(IniRec.CycleInterval, std::max(50, std::atoi(written))) << written;
  }
}

TEST_F(SettingsTest, SaveToReadOnlyFileRaisesTheWriteError) {
  WriteFile(IniFilePath(), "");
  // A read-only file makes the write fail.
  chmod(IniFilePath().c_str(), 0444);
  try {
    SaveSettings();
    FAIL() << "saved into a read-only file";
  } catch (const platform::ProfileWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + IniFilePath());
  }
  // SaveWindowPosition reports the same failure with the same exception type.
  EXPECT_THROW(SaveWindowPosition(), platform::ProfileWriteError);
}

// Each check gets one failing value, so the single dialog lists all seven lines in check order; a
// relative log file name and an extension without a dot each count as failures.
TEST_F(SettingsTest, EveryFailingCheckIsListedInOrderInOneDialog) {
  IniRec.SpamAction = saMove;  // makes the move directory count
  IniRec.DirToMonitor = dir / "missing";
  IniRec.MessageExtention = "msg";
  IniRec.MoveDir = dir / "missing";
  IniRec.LogFile = "trawlex.log";
  IniRec.ExePath = dir / "missing";
  IniRec.ConfigDir = dir / "missing";
  IniRec.UserPrefs = dir / "missing";
  EXPECT_FALSE(ValidateSettings());
  ASSERT_EQ(display.messages.size(), 1u);
  EXPECT_EQ(display.messages[0], std::string(kHeading) +
                                     "- Directory to monitor\r\n"
                                     "- Message extension\r\n"
                                     "- Message move directory\r\n"
                                     "- Log file location\r\n"
                                     "- SpamAssassin executable location\r\n"
                                     "- SpamAssassin config directory\r\n"
                                     "- SpamAssassin user preference file\r\n");
}

// Each case starts from the passing record and changes one value. An extension passes when its
// file-name part has a dot: "." and "*.eml" pass, "a.b/msg" fails. The move folder is checked only
// under saMove. A bare log name fails even with logging off, yet a log path in a missing folder
// passes. The executable must not be a folder, and the config directory must not be a file.
TEST_F(SettingsTest, EachCheckOnItsOwn) {
  struct Case {
    const char* name;
    void (*change)(TIniRec&, const std::string& dir);
    const char* line;  // nullptr: passes
  } cases[] = {
      {"extension without dot", [](TIniRec& r, const std::string&) { r.MessageExtention = "msg"; },
       "- Message extension"},
      {"bare dot", [](TIniRec& r, const std::string&) { r.MessageExtention = "."; }, nullptr},
      {"wildcard", [](TIniRec& r, const std::string&) { r.MessageExtention = "*.eml"; }, nullptr},
      {"dot in folder only", [](TIniRec& r, const std::string&) { r.MessageExtention = "a.b/msg"; },
       "- Message extension"},
      {"move dir unused", [](TIniRec& r, const std::string& d) { r.MoveDir = d + "missing"; }, nullptr},
      {"move dir used",
       [](TIniRec& r, const std::string& d) {
         r.MoveDir = d + "missing";
         r.SpamAction = saMove;
       },
       "- Message move directory"},
      // The default move folder (a lasting one of this program's) is made at need.
      {"default move dir",
       [](TIniRec& r, const std::string&) {
         r.MoveDir = DefaultMoveDir;
         r.SpamAction = saMove;
       },
       nullptr},
      {"bare log name without logging",
       [](TIniRec& r, const std::string&) {
         r.LogFile = "x.log";
         r.DoLogging = false;
       },
       "- Log file location"},
      {"log in missing folder", [](TIniRec& r, const std::string& d) { r.LogFile = d + "no/such/x.log"; }, nullptr},
      {"executable is a folder", [](TIniRec& r, const std::string& d) { r.ExePath = d; },
       "- SpamAssassin executable location"},
      {"config is a file", [](TIniRec& r, const std::string&) { r.ConfigDir = r.UserPrefs; },
       "- SpamAssassin config directory"},
  };
  TIniRec good = IniRec;
  // The fixture's record passes every check, so each case's report holds only its own line.
  ASSERT_EQ(SettingsProblems(), "");
  for (const Case& c : cases) {
    IniRec = good;
    c.change(IniRec, dir.path());
    EXPECT_EQ(SettingsProblems(), c.line ? std::string(kHeading) + c.line + "\r\n" : "") << c.name;
  }
  // A passing record shows no dialog at all.
  IniRec = good;
  EXPECT_TRUE(ValidateSettings());
  EXPECT_TRUE(display.messages.empty());
  // By now the default move folder exists and is private to its owner (mode 0700).
  struct stat st;
  ASSERT_EQ(stat(DefaultMoveDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// With no file, DirToMonitor is empty and fails first; only the start of the message is compared,
// since later checks may add lines.
TEST_F(SettingsTest, FirstStartWithoutIniFailsOnTheMonitoredDirectory) {
  IniRec = TIniRec{};
  LoadSettings();
  EXPECT_FALSE(ValidateSettings());
  ASSERT_EQ(display.messages.size(), 1u);
  EXPECT_EQ(display.messages[0].rfind(std::string(kHeading) + "- Directory to monitor\r\n", 0), 0u);
}

}  // namespace
