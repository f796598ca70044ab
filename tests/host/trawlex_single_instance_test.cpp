// One trawlex window per user: the real program in desktop mode (offscreen), started
// twice, and started again after the first was killed.
#include "tests/host/trawlex_program.h"

using namespace trawlex_program;

namespace {

const std::vector<std::string> kDesktop = {"QT_QPA_PLATFORM=offscreen"};

class TrawlexSingleInstance : public TrawlexProgram {
 protected:
  // Desktop mode; started once its monitor runs.
  void StartDesktop() {
    fs::remove(prog + "debug.log");
    pid = Launch(prog, kDesktop);
    ASSERT_TRUE(MonitorStarted(20));
  }
};

TEST_F(TrawlexSingleInstance, ASecondStartEndsAndTheFirstGoesOn) {
  WriteIni("SpamAction=3\n" + TrivialClassifier());
  StartDesktop();
  pid_t second = Launch(prog, kDesktop);
  int status = -1;
  ASSERT_TRUE(EndsWithin(second, 20, &status)) << "the second trawlex kept running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The first one still filters.
  WriteFile(spool + "a.msg", "Subject: a\n\nbody\n");
  EXPECT_TRUE(WaitFor([&] { return LogHas(1); }, 20));
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
}

TEST_F(TrawlexSingleInstance, AKilledFirstLeavesNothingThatBlocksTheNext) {
  WriteIni("SpamAction=3\n" + TrivialClassifier());
  StartDesktop();
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  StartDesktop();  // its lock and socket are stale now
  int status = -1;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the next start ended";
  EXPECT_EQ(Stop(), 0);
}

// Another user may make any name in the shared temporary folder in advance, the
// fixed names of this user's folders included: that neither stops trawlex nor turns
// its single-instance guard off.
TEST_F(TrawlexSingleInstance, NamesAnotherUserMadeInTmpNeitherStopItNorSplitIt) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  chmod(root.path().c_str(), 0755);
  chmod((root / "tmp").c_str(), 01777);  // shared, as /tmp is
  const std::string uid = std::to_string(geteuid());
  pid_t other = fork();
  if (other == 0) {
    if (setresgid(23403, 23403, 23403) != 0 || setresuid(23403, 23403, 23403) != 0) _exit(2);
    for (const char* name : {"trawlex-", "only-one-"}) mkdir((root / "tmp/" + name + uid).c_str(), 0777);
    _exit(0);
  }
  int status = -1;
  waitpid(other, &status, 0);
  ASSERT_EQ(status, 0);
  WriteIni("SpamAction=3\n" + TrivialClassifier());
  StartDesktop();
  pid_t second = Launch(prog, kDesktop);
  ASSERT_TRUE(EndsWithin(second, 20, &status)) << "the guard let a second trawlex run";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  WriteFile(spool + "a.msg", "Subject: a\n\nbody\n");
  EXPECT_TRUE(WaitFor([&] { return LogHas(1); }, 20));
  EXPECT_EQ(Stop(), 0);
  // The run's own folder is gone again; the other user's names are left alone.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root / "tmp"))
    if (e.path().filename().string().rfind("trawlex-", 0) == 0) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"trawlex-" + uid});
  EXPECT_TRUE(Exists(root / ("tmp/only-one-" + uid)));
}

}  // namespace
