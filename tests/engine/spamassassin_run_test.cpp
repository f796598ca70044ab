/*
 * Tests the classifier run on one message. RunSpamAssassin copies the message to message.tmp in
 * TempDir, runs the command from SpamAssassinCommand on the copy into sa.tmp, and returns a status
 * text. It records MessageCopyPath, ResultPath, MessageChecksum and SpamAssassinExitCode as
 * globals. Scan runs it and then acts on the verdict; a failure leaves the message unchanged and
 * counts in IniRec's counters. While waiting, the run keeps serving events through the hook set by
 * SetEventHook. The fixture's Message makes message files, and UseClassifier configures the
 * classifier from given header text and a shell script.
 */
#include "engine/spamassassin_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "engine_fixture.h"
#include "platform/paths.h"

using namespace trawlex;
using testing_support::EngineTest;
using testing_support::Exists;
using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

using SpamAssassinRunTest = EngineTest;

TEST_F(SpamAssassinRunTest, ScansACopyIntoTheResultFile) {
  std::string msg = Message("a.msg", "Subject: hi\n\nbody\n");
  IniRec.Debug = true;
  // FixDebugSwitch is called after changing Debug, so the debug log is written for this run.
  FixDebugSwitch();
  EXPECT_EQ(RunSpamAssassin(msg), "ok");
  EXPECT_EQ(MessageCopyPath, trawlex::TempDir + "message.tmp");
  EXPECT_EQ(ResultPath, trawlex::TempDir + "sa.tmp");
  // The checksum is taken from the original message, not from the copy.
  EXPECT_EQ(MessageChecksum, FileCrc32(msg));
  EXPECT_EQ(ReadFile(MessageCopyPath), "Subject: hi\n\nbody\n");
  // The result file holds the classifier output: the spam headers followed by the copied text.
  EXPECT_EQ(ReadFile(ResultPath), std::string(testing_support::kSpamHeaders) + "Subject: hi\n\nbody\n");
  EXPECT_EQ(ReadFile(msg), "Subject: hi\n\nbody\n");  // the message itself is not changed
  EXPECT_EQ(SpamAssassinExitCode, 0);
  auto lines = Lines(ReadFile(DebugLogFile));
  ASSERT_EQ(lines.size(), 2u);
  // Each log line carries a trailing "\r", so the debug log ends its lines with CRLF.
  EXPECT_NE(lines[0].find(" SpamAssassin input message: " + msg + "\r"), std::string::npos);
  EXPECT_NE(lines[1].find(" SpamAssassin result: ok\r"), std::string::npos);
}

TEST_F(SpamAssassinRunTest, CommandQuotesEveryPath) {
  IniRec.ExePath = "/opt/spam assassin/bin/sa";
  IniRec.ConfigDir = "/etc/it's";
  IniRec.UserPrefs = "/p";
  // Each path is single-quoted, and an embedded quote is written as '\'' so the shell rejoins it.
  // Options is inserted unquoted between the executable and -c, so an empty value leaves two
  // spaces.
  EXPECT_EQ(SpamAssassinCommand(), "'/opt/spam assassin/bin/sa' -L -c '/etc/it'\\''s' -p '/p'");
  IniRec.Options = "";
  EXPECT_EQ(SpamAssassinCommand(), "'/opt/spam assassin/bin/sa'  -c '/etc/it'\\''s' -p '/p'");
}

// A message is scanned only when its size is below MaxMessageSize * 1024 bytes. At 1 KB, 1023
// bytes pass and 1024 are ignored; at 0 KB even an empty file is ignored; 2097152 KB is 2147483648
// bytes. Each ignored message raises IgnoredCount by one.
TEST_F(SpamAssassinRunTest, SizeLimitIsExclusive) {
  struct Case {
    int32_t max_kb;
    std::size_t bytes;
    const char* result;
  } cases[] = {
      {1, 1024, "Message ignored due file size"},
      {1, 1023, "ok"},
      {2, 2047, "ok"},
      {0, 0, "Message ignored due file size"},
      {2097152, 10, "ok"},  // a limit whose byte count exceeds 32 bits
  };
  int ignored = 0;
  for (const Case& c : cases) {
    IniRec.MaxMessageSize = c.max_kb;
    std::string msg = Message("m.msg", std::string(c.bytes, 'x'));
    EXPECT_EQ(RunSpamAssassin(msg), c.result) << c.max_kb << " KB, " << c.bytes << " bytes";
    if (std::string(c.result) != "ok") ++ignored;
  }
  EXPECT_EQ(IniRec.IgnoredCount, ignored);
}

