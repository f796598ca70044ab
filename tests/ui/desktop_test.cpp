// The window on a desktop as a user has it: an X server (Xvfb) with a real window
// manager (openbox). The real trawlex program, restarted, keeps its place on the
// screen; the window of this test program, driven by xdotool's keys and clicks,
// keeps its rules and fits a screen scaled to twice its size. Skipped where the X
// tools are missing (scripts/setup.sh installs them).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QScreen>
#include <QTableView>
#include <filesystem>

#include "tests/host/trawlex_program.h"
#include "tests/ui/window_fixture.h"
#include "tests/support/x_session.h"
#include "ui/nav_icon.h"
#include "ui/settings_pages.h"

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

// One X server with openbox for the windows of this test program, and the Qt
// application on it; made on first use. QT_SCALE_FACTOR from the environment scales
// it (CTest runs the scaled tests with 2).
class XDesktop {
 public:
  static XDesktop& Get() {
    static XDesktop desktop;
    return desktop;
  }
  x_session::XSession x;
  std::string missing;
  bool started = false;

 private:
  XDesktop() {
    missing = x_session::Missing(x_session::XSession::Tools());
    if (!missing.empty() || QApplication::instance()) return;
    started = x.Start(logs.path());
    if (!started) return;
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The single-instance guard of the window in a folder of this program's own.
    const std::string runtime = logs / "runtime";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    static int argc = 1;
    static char name[] = "ui_desktop_test";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
  }
  testing_support::TempDir logs;
};

using trawlex::ui::TMain;

class DesktopWindow : public ui_test::WindowTest {
 protected:
  void SetUp() override {
    XDesktop& desktop = XDesktop::Get();
    if (!desktop.missing.empty()) GTEST_SKIP() << desktop.missing << " is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(desktop.started) << "no X server";
    ui_test::WindowTest::SetUp();
  }
  const x_session::XSession& X() { return XDesktop::Get().x; }

  // Creates the window and waits until the window manager has framed it and it has
  // the keyboard.
  void Open(const std::string& ini) {
    Create(ini);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry() != window->geometry(); }, 10000));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  // A point of widget in the X server's pixels.
  QPoint OnScreen(QWidget* widget, QPoint at = QPoint(-1, -1)) {
    if (at.x() < 0) at = widget->rect().center();
    return widget->mapToGlobal(at) * widget->devicePixelRatio();
  }
  void ClickAt(QWidget* widget) {
    const QPoint p = OnScreen(widget);
    X().Run("xdotool mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " click 1");
    Settle();
  }
  void Keys(const std::string& keys) {
    X().Run("xdotool key --delay 20 " + keys);
    Settle();
  }
  void Type(const std::string& text) {
    X().Run("xdotool type --delay 20 " + text);
    Settle();
  }
  // Serves the events that the X server has for the window by now.
  void Settle() {
    X().Run("xdotool sleep 0");  // a round trip: what xdotool sent has arrived
    for (int i = 0; i < 5; ++i) QTest::qWait(10);
  }
  trawlex::ui::TNavIcon* Icon(const char* hint) {
    for (auto* icon : window->findChildren<trawlex::ui::TNavIcon*>())
      if (icon->toolTip() == hint) return icon;
    return nullptr;
  }
  // Settings whose folders have long names, messages with long file names in the
  // queue (monitor paused) and in the recent-activity list.
  void FillWithLongNames() {
    const std::string spool = dir / "a-spool-folder-with-a-rather-long-name/of-the-mail-server/incoming/";
    std::filesystem::create_directories(spool);
    trawlex::StopMonitor();
    for (int i = 1; i <= 4; ++i) {
      const std::string file = spool + "message-from-a-flood-" + std::to_string(4200 + i) + ".msg";
      testing_support::WriteFile(file, "x");
      trawlex::EnqueueMessage(file);
      trawlex::LogActivity({"12/12/26 21:07:2" + std::to_string(i), file, i % 2 ? "12.5" : "0.3",
                            i % 2 ? "Spam message marked." : "Non spam message.",
                            "a.sender.with.a.long.address@example.com", "postmaster@example.org",
                            "A subject line that goes on and on, longer than its column", i % 2 == 1});
    }
    window->SetStatusLine(QString::fromStdString("Processing " + spool + "message-from-a-flood-4201.msg"));
    window->SetLastResult("Scan failed: SpamAssassin gave no verdict (exit code 0); message left unchanged.");
    trawlex::IniRec.DirToMonitor = spool;
    window->SettingsPages()->ShowSettingsInControls();
  }
  // Saves the whole screen with the window on each page: Ctrl+1 to Ctrl+4; the
  // settings pages after Alt+A ("Apply settings").
  void ScreenshotEveryPage(const std::string& suffix) {
    const char* names[] = {"status", "recent", "settings", "spamassassin"};
    for (int i = 0; i < 4; ++i) {
      Keys("ctrl+" + std::to_string(i + 1));
      if (i == 2) {
        Keys("alt+a");
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->StatusLine() == "Settings have been saved and applied."; }));
        Settle();  // painted
      }
      X().Screenshot(ui_test::ScreenshotPath("desktop_" + std::string(names[i]) + "_" + suffix));
    }
  }
};

