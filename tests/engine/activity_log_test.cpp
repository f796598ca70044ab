/*
 * Tests the activity log on the EngineTest fixture, whose IniRec settings and files each test
 * changes directly. The tests check the tab-separated log line with CRLF, escaping of control
 * characters in the log and debug files, the midnight form of TimeStamp, and trimming of the
 * recent list. They also check that log file problems stay silent, that a record cut short does
 * not swallow the next one, and that debug lines follow the switch fixed by FixDebugSwitch.
 */
#include "engine/activity_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <regex>

#include "engine_fixture.h"

using namespace trawlex;
using testing_support::EngineTest;
using testing_support::Exists;
using testing_support::Lines;
using testing_support::ReadFile;

namespace {

using ActivityLogTest = EngineTest;

// The entry's Message is "/spool/" plus name; spam picks both the action text and the IsSpam flag.
ActivityEntry Entry(const std::string& name, bool spam = false) {
  return {"d", "/spool/" + name, "5.0", spam ? "Spam message ignored." : "Non spam message.", "f", "t", "s", spam};
}

// substr(7) drops the seven characters of "/spool/", so "/spool/5" gives back "5".
std::vector<std::string> Names(const std::deque<ActivityEntry>& list) {
  std::vector<std::string> names;
  for (const ActivityEntry& e : list) names.push_back(e.Message.substr(7));
  return names;
}

TEST_F(ActivityLogTest, LogFileLineHasSevenTabSeparatedFields) {
  ActivityEntry full{"12/11/26 10:00:00", "/spool/a.msg", "5.0", "Message marked as spam.", "A <a@x>", "B <b@x>",
                     "Hello", true};
  EXPECT_EQ(LogLine(full),
            "12/11/26 10:00:00\t/spool/a.msg\t5.0\tMessage marked as spam.\tA <a@x>\tB <b@x>\tHello\r\n");
  // Empty fields still give seven fields: six tabs, then CRLF.
  EXPECT_EQ(LogLine(ActivityEntry{"d", "m", "", "", "", "", "", false}), "d\tm\t\t\t\t\t\r\n");

  LogActivity(full);
  LogActivity(Entry("b.msg"));
  EXPECT_EQ(ReadFile(IniRec.LogFile), LogLine(full) + LogLine(Entry("b.msg")));
}

TEST_F(ActivityLogTest, ControlCharactersInAFieldAreEscapedSoEachRecordIsOneLine) {
  ActivityEntry hostile{"d", "/spool/a\tb\nc\rd\\e\x01.msg", "1", "Non spam message.", "x\ty", "", "s\x7f", false};
  std::string line = LogLine(hostile);
  // Tab, LF and CR become \t, \n and \r, and a backslash is doubled. Other control bytes become \x
  // with two upper-case hex digits, so 0x7F gives \x7F.
  EXPECT_EQ(line, "d\t/spool/a\\tb\\nc\\rd\\\\e\\x01.msg\t1\tNon spam message.\tx\\ty\t\ts\\x7F\r\n");
  std::string body = line.substr(0, line.size() - 2);
  EXPECT_EQ(std::count(body.begin(), body.end(), '\t'), 6);
  EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos);

  IniRec.Debug = true;
  // The debug switch is read only by FixDebugSwitch, so Debug has to be set before this call.
  FixDebugSwitch();
  WriteDebugLine(" File monitor: a\nb.msg");
  EXPECT_EQ(Lines(ReadFile(DebugLogFile)).size(), 1u);
  EXPECT_NE(ReadFile(DebugLogFile).find(" File monitor: a\\nb.msg\r\n"), std::string::npos);
}

TEST_F(ActivityLogTest, TimeStampDropsTheTimeOnlyInTheFirstSecondAfterMidnight) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::setlocale(LC_TIME, "C");
  // tm_mon counts from 0 and tm_year from 1900, so the stamp shows tm_mon + 1 and the last two
  // digits of 1900 + tm_year. TZ is UTC, so timegm's value matches the local time TimeStamp
  // formats.
  std::tm tm{};
  tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 11;
  std::time_t midnight = timegm(&tm);
  EXPECT_EQ(TimeStamp(midnight), "12/11/26");
  EXPECT_EQ(TimeStamp(midnight + 1), "12/11/26 00:00:01");
  EXPECT_EQ(TimeStamp(midnight + 13 * 3600 + 5 * 60 + 9), "12/11/26 13:05:09");
  unsetenv("TZ");
  tzset();
}