TEST_F(SpamAssassinRunTest, MissingMessageIsSkipped) {
  // A missing message counts as skipped, and no result file is made.
  EXPECT_EQ(RunSpamAssassin(spool + "gone.msg"), "No SpamAssassin input file found.");
  EXPECT_EQ(IniRec.SkippedCount, 1);
  EXPECT_FALSE(Exists(trawlex::TempDir + "sa.tmp"));
}

TEST_F(SpamAssassinRunTest, HostileFileNameIsScannedAndRunsNothing) {
  // Commands in the name would run in the current folder: the test's own.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // The name holds a space, both quote kinds, $( ), backticks and a newline; none of it may reach
  // the shell as code.
  std::string msg = Message("a b\"c'd$(touch pwned)`touch pwned2`\ne.msg", "Subject: odd\n\nbody\n");
  IniRec.SpamAction = saMark;
  EXPECT_EQ(Scan(msg), "Message marked as spam.");
  EXPECT_EQ(ReadFile(msg), std::string(testing_support::kSpamHeaders) + "Subject: odd\n\nbody\n");
  EXPECT_FALSE(Exists(dir / "pwned"));
  EXPECT_FALSE(Exists(dir / "pwned2"));
  // No leftover file is made next to the message.
  EXPECT_FALSE(Exists(msg + ".sa"));
}

TEST_F(SpamAssassinRunTest, PlantedLinksAreReplacedOrRefused) {
  std::string victim = dir / "victim";
  WriteFile(victim, "precious");
  std::string msg = Message("a.msg");
  // A link where the result file goes is replaced, not written through.
  ASSERT_EQ(symlink(victim.c_str(), (trawlex::TempDir + "sa.tmp").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (trawlex::TempDir + "message.tmp").c_str()), 0);
  EXPECT_EQ(RunSpamAssassin(msg), "ok");
  // The victim is untouched, and the result path now holds a regular file rather than the link.
  EXPECT_EQ(ReadFile(victim), "precious");
  struct stat st;
  ASSERT_EQ(lstat(ResultPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A link in place of the temporary folder itself is refused.
  std::string real = dir / "elsewhere/";
  mkdir(real.c_str(), 0700);
  std::filesystem::remove_all(dir / "tmp");
  // The temporary folder is now a symlink; the run throws before writing, so nothing lands in the
  // link's target.
  ASSERT_EQ(symlink(real.c_str(), (dir / "tmp").c_str()), 0);
  EXPECT_THROW(RunSpamAssassin(msg), platform::UnsafeFolderError);
  EXPECT_FALSE(Exists(real + "sa.tmp"));
}

// Each case ends without a verdict. A missing executable gives exit code 127, and a usage error
// gives its own 64. An exit of 0 with no output is still no verdict, and a crash by SIGSEGV is
// reported as 128 + 11 = 139. In each case the message stays unchanged, SkippedCount becomes 1,
// and the newest activity entry repeats the returned text.
TEST_F(SpamAssassinRunTest, MissingOrFailingClassifierGivesNoVerdict) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    int exit_code;
  } cases[] = {
      {"missing executable", [&] { IniRec.ExePath = dir / "no/spamassassin"; }, 127},
      {"usage error", [&] { UseClassifier("", "echo 'Unknown option: a' >&2; exit 64\n"); }, 64},
      {"writes nothing", [&] { UseClassifier("", "cat >/dev/null; exit 0\n"); }, 0},
      {"crashes", [&] { UseClassifier("", "kill -SEGV $$\n"); }, 139},
  };
  for (const Case& c : cases) {
    c.setup();
    // Counters are reset for each case, so every check sees only this scan.
    IniRec.SkippedCount = IniRec.NonSpamCount = IniRec.SpamCount = 0;
    std::string msg = Message("a.msg", "Subject: x\n\nbody\n");
    std::string want = "Scan failed: SpamAssassin gave no verdict (exit code " + std::to_string(c.exit_code) +
                       "); message left unchanged.";
    EXPECT_EQ(Scan(msg), want) << c.name;
    EXPECT_EQ(ReadFile(msg), "Subject: x\n\nbody\n") << c.name;
    EXPECT_EQ(IniRec.SkippedCount, 1) << c.name;
    EXPECT_EQ(IniRec.NonSpamCount + IniRec.SpamCount, 0) << c.name;
    ASSERT_FALSE(RecentActivity().empty());
    EXPECT_EQ(RecentActivity().front().Action, want);
  }
}

