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

}  // namespace