TEST_F(DesktopWindow, ABoxOutOfItsBoundsCannotBeLeftByMouseOrKeyboard) {
  Open(ValidIni());
  trawlex::ui::TSpinEdit* keep = window->SettingsPages()->RecentLog.JvSpinEdit3;
  const std::vector<QString> refusal = {"Keep maximimum: Value must be between 1 and 1000"};
  Keys("ctrl+2");
  ASSERT_EQ(window->CurrentPage(), TMain::kRecentPage);
  ClickAt(keep);
  Keys("ctrl+a");
  Type("7000");
  ASSERT_EQ(keep->text(), "7000");
  struct Attempt {
    const char* what;
    std::function<void()> run;
  } attempts[] = {
      {"icon", [&] { ClickAt(Icon("Program settings")); }},
      {"icon again", [&] { ClickAt(Icon("Program settings")); }},
      {"Ctrl+3", [&] { Keys("ctrl+3"); }},
      {"Ctrl+Tab", [&] { Keys("ctrl+Tab"); }},
      {"Tab", [&] { Keys("Tab"); }},
      {"a click on the list", [&] { ClickAt(window->ActivityView()->viewport()); }},
  };
  for (const Attempt& attempt : attempts) {
    messages.clear();
    attempt.run();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 2000)) << attempt.what;
    EXPECT_EQ(messages, refusal) << attempt.what;
    EXPECT_EQ(window->CurrentPage(), TMain::kRecentPage) << attempt.what;
    EXPECT_TRUE(keep->hasFocus()) << attempt.what;
  }
  // Corrected, the user goes where he wants.
  Keys("ctrl+a");
  Type("50");
  messages.clear();
  Keys("ctrl+3");
  EXPECT_EQ(window->CurrentPage(), TMain::kSettingsPage);
  EXPECT_TRUE(messages.empty());
}

TEST_F(DesktopWindow, PagesAndButtonsAnswerTheKeyboard) {
  Open("");
  trawlex::LogActivity({"d", "/spool/a.msg", "1", "Non spam message.", "f", "t", "s", false});
  struct Step {
    const char* keys;
    int page;
  } steps[] = {{"ctrl+2", TMain::kRecentPage},   {"ctrl+4", TMain::kSpamAssassinPage},
               {"ctrl+Tab", TMain::kStatusPage}, {"ctrl+shift+Tab", TMain::kSpamAssassinPage},
               {"ctrl+Next", TMain::kStatusPage}, {"ctrl+3", TMain::kSettingsPage},
               {"ctrl+Prior", TMain::kRecentPage}};
  for (const Step& step : steps) {
    Keys(step.keys);
    EXPECT_EQ(window->CurrentPage(), step.page) << step.keys;
  }
  // Tab reaches "Clear screen", and Enter presses it.
  QPushButton* clear = Button("&Clear screen");
  ASSERT_TRUE(clear);
  for (int i = 0; i < 30 && !clear->hasFocus(); ++i) Keys("Tab");
  ASSERT_TRUE(clear->hasFocus());
  Keys("Return");
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->Activity()->rowCount() == 1; }, 2000));
  // Tab reaches the icons too; Space presses the one with the focus.
  for (int i = 0; i < 30 && !Icon("Program settings")->hasFocus(); ++i) Keys("Tab");
  ASSERT_TRUE(Icon("Program settings")->hasFocus());
  Keys("space");
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->CurrentPage() == TMain::kSettingsPage; }, 2000));
}

TEST_F(DesktopWindow, ScreenshotsOfEveryPageWithLongNames) {
  Open(ValidIni());
  FillWithLongNames();
  ScreenshotEveryPage("1x");
}

// The desktop scaled to twice the size (QT_SCALE_FACTOR=2) on a 1280 x 1024 screen:
// the window's design size does not fit.
class DesktopAt2x : public DesktopWindow {
 protected:
  void SetUp() override {
    DesktopWindow::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (qApp->devicePixelRatio() != 2) GTEST_SKIP() << "runs with QT_SCALE_FACTOR=2 (CTest sets it)";
  }
};

TEST_F(DesktopAt2x, TheWindowFitsTheScreenAndApplyCanBeClicked) {
  Open(ValidIni());
  // The frame, title bar included, within the screen.
  Rect frame;
  ASSERT_TRUE(X().Frame(std::to_string(window->winId()), &frame));
  EXPECT_GE(frame.x, 0);
  EXPECT_GE(frame.y, 0);
  EXPECT_LE(frame.right(), 1280);
  EXPECT_LE(frame.bottom(), 1024);
  // Apply, on the Settings page, is on the screen and does its work when clicked.
  Keys("ctrl+3");
  QPushButton* apply = window->SettingsPages()->Settings.dxButton1;
  ASSERT_TRUE(apply->isVisible());
  const QPoint corner = OnScreen(apply, apply->rect().bottomRight());
  EXPECT_LT(corner.x(), 1280);
  EXPECT_LT(corner.y(), 1024);
  ClickAt(apply);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->StatusLine() == "Settings have been saved and applied."; }, 5000))
      << window->StatusLine().toStdString();
  // The artwork is drawn for the scaled screen, not enlarged.
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (!label->pixmap().isNull()) {
      EXPECT_EQ(label->pixmap().devicePixelRatio(), 2.0);
    }
  }
  for (auto* icon : window->findChildren<trawlex::ui::TNavIcon*>())
    EXPECT_EQ(icon->grab().devicePixelRatio(), 2.0);
}

TEST_F(DesktopAt2x, ScreenshotsOfEveryPageWithLongNames) {
  Open(ValidIni());
  FillWithLongNames();
  ScreenshotEveryPage("2x");
}

}  // namespace
