/*
 * Tests of the process helpers, each running /bin/sh children: ShellQuote has to turn any text
 * into one shell word that is never run, RunAndWait returns a child's exit status and calls the
 * caller's callback while it waits, RunLimited has to end what a command leaves in the background,
 * and CommandInterpreter reads COMSPEC. Results are checked through files the children write and
 * through /proc.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

using namespace platform;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// Each text goes through printf %s into a file and must come back byte for byte, the empty string
// included; the two command-substitution entries would create "pwned" in the folder if the quoting
// let them run.
TEST(Process, ShellQuotingKeepsHostileTextInert) {
  TempDir dir;
  const std::string hostile[] = {
      "plain", "with blanks", "it's", "\"double\"", "$(touch " + dir.path() + "pwned)",
      "`touch " + dir.path() + "pwned`", "new\nline", "back\\slash", "semi;colon&amp|pipe", "",
  };
  for (const std::string& text : hostile) {
    std::string out = dir / "out";
    int rc = RunAndWait({"/bin/sh", "-c", "printf %s " + ShellQuote(text) + " > " + ShellQuote(out)}, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(out), text);
  }
  EXPECT_FALSE(Exists(dir / "pwned"));
}

TEST(Process, ExitStatusAndEventsWhileWaiting) {
  EXPECT_EQ(RunAndWait({"/bin/sh", "-c", "exit 0"}, nullptr), 0);
  EXPECT_EQ(RunAndWait({"/bin/sh", "-c", "exit 64"}, nullptr), 64);
  // The shell kills itself with signal 9, and the status comes back as 128 plus the signal number
  // rather than as an ordinary exit code.
  EXPECT_EQ(RunAndWait({"/bin/sh", "-c", "kill -9 $$"}, nullptr), 128 + 9);
  int served = 0;
  // The callback is counted over a 0.3-second sleep; more than three calls shows it is called
  // again and again while the child runs, not once.
  EXPECT_EQ(RunAndWait({"/bin/sh", "-c", "sleep 0.3"}, [&] { ++served; }), 0);
  EXPECT_GT(served, 3);  // the caller's events were served while the child ran
  try {
    RunAndWait({"/nonexistent/program"}, nullptr);
    FAIL() << "started a missing program";
  } catch (const SystemError& e) {
    EXPECT_EQ(e.code(), ENOENT);
    // rfind from position 0 checks only that the message starts with this fixed text carrying the
    // errno.
    EXPECT_EQ(std::string(e.what()).rfind("System Error.  Code: 2.\r\n", 0), 0u) << e.what();
  }
}

// A command that leaves a child in the background (holding the scan's output open)
// does not outlive its run: the whole process group ends with it.
TEST(Process, WhatACommandLeftRunningEndsWithIt) {
  TempDir dir;
  const std::string pid_file = dir / "pid";
  RunOutcome run = RunLimited({"/bin/sh", "-c", "sleep 30 & echo $! > '" + pid_file + "'"}, nullptr, {});
  EXPECT_EQ(run.code, 0);
  pid_t child = std::atoi(ReadFile(pid_file).c_str());
  ASSERT_GT(child, 0);
  // Gone, or at most a zombie that nobody reaped yet.
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    std::string stat = ReadFile("/proc/" + std::to_string(child) + "/stat");
    // In /proc/<pid>/stat the state letter follows ") ", so ") Z " marks a zombie and an empty
    // read means the process is gone; the loop gives it 100 tries of 10 ms.
    ended = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!ended) usleep(10000);
  }
  EXPECT_TRUE(ended) << "the background child still runs";
}

TEST(Process, InterpreterComesFromComspec) {
  unsetenv("COMSPEC");
  EXPECT_EQ(CommandInterpreter(), "/bin/sh");
  setenv("COMSPEC", "/bin/dash", 1);
  EXPECT_EQ(CommandInterpreter(), "/bin/dash");
  // COMSPEC is cleared again so later tests see the default interpreter.
  unsetenv("COMSPEC");
}

}  // namespace
