/*
 * Tests the wizard's configuration: LoadIni reading one INI section into IniRec, ReadConfiguration
 * merging the INI beside the executable with the switches in CommandLine, and GetTempFolder with
 * RemoveTempFolder making and removing the run's private folder. IniRec and CommandLine are shared
 * globals that these calls read and write, so each case calls ResetWizardState or sets the fields
 * itself before the call it checks. Files go under TEST_BINARY_DIR/test-output with the process id
 * in their names. The Configure test changes the working directory and rewrites the INI beside the
 * test executable, so its cases run one after the other in a single test.
 */
#include "wizard/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/private_folder.h"
#include "tests/platform/pe_fixture.h"
#include "wizard/pad.h"

namespace verilo {
namespace {

// Binary mode keeps the "\r\n" line ends the tests write; a path that cannot be opened writes
// nothing and reports nothing.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Appends the process id, so "loadini" becomes something like "loadini_4242", and two test
// programs running at once do not share files.
std::string Unique(const std::string& stem) { return stem + "_" + std::to_string(getpid()); }

TEST(LoadIni, ReadsSectionVeriloWithTheProfileRules) {
  std::string ini = std::string(TEST_BINARY_DIR) + "/test-output/" + Unique("loadini") + ".ini";
  std::string long_value(3000, 'r');
  // The section name and the keys are matched without regard to case ("[VERILO]", "appname"),
  // [Other] is skipped, and of the two AppName keys the first one is read, since "Second" is not
  // the expected value.
  Write(ini,
        "[Other]\nAppName=Wrong\n"
        "[VERILO]\n"
        "  appname  =  \"  My App  \"  \n"
        "Version=1.2.3\r\n"
        "PadFile='http://127.0.0.1/pad.xml'\n"
        "Remarks=" + long_value + "\n"
        "Silent=0x10\n"
        "AppName=Second\n");
  // Clears anything an earlier test left in IniRec before the first load.
  ResetWizardState();
  LoadIni(ini);
  EXPECT_EQ(IniRec.AppName, "  My App  ");  // one pair of quotes dropped, blanks inside kept
  EXPECT_EQ(IniRec.Version, "1.2.3");
  EXPECT_EQ(IniRec.PadFile, "http://127.0.0.1/pad.xml");
  // A 3000-character value is read back cut to its first 2047 characters.
  EXPECT_EQ(IniRec.Remarks, std::string(2047, 'r'));
  // "0x10" reads as true; the cases below show that "0x", "yes" and an out-of-range number read as
  // false.
  EXPECT_TRUE(IniRec.Silent);

  // Every field is overwritten: missing keys clear what was set before.
  struct Case {
    const char* silent_line;
    bool silent;
  } cases[] = {{"Silent=1\n", true}, {"Silent=-1\n", true}, {"Silent=0\n", false}, {"Silent=yes\n", false},
               {"Silent=0x\n", false}, {"Silent=99999999999\n", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silent_line);
    Write(ini, std::string("[Verilo]\nAppName=Only\n") + c.silent_line);
    // Each field starts at a value the expectation rules out, so every check proves that LoadIni
    // wrote the field instead of leaving it as it was.
    IniRec.Silent = !c.silent;
    IniRec.Version = IniRec.PadFile = IniRec.Remarks = "set before";
    LoadIni(ini);
    EXPECT_EQ(IniRec.AppName, "Only");
    EXPECT_EQ(IniRec.Version, "");
    EXPECT_EQ(IniRec.PadFile, "");
    EXPECT_EQ(IniRec.Remarks, "");
    EXPECT_EQ(IniRec.Silent, c.silent);
  }
  unlink(ini.c_str());
  // A value that must not survive, so the clearing on a missing file is visible.
  IniRec.AppName = "kept?";
  LoadIni(ini);  // a missing file reads as if every key were missing
  EXPECT_EQ(IniRec.AppName, "");
}

// All cases that look at the default INI file beside the program run in this one
// test, one after the other, because that file is shared by the whole test program.
TEST(Configure, SwitchesDefaultsAndVersionResolution) {
  // The default INI that ReadConfiguration consults: the executable's full path with ".ini"
  // appended. Each case writes or deletes it.
  std::string own_ini = platform::ExecutablePath() + ".ini";
  std::string exe_dir = platform::ExecutableDir();
  std::string work = std::string(TEST_BINARY_DIR) + "/test-output/" + Unique("configure_cwd");
  mkdir(work.c_str(), 0700);
  // Relative names such as here.ini and build0.exe resolve in this fresh folder. The process stays
  // in it after the test.
  ASSERT_EQ(chdir(work.c_str()), 0);

  const std::string full_ini = "[Verilo]\nAppName=IniApp\nVersion=2.0\nPadFile=http://ini/pad.xml\nRemarks=ini\n";
  Write("here.ini", full_ini);
  Write("partial.ini", "[Verilo]\nVersion=3.0\nPadFile=http://partial/pad.xml\n");
  std::string beside = Unique("beside") + ".ini";
  // This file exists only in the executable's folder, not in the working directory, so the "-f:
  // beside the program" case shows that a name is also looked up beside the program.
  Write(exe_dir + beside, "[Verilo]\nAppName=BesideApp\nVersion=4.0\nPadFile=http://beside/pad.xml\n");
  pe_fixture::WriteFile("build0.exe", pe_fixture::PeFile(pe_fixture::VersionBlock(3, 1, 0, 0)));
  pe_fixture::WriteFile("build12.exe", pe_fixture::PeFile(pe_fixture::VersionBlock(3, 1, 0, 12)));
  std::string beside_exe = Unique("beside") + ".exe";
  pe_fixture::WriteFile(exe_dir + beside_exe, pe_fixture::PeFile(pe_fixture::VersionBlock(5, 6, 7, 0)));

  struct Case {
    const char* name;
    std::optional<std::string> default_ini;  // content of the INI beside the program
    std::vector<std::string> args;
    // The value ReadConfiguration returns. In every case below it is true exactly when AppName,
    // Version and PadFile all end up non-empty; for example, "-a:" leaves AppName empty, so the
    // result is false.
    bool complete;
    // The expected IniRec fields. display is set only where the version came from a file with a
    // non-zero build, or from the wizard's own version.
    std::string app, version, pad, remarks, display;
    bool silent;
  } cases[] = {
      {"no INI, no arguments: the wizard checks itself", std::nullopt, {}, true, "Verilo", "3.1.2.15",
       OwnPadUrl(), "", "3.1.2 (build 15)", false},
      {"no INI, only -s: no defaults", std::nullopt, {"-s"}, false, "", "", "", "", "", true},
      {"default INI alone", full_ini, {}, true, "IniApp", "2.0", "http://ini/pad.xml", "ini", "", false},
      {"default INI and an empty -a:", full_ini, {"-a:"}, false, "", "2.0", "http://ini/pad.xml", "ini", "", false},
      {"switches in capitals", std::nullopt, {"-A:Cap", "-V:1.0", "-P:http://p", "-R:r", "-S"}, true, "Cap",
       "1.0", "http://p", "r", "", true},
      {"-silent counts as -s", std::nullopt, {"-a:a", "-v:1", "-p:p", "-silent"}, true, "a", "1", "p", "",
       "", true},
      {"-a: after -f: wins", std::nullopt, {"-f:here.ini", "-a:Cmd"}, true, "Cmd", "2.0", "http://ini/pad.xml",
       "ini", "", false},
      {"-f: after -a: wins", std::nullopt, {"-a:Cmd", "-f:here.ini"}, true, "IniApp", "2.0",
       "http://ini/pad.xml", "ini", "", false},
      {"-f: clears fields its file lacks", std::nullopt, {"-a:Cmd", "-r:cmd", "-f:partial.ini"}, false, "", "3.0",
       "http://partial/pad.xml", "", "", false},
      {"-f: overrides the default INI", full_ini, {"-f:partial.ini", "-a:X"}, true, "X", "3.0",
       "http://partial/pad.xml", "", "", false},
      {"-f: beside the program", std::nullopt, {"-f:" + beside}, true, "BesideApp", "4.0", "http://beside/pad.xml",
       "", "", false},
      {"-f: naming no file is ignored", std::nullopt, {"-a:A", "-v:1", "-p:p", "-f:missing.ini"}, true, "A", "1",
       "p", "", "", false},
      {"values are taken unchanged", std::nullopt, {"-a: two  words ", "-v:1.0", "-p:p", "-r:<b>with blanks</b>"},
       true, " two  words ", "1.0", "p", "<b>with blanks</b>", "", false},
      {"-v: file with build 0", std::nullopt, {"-a:A", "-v:build0.exe", "-p:p"}, true, "A", "3.1.0", "p", "", "",
       false},
      {"-v: file with build 12", std::nullopt, {"-a:A", "-v:build12.exe", "-p:p"}, true, "A", "3.1.0.12", "p",
       "", "3.1.0 (build 12)", false},
      {"-v: file beside the program", std::nullopt, {"-a:A", "-v:" + beside_exe, "-p:p"}, true, "A", "5.6.7",
       "p", "", "", false},
      {"-v: text that is no file", std::nullopt, {"-a:A", "-v:1.0 beta", "-p:p"}, true, "A", "1.0 beta", "p", "",
       "", false},
      {"unknown arguments change nothing", std::nullopt, {"-x:1", "f:here.ini", "-"}, false, "", "", "", "", "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ReadConfiguration reads the default INI on every call, so it is written or removed to match
    // the case.
    if (c.default_ini) Write(own_ini, *c.default_ini);
    else unlink(own_ini.c_str());
    // Clears the fields that the previous case's ReadConfiguration set.
    ResetWizardState();
    CommandLine = c.args;
    EXPECT_EQ(ReadConfiguration(), c.complete);
    EXPECT_EQ(IniRec.AppName, c.app);
    EXPECT_EQ(IniRec.Version, c.version);
    EXPECT_EQ(IniRec.PadFile, c.pad);
    EXPECT_EQ(IniRec.Remarks, c.remarks);
    EXPECT_EQ(IniRec.VersionDisplay, c.display);
    EXPECT_EQ(IniRec.Silent, c.silent);
  }
  // These files lie beside the test executable, where later tests in the same program would
  // otherwise find them.
  unlink(own_ini.c_str());
  unlink((exe_dir + beside).c_str());
  unlink((exe_dir + beside_exe).c_str());
  EXPECT_NE(OwnPadUrl().find("/verilo/verilo.xml"), std::string::npos);
}

// The run's temporary folder is a new one each time, open to this user only, and in
// $XDG_RUNTIME_DIR only when that is this user's own private folder; else under
// $TMPDIR. A later call (a new run) removes the earlier folder.
TEST(GetTempFolder, IsANewPrivateFolderInAPlaceOnlyTheUserControls) {
  std::string base = std::string(TEST_BINARY_DIR) + "/test-output/" + Unique("tempfolder");
  std::string tmp = base + "/tmp", run = base + "/run", open = base + "/open", link = base + "/link",
              foreign = base + "/foreign";
  for (const std::string& d : {base, tmp, run, open, foreign}) mkdir(d.c_str(), 0700);
  // A folder that others may enter must be rejected in favour of TMPDIR.
  chmod(open.c_str(), 0755);
  // The link points to the private run folder, yet a link as XDG_RUNTIME_DIR is still rejected.
  ASSERT_EQ(symlink(run.c_str(), link.c_str()), 0);
  // A folder of another user (only root can give one away).
  bool foreign_made = geteuid() == 0 && chown(foreign.c_str(), 65534, 65534) == 0;
  // The fallback parent for every rejected XDG_RUNTIME_DIR.
  setenv("TMPDIR", tmp.c_str(), 1);

  struct Case {
    const char* name;
    std::optional<std::string> runtime;  // XDG_RUNTIME_DIR
    std::string parent;
  } cases[] = {
      {"no XDG_RUNTIME_DIR", std::nullopt, tmp},
      {"a private XDG_RUNTIME_DIR", run, run},
      {"an XDG_RUNTIME_DIR that others may enter", open, tmp},
      {"an XDG_RUNTIME_DIR that is a link", link, tmp},
      {"a relative XDG_RUNTIME_DIR", std::string("run"), tmp},
      {"an XDG_RUNTIME_DIR of another user", foreign, tmp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without root the folder could not be given away, so that case would test nothing.
    if (c.runtime == foreign && !foreign_made) continue;
    if (c.runtime) setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    std::string first = GetTempFolder();
    // The returned path ends in "/". It is stripped first so that ExtractFilePath and
    // ExtractFileName split off the last folder.
    EXPECT_EQ(platform::ExtractFilePath(first.substr(0, first.size() - 1)), c.parent + "/");
    std::string name = platform::ExtractFileName(first.substr(0, first.size() - 1));
    EXPECT_EQ(name.rfind("verilo-", 0), 0u);
    // "verilo-" is 7 characters, which leaves 6 characters of suffix.
    EXPECT_EQ(name.size(), 13u);
    struct stat st;
    // lstat rather than stat, so a link standing in place of the folder would fail S_ISDIR.
    ASSERT_EQ(lstat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the setuid, setgid and sticky bits as well, so exactly 0700 is required.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());

    // A second call stands for a new run: it returns a new folder and removes the first.
    std::string second = GetTempFolder();
    EXPECT_NE(second, first);
    EXPECT_FALSE(platform::DirectoryExists(first));
    EXPECT_TRUE(platform::DirectoryExists(second));
    RemoveTempFolder();
    EXPECT_FALSE(platform::DirectoryExists(second));
  }
  // TMPDIR stays set to this test's folder after the test.
  unsetenv("XDG_RUNTIME_DIR");
  if (foreign_made) rmdir(foreign.c_str());
}

// Removal takes everything in the folder, links among it, but follows no link out of
// it; a link in place of a folder to remove is left alone.
TEST(GetTempFolder, RemovalFollowsNoLink) {
  std::string base = std::string(TEST_BINARY_DIR) + "/test-output/" + Unique("tempremoval");
  std::string outside = base + "/outside";
  mkdir(base.c_str(), 0700);
  mkdir(outside.c_str(), 0700);
  Write(outside + "/keep.txt", "keep");
  // With XDG_RUNTIME_DIR unset the folder is made directly under base, beside outside.
  setenv("TMPDIR", base.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");

  std::string dir = GetTempFolder();
  Write(dir + "verilo.xml", "<pad/>");
  ASSERT_EQ(mkdir((dir + "sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "sub/deeper").c_str(), 0700), 0);
  Write(dir + "sub/deeper/update.exe", "u");
  // A link to a folder at the top level and a link to a file two levels down; removal must delete
  // the links and not what they point to.
  ASSERT_EQ(symlink(outside.c_str(), (dir + "folder-link").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (dir + "sub/file-link").c_str()), 0);
  RemoveTempFolder();
  EXPECT_FALSE(platform::DirectoryExists(dir));
  struct stat st;
  // lstat also fails on a dangling link, so nothing of any kind is left at the path.
  EXPECT_NE(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(platform::ReadWholeFile(outside + "/keep.txt"), "keep");

  std::string link = base + "/link-to-outside";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  // Asked to remove a link, RemoveFolderTree returns false and leaves both the link and its
  // target.
  EXPECT_FALSE(platform::RemoveFolderTree(link));
  EXPECT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_EQ(platform::ReadWholeFile(outside + "/keep.txt"), "keep");
}

}  // namespace
}  // namespace verilo