TEST_F(ActivityLogTest, RecentListKeepsNewestFirstAndTrimsOnInsert) {
  IniRec.MaxRecentLogItems = 3;
  // Only entry "4" is spam; newest-first order puts it at index 1 behind "5".
  for (const char* n : {"1", "2", "3", "4", "5"}) LogActivity(Entry(n, n[0] == '4'));
  EXPECT_EQ(Names(RecentActivity()), (std::vector<std::string>{"5", "4", "3"}));
  EXPECT_TRUE(RecentActivity()[1].IsSpam);  // the flag the window colours red
  EXPECT_EQ(Names(display.activity), Names(RecentActivity()));

  ClearRecentActivity();
  IniRec.MaxRecentLogItems = 100;
  // 100 entries fill the list exactly. After the limit drops to 10, the next entry trims it to
  // "new" plus 99 down to 91, which is 10 items.
  for (int i = 0; i < 100; ++i) LogActivity(Entry(std::to_string(i)));
  IniRec.MaxRecentLogItems = 10;
  EXPECT_EQ(RecentActivity().size(), 100u);  // a lowered limit waits for the next entry
  LogActivity(Entry("new"));
  ASSERT_EQ(RecentActivity().size(), 10u);
  EXPECT_EQ(Names(RecentActivity()).front(), "new");
  EXPECT_EQ(Names(RecentActivity()).back(), "91");

  IniRec.MaxRecentLogItems = 0;
  LogActivity(Entry("none"));
  EXPECT_TRUE(RecentActivity().empty());
}

// With logging off, or with the log's folder missing, no file appears, but both entries still
// reach the recent list.
TEST_F(ActivityLogTest, LogFileProblemsAreSilentAndTheListStillFills) {
  IniRec.DoLogging = false;
  LogActivity(Entry("a"));
  EXPECT_FALSE(Exists(IniRec.LogFile));
  IniRec.DoLogging = true;
  IniRec.LogFile = dir / "no/such/folder/trawlex.log";
  LogActivity(Entry("b"));
  EXPECT_FALSE(Exists(IniRec.LogFile));
  EXPECT_EQ(Names(RecentActivity()), (std::vector<std::string>{"b", "a"}));
}

// A record cut short by a full disk is not glued to the next one.
TEST_F(ActivityLogTest, ARecordCutShortLeavesTheNextOnALineOfItsOwn) {
  // The first record takes 7 bytes, so the limit of 11 lets in only "seco". The next append starts
  // on a fresh line, and a whole record gets no extra line break.
  const std::string log = dir / "cut.log";
  AppendToFile(log, "first\r\n");
  {
    testing_support::FileSizeLimit full(7 + 4);
    AppendToFile(log, "second\r\n");
  }
  AppendToFile(log, "third\r\n");
  AppendToFile(log, "fourth\r\n");
  EXPECT_EQ(ReadFile(log), "first\r\nseco\r\nthird\r\nfourth\r\n");
}

// With Debug off when FixDebugSwitch runs, WriteDebugLine creates no debug.log.
TEST_F(ActivityLogTest, DebugLinesOnlyWhenDebugWasSetAtStart) {
  IniRec.Debug = false;
  FixDebugSwitch();
  WriteDebugLine(" Place in queue: x");
  EXPECT_FALSE(Exists(ProgramDir + "debug.log"));

  IniRec.Debug = true;
  FixDebugSwitch();
  EXPECT_EQ(DebugLogFile, ProgramDir + "debug.log");
  std::setlocale(LC_TIME, "C");
  WriteDebugLine(" << Start monitor >>");
  WriteDebugLine(" Place in queue: /spool/a.msg");
  std::string log = ReadFile(DebugLogFile);
  // The time part is optional because a stamp made in the first second after midnight has none.
  // Each line ends in \r, as the split is at \n only.
  std::regex line(R"(\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)? (<< Start monitor >>|Place in queue: /spool/a\.msg)\r)");
  auto lines = Lines(log);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

}  // namespace
