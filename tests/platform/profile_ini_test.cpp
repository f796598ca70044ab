/*
 * Tests of the INI helpers: ReadProfileString looks a key up by section, WriteProfileString edits
 * or adds one line and keeps the rest of the file, and ProfileInteger parses decimal or hex text
 * into an int32. Reads return nullopt for anything absent, and writes that cannot be made throw
 * ProfileWriteError and leave the file unchanged.
 */
#include "platform/profile_ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

using namespace platform;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Each line exercises a rule: names are matched without regard to case and with blanks trimmed ("[
// SETTINGS ]"), values are trimmed unless wrapped in matching quotes, the first of two keys that
// differ only in case wins, and a key before any section or a line without '=' is never found.
const char kSample[] =
    "; comment line\n"
    "top=outside any section\n"
    "[Settings]\n"
    "  Plain  =  value with blanks  \n"
    "Quoted=\"  kept inside  \"\n"
    "Single='x'\n"
    "Mismatched=\"x'\n"
    "Empty=\n"
    "Dup=first\n"
    "dup=second\n"
    "Eq=a=b\r\n"
    "NoEquals\n"
    "\n"
    "[other]\n"
    "Plain=other section\n"
    "[ SETTINGS ]\n"
    "Late=second section\n";

TEST(ProfileIni, ReadsWithProfileStringRules) {
  TempDir dir;
  std::string ini = dir / "a.ini";
  WriteFile(ini, kSample);
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> want;
  } cases[] = {
      {"settings", "plain", "value with blanks"},
      {"Settings", "Quoted", "  kept inside  "},
      {"Settings", "Single", "x"},
      {"Settings", "Mismatched", "\"x'"},
      {"Settings", "Empty", ""},
      {"Settings", "DUP", "first"},
      {"Settings", "Eq", "a=b"},
      {"Settings", "NoEquals", std::nullopt},
      {"Settings", "Missing", std::nullopt},
      {"Settings", "top", std::nullopt},
      {"other", "Plain", "other section"},
      {"settings", "Late", "second section"},
      {"nosuch", "Plain", std::nullopt},
  };
  // "Empty=" yields an empty string while a missing key yields nullopt, and "Late" shows that a
  // second section of the same name is searched too.
  for (const Case& c : cases) EXPECT_EQ(ReadProfileString(ini, c.section, c.key), c.want) << c.section << "/" << c.key;
  EXPECT_EQ(ReadProfileString(dir / "missing.ini", "Settings", "Plain"), std::nullopt);
}

TEST(ProfileIni, CutsLongValuesTo2047Characters) {
  TempDir dir;
  std::string ini = dir / "a.ini";
  WriteFile(ini, "[s]\nk=\"" + std::string(3000, 'v') + "\"\n");
  // The 3000 v's inside quotes come back as 2047 characters; only the length is checked.
  EXPECT_EQ(ReadProfileString(ini, "s", "k")->size(), 2047u);
}

TEST(ProfileIni, WriteReplacesInPlaceAppendsToSectionAndKeepsOtherLines) {
  TempDir dir;
  std::string ini = dir / "a.ini";
  WriteFile(ini, "; keep me\n[A]\nx=1\r\n\n[B]\ny=2\n");
  WriteProfileString(ini, "a", "X", "10");  // in place, keeps the line's CR
  WriteProfileString(ini, "A", "z", "3");   // end of section A, before the blank line
  WriteProfileString(ini, "C", "w", "4");   // new section at the end
  // Traced: x=1 became X=10 and kept its CR, z=3 landed after the last key of A ahead of the blank
  // line, and C was added at the end after a blank separator line.
  EXPECT_EQ(ReadFile(ini), "; keep me\n[A]\nX=10\r\nz=3\n\n[B]\ny=2\n\n[C]\nw=4\n");
  EXPECT_EQ(ReadProfileString(ini, "A", "x"), "10");
}

TEST(ProfileIni, WriteCreatesMissingFileAndFailsLoudly) {
  TempDir dir;
  std::string ini = dir / "new.ini";
  WriteProfileString(ini, "s", "k", "v");
  EXPECT_EQ(ReadFile(ini), "[s]\nk=v\n");

  chmod(ini.c_str(), 0444);  // read-only, refused even for root
  try {
    WriteProfileString(ini, "s", "k", "changed");
    FAIL() << "write to a read-only file succeeded";
  } catch (const ProfileWriteError& e) {
    EXPECT_STREQ(e.what(), ("Unable to write to " + ini).c_str());
  }
  // The refused write left the earlier value in place.
  EXPECT_EQ(ReadProfileString(ini, "s", "k"), "v");
  // A missing folder is not created; the write throws instead.
  EXPECT_THROW(WriteProfileString(dir / "no/such/dir.ini", "s", "k", "v"), ProfileWriteError);
}

// A settings file kept elsewhere behind a link stays linked: writes reach the target.
TEST(ProfileIni, WritesGoThroughALinkToItsTarget) {
  TempDir dir;
  mkdir((dir / "etc").c_str(), 0755);
  WriteFile(dir / "etc/trawlex.ini", "[settings]\nDebug=0\n");
  ASSERT_EQ(symlink((dir / "etc/trawlex.ini").c_str(), (dir / "trawlex.ini").c_str()), 0);
  WriteProfileString(dir / "trawlex.ini", "settings", "Debug", "1");
  struct stat st;
  ASSERT_EQ(lstat((dir / "trawlex.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The link itself is still in place and only its target changed.
  EXPECT_EQ(ReadFile(dir / "etc/trawlex.ini"), "[settings]\nDebug=1\n");
}

TEST(ProfileIni, IntegersInDecimalAndHex) {
  struct Case {
    const char* text;
    std::optional<int32_t> want;
  } cases[] = {
      {"0", 0},           {"42", 42},         {"-7", -7},          {"+5", 5},
      {"0x1F", 31},       {"0X1f", 31},       {"0xFFFFFFFF", -1},  {"2147483647", 2147483647},
      {"2147483648", {}}, {"0x", {}},         {"0x123456789", {}}, {"0x00000000001", 1}, {"yes", {}},
      {"12abc", {}},      {"", {}},           {"1.5", {}},         {"+-5", {}},
  };
  // Hex text is taken as 32 bits, so 0xFFFFFFFF reads as -1, while decimal above 2147483647 is
  // refused; hex with more than eight significant digits is refused but leading zeros are not
  // counted, and trailing text, a bare 0x, an empty string or two signs all give nullopt.
  for (const Case& c : cases) EXPECT_EQ(ProfileInteger(c.text), c.want) << c.text;
}

}  // namespace