// A child keeps the message open and appends to it after 700 ms. The run must wait for the file to
// settle while still serving events, so it takes at least 600 ms and calls the hook more than five
// times.
TEST_F(SpamAssassinRunTest, WaitsForAFileThatIsStillBeingWritten) {
  std::string msg = Message("busy.msg", "Subject: partial\n");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open(msg.c_str(), O_WRONLY | O_APPEND);
    (void)!write(ready[1], "x", 1);
    usleep(700 * 1000);
    (void)!write(fd, "\nbody\n", 6);
    close(fd);
    _exit(0);
  }
  char c;
  // Blocks until the child has opened the file, so the scan starts while the writer is still
  // active.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  int served = 0;
  SetEventHook([&] { ++served; });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunSpamAssassin(msg), "ok");
  auto waited = std::chrono::steady_clock::now() - start;
  waitpid(writer, nullptr, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(600));
  EXPECT_GT(served, 5);  // events kept flowing while waiting
  // The scan saw the finished file.
  EXPECT_EQ(ReadFile(MessageCopyPath), "Subject: partial\n\nbody\n");
}

TEST_F(SpamAssassinRunTest, MissingInterpreterIsRaised) {
  // With COMSPEC pointing at a missing file, the run raises EngineError naming cmd.exe.
  setenv("COMSPEC", (dir / "no/cmd.exe").c_str(), 1);
  try {
    RunSpamAssassin(Message("a.msg"));
    FAIL() << "ran without an interpreter";
  } catch (const EngineError& e) {
    EXPECT_STREQ(e.what(), "Unable to find application cmd.exe");
  }
  unsetenv("COMSPEC");
}

TEST_F(SpamAssassinRunTest, FailedCopyStopsBeforeTheScan) {
  std::string msg = Message("a.msg");
  // A folder in the way of the copy's name makes the copy fail.
  mkdir((trawlex::TempDir + "message.tmp").c_str(), 0700);
  WriteFile(trawlex::TempDir + "message.tmp/x", "");
  IniRec.Debug = true;
  FixDebugSwitch();
  // The copy fails, so the classifier never runs: the original stays, no result file exists, no
  // result line is logged, and neither counter rises.
  EXPECT_EQ(RunSpamAssassin(msg), "Copy of the original message failed");
  EXPECT_TRUE(Exists(msg));
  EXPECT_FALSE(Exists(ResultPath));
  std::string log = ReadFile(DebugLogFile);
  EXPECT_EQ(log.find(" SpamAssassin result: "), std::string::npos);
  EXPECT_EQ(IniRec.SkippedCount + IniRec.IgnoredCount, 0);
}

// False once pid has ended (a zombie counts as ended).
bool Alive(pid_t pid) {
  // The state letter follows ") " after the command name; rfind finds the last ')' because the
  // name itself may contain one. An unreadable file gives npos and so false.
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

TEST_F(SpamAssassinRunTest, AScanPastItsTimeLimitOrAStopKillsEverythingItStarted) {
  alarm(120);  // a scan that is never ended fails here
  std::string sleeper = dir / "sleeper";
  // The script starts a background sleep, saves its pid and waits, so ending the script alone
  // would leave the sleep running.
  UseClassifier(testing_support::kSpamHeaders, "sleep 300 & echo $! > '" + sleeper + "'; wait\n");
  IniRec.SpamAction = saMark;
  struct Case {
    const char* name;
    int32_t timeout;
    bool stop;
    std::string want;
  } cases[] = {
      {"time-out", 1, false,
       "Scan failed: SpamAssassin did not finish within 1 seconds and was stopped; message left unchanged."},
      {"stop", 0, true, "Scan stopped: Trawlex is shutting down; message left unchanged."},
  };
  for (const Case& c : cases) {
    IniRec.ScanTimeout = c.timeout;
    // Cleared before each case, since the stop case leaves it set.
    ScanStopRequested = false;
    auto start = std::chrono::steady_clock::now();
    SetEventHook([&] {
      if (c.stop && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300)) ScanStopRequested = true;
    });
    IniRec.SkippedCount = 0;
    std::string msg = Message("a.msg", "Subject: s\n\nbody\n");
    EXPECT_EQ(Scan(msg), c.want) << c.name;
    EXPECT_EQ(ReadFile(msg), "Subject: s\n\nbody\n") << c.name;
    EXPECT_EQ(IniRec.SkippedCount, 1) << c.name;
    pid_t pid = std::atoi(ReadFile(sleeper).c_str());
    ASSERT_GT(pid, 0) << c.name;
    // Gives the sleep up to 100 × 10 ms = 1 second to end after the scan returns.
    for (int i = 0; i < 100 && Alive(pid); ++i) usleep(10000);
    EXPECT_FALSE(Alive(pid)) << c.name << ": the classifier's own child lives on";
  }
  // Cancels the hang guard once both cases are done.
  alarm(0);
}

}  // namespace
