// The window on a desktop as a user has it: an X server (Xvfb) with a real window
// manager (openbox). The real trawlex program, restarted, keeps its place on the
// screen. Skipped where the X tools are missing (scripts/setup.sh installs them).
#include <gtest/gtest.h>

#include "tests/host/trawlex_program.h"
#include "tests/ui/x_session.h"

using namespace trawlex_program;
using x_session::Rect;

namespace {

class DesktopProgram : public TrawlexProgram {
 protected:
  void SetUp() override {
    TrawlexProgram::SetUp();
    std::string missing = x_session::Missing(x_session::XSession::Tools());
    if (!missing.empty()) GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(x.Start(root.path())) << ReadFile(root / "xvfb.log") << ReadFile(root / "openbox.log");
  }
  void TearDown() override {
    TrawlexProgram::TearDown();  // trawlex first, while its display is still there
    x.Stop();
  }

  // Starts trawlex in desktop mode with extra environment; returns once the window
  // manager has framed its window, with the frame.
  Rect StartFramed(const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {"DISPLAY=" + x.display, "QT_QPA_PLATFORM=xcb"};
    all.insert(all.end(), env.begin(), env.end());
    pid = Launch(prog, all);
    Rect frame;
    bool framed = x_session::WaitUntil(
        [&] {
          std::vector<std::string> ids = x.Search("--onlyvisible --name '^Trawlex \\(Debug mode\\)$'");
          if (ids.empty()) return false;
          window = ids.front();
          return x.Frame(window, &frame);
        },
        30);
    EXPECT_TRUE(framed) << Debug();
    return frame;
  }
  // Ends trawlex as a logout would (SIGTERM runs the exit sequence).
  void Exit() {
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(30), 0);
  }
  void StoreFrameAt(int left, int top) {
    WriteIni("[form]\nFormTop=" + std::to_string(top) + "\nFormLeft=" + std::to_string(left) + "\n");
  }
  // A key of the form section as trawlex.ini holds it.
  std::string Stored(const std::string& key) {
    std::string ini = ReadFile(prog + "trawlex.ini");
    std::size_t form = ini.find("[form]");
    std::size_t at = form == std::string::npos ? form : ini.find("\n" + key + "=", form);
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    return ini.substr(at, ini.find('\n', at) - at);
  }
  std::string StoredPlace() { return Stored("FormLeft") + "," + Stored("FormTop"); }

  x_session::XSession x;
  std::string window;
};

TEST_F(DesktopProgram, RestartsLeaveTheFrameWhereItWas) {
  // First start, nothing stored: the frame at the corner, the title bar on screen.
  WriteIni("");
  Rect frame = StartFramed();
  EXPECT_EQ(frame.x, 0);
  EXPECT_EQ(frame.y, 0);
  EXPECT_GT(x.Client(window).y, 0) << "the title bar is above the screen";
  Exit();
  EXPECT_EQ(StoredPlace(), "0,0");

  StoreFrameAt(200, 100);
  for (int start = 1; start <= 3; ++start) {
    frame = StartFramed();
    EXPECT_EQ(frame.x, 200) << "start " << start;
    EXPECT_EQ(frame.y, 100) << "start " << start;
    Exit();
    EXPECT_EQ(StoredPlace(), "200,100") << "start " << start;
  }
}

TEST_F(DesktopProgram, AStoredPlaceWithTheTitleBarOffScreenIsBroughtBack) {
  struct Case {
    int left, top;
  } cases[] = {{-1, -20}, {-700, 300}, {5000, 3000}, {600, 1010}};
  for (const Case& c : cases) {
    StoreFrameAt(c.left, c.top);
    Rect frame = StartFramed();
    Rect client = x.Client(window);
    // The whole title bar on the 1280 x 1024 screen, and its close box too.
    EXPECT_GE(frame.y, 0) << c.left << "," << c.top;
    EXPECT_LE(client.y, 1024) << c.left << "," << c.top;
    EXPECT_GE(frame.x, 0) << c.left << "," << c.top;
    EXPECT_LE(frame.right(), 1280 + 2) << c.left << "," << c.top;
    Exit();
  }
  // A place with the title bar on screen stays as it is, even partly off the screen.
  StoreFrameAt(1000, 700);
  Rect frame = StartFramed();
  EXPECT_EQ(frame.x, 1000);
  EXPECT_EQ(frame.y, 700);
}

}  // namespace
