// The tray icon for real: the trawlex program in desktop mode on an X server of its
// own (Xvfb) with a tray host (trayer), driven by xdotool as a user's mouse would.
// Skipped where these tools are missing; scripts/setup.sh installs them.
#include <fcntl.h>
#include <poll.h>

#include <cstdio>
#include <sstream>

#include "tests/host/trawlex_program.h"
#include "tests/support/x_session.h"

using namespace trawlex_program;

namespace {

using x_session::End;
using x_session::OnPath;
using x_session::Spawn;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false;
  bool embedded = false;  // its parent is not the root window
};

class TrawlexTray : public TrawlexProgram {
 protected:
  void SetUp() override {
    TrawlexProgram::SetUp();
    for (const char* tool : {"Xvfb", "trayer", "xdotool", "xwininfo"})
      if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    // Xvfb picks a free display number itself and writes it to the pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, root / "xvfb.log",
                 fds[1]);
    close(fds[1]);
    ASSERT_GT(xvfb, 0);
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << ReadFile(root / "xvfb.log");
    display = ":" + number;
  }
  void TearDown() override {
    TrawlexProgram::TearDown();  // trawlex first, while its display is still there
    End(trayer);
    End(xvfb);
  }

  void StartTrayer() {
    trayer = Spawn({"trayer", "--display", display, "--edge", "top", "--align", "right", "--widthtype", "request",
                    "--height", "32", "--SetDockType", "false"},
                   root / "trayer.log");
    ASSERT_GT(trayer, 0);
  }
  // Starts trawlex in desktop mode on the display; returns once its window shows.
  void StartTrawlex() {
    fs::remove(prog + "debug.log");
    pid = Launch(prog, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(MonitorStarted(30)) << Debug();
    ASSERT_TRUE(WaitFor([&] { return !(window = MainWindow()).empty() && Window(window).mapped; }, 30));
  }
  bool Running() { return waitpid(pid, nullptr, WNOHANG) == 0; }

  // Runs an X client on the display; its standard output.
  std::string X(const std::string& command) { return x_session::XOutput(display, command); }
  std::vector<std::string> Windows(const std::string& search) {
    std::vector<std::string> ids;
    std::stringstream lines(X("xdotool search " + search));
    for (std::string id; std::getline(lines, id);) ids.push_back(id);
    return ids;
  }
  std::string MainWindow() {
    std::vector<std::string> ids = Windows("--name 'Debug mode'");
    return ids.empty() ? "" : ids.front();
  }
  Geometry Window(const std::string& id) {
    Geometry g;
    std::stringstream info(X("xwininfo -id " + id));
    std::string root_id, parent_id;
    for (std::string line; std::getline(info, line);) {
      auto value = [&](const std::string& key) { return std::atoi(line.substr(line.find(key) + key.size()).c_str()); };
      if (line.find("Absolute upper-left X:") != std::string::npos) g.x = value("X:");
      if (line.find("Absolute upper-left Y:") != std::string::npos) g.y = value("Y:");
      if (line.find("Width:") != std::string::npos) g.width = value("Width:");
      if (line.find("Height:") != std::string::npos) g.height = value("Height:");
      if (line.find("Map State: IsViewable") != std::string::npos) g.mapped = true;
    }
    std::stringstream tree(X("xwininfo -children -id " + id));
    for (std::string line; std::getline(tree, line);) {
      std::stringstream words(line);
      std::string a, b, c, w;
      words >> a >> b >> c >> w;
      if (a == "Root" && b == "window" && c == "id:") root_id = w;
      if (a == "Parent" && b == "window" && c == "id:") parent_id = w;
    }
    g.embedded = !parent_id.empty() && parent_id != root_id;
    return g;
  }
  // The program's icon window, once a tray host has embedded it.
  std::string TrayIcon() {
    for (const std::string& id : Windows("--class trawlex"))
      if (Window(id).embedded) return id;
    return "";
  }
  // The visible windows of the program other than its main window and its icon:
  // an open menu or a dialog.
  std::vector<std::string> Popups() {
    std::vector<std::string> found;
    for (const std::string& id : Windows("--onlyvisible --class trawlex"))
      if (id != window && id != icon) found.push_back(id);
    return found;
  }

  void Click(int x, int y, int button, int times = 1) {
    X("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
      std::to_string(times) + " --delay 120 " + std::to_string(button));
  }
  void ClickIcon(int button, int times = 1) {
    Geometry g = Window(icon);
    Click(g.x + g.width / 2, g.y + g.height / 2, button, times);
  }
  // Right click on the icon; returns the menu's window once it shows.
  std::string OpenMenu() {
    ClickIcon(3);
    std::string menu;
    WaitFor([&] {
      std::vector<std::string> p = Popups();
      return p.size() == 1 && Window(menu = p.front()).mapped;
    }, 20);
    return menu;
  }
  // Chooses item (0 to 4) of the open menu: its five items share its height.
  void Choose(const std::string& menu, int item) {
    Geometry g = Window(menu);
    Click(g.x + g.width / 2, g.y + g.height * (2 * item + 1) / 10, 1);
  }
  bool MenuClosed() {
    return WaitFor([&] { return Popups().empty(); }, 20);
  }
  bool Shown(bool visible) {
    return WaitFor([&] { return Window(window).mapped == visible; }, 20);
  }
  void Screenshot(const std::string& name) {
    std::string dir = std::string(TEST_BINARY_DIR) + "/screenshots/";
    fs::create_directories(dir);
    if (OnPath("import")) X("import -window root " + dir + name + ".png");
  }
  std::string Ini() { return ReadFile(prog + "trawlex.ini"); }

  std::string display, window, icon;
  pid_t xvfb = -1, trayer = -1;
};

TEST_F(TrawlexTray, TheIconsMenuAndDoubleClickDriveTheWindowAndExitEndsTheProgram) {
  WriteIni("");
  StartTrayer();
  StartTrawlex();
  ASSERT_TRUE(WaitFor([&] { return !(icon = TrayIcon()).empty(); }, 30)) << "the icon was not embedded";
  Geometry g = Window(icon);
  EXPECT_TRUE(g.mapped);
  EXPECT_GT(g.width, 0);

  // A right click opens the menu; a click elsewhere closes it and does nothing more.
  std::string menu = OpenMenu();
  ASSERT_FALSE(menu.empty()) << "no menu";
  Screenshot("tray_menu");
  Click(400, 700, 1);
  EXPECT_TRUE(MenuClosed());
  EXPECT_TRUE(Window(window).mapped);

  // "&Hide" hides the window; single clicks and the middle button leave it hidden
  // (the next menu shows that they were handled before it).
  Choose(OpenMenu(), 1);
  ASSERT_TRUE(Shown(false));
  ClickIcon(1);
  ClickIcon(2);
  menu = OpenMenu();
  ASSERT_FALSE(menu.empty());
  EXPECT_FALSE(Window(window).mapped);
  Click(400, 700, 1);
  ASSERT_TRUE(MenuClosed());

  // A double-click runs the default item, "&Show".
  ClickIcon(1, 2);
  ASSERT_TRUE(Shown(true));

  // "&Show" of the menu does the same; "&Settings" shows a hidden window too.
  Choose(OpenMenu(), 1);
  ASSERT_TRUE(Shown(false));
  Choose(OpenMenu(), 0);
  ASSERT_TRUE(Shown(true));
  Choose(OpenMenu(), 1);
  ASSERT_TRUE(Shown(false));
  Choose(OpenMenu(), 2);
  ASSERT_TRUE(Shown(true));

  // "&About" opens the About box.
  Choose(OpenMenu(), 3);
  std::vector<std::string> about;
  ASSERT_TRUE(WaitFor([&] { return !(about = Windows("--onlyvisible --name '^About$'")).empty(); }, 20));
  X("xdotool windowfocus --sync " + about.front() + " key Escape");
  ASSERT_TRUE(MenuClosed());

  // Exit, the last item, ends the program and stores where the window is.
  X("xdotool windowmove --sync " + window + " 123 45");
  ASSERT_TRUE(WaitFor([&] { return Window(window).x == 123 && Window(window).y == 45; }, 20));
  Choose(OpenMenu(), 4);
  EXPECT_EQ(WaitExit(30), 0);
  EXPECT_NE(Debug().find("<< Stop monitor >>"), std::string::npos);
  std::string ini = Ini();
  std::size_t form = ini.find("[form]");
  ASSERT_NE(form, std::string::npos) << ini;
  EXPECT_NE(ini.find("FormTop=45", form), std::string::npos) << ini;
  EXPECT_NE(ini.find("FormLeft=123", form), std::string::npos) << ini;
}

// A tray host that appears only after the program, and goes away again: the icon
// may come late or never, and nothing fails.
TEST_F(TrawlexTray, ATrayHostThatComesLateOrGoesAwayChangesNothingElse) {
  WriteIni("");
  StartTrawlex();
  EXPECT_TRUE(TrayIcon().empty());
  StartTrayer();
  if (WaitFor([&] { return !(icon = TrayIcon()).empty(); }, 20)) {
    // The icon came: the window can be hidden into it.
    std::string menu = OpenMenu();
    ASSERT_FALSE(menu.empty());
    Choose(menu, 1);
    ASSERT_TRUE(Shown(false));
  }
  End(trayer);
  if (!icon.empty()) WaitFor([&] { return TrayIcon().empty(); }, 20);
  ASSERT_TRUE(Running()) << Debug();
  // The exit sequence still runs, on SIGTERM.
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(30), 0);
  EXPECT_NE(Debug().find("<< Stop monitor >>"), std::string::npos);
  EXPECT_NE(Ini().find("[form]"), std::string::npos);
}

TEST_F(TrawlexTray, ASecondStartShowsTheFirstWindowAndEnds) {
  WriteIni("");
  StartTrayer();
  StartTrawlex();
  ASSERT_TRUE(WaitFor([&] { return !(icon = TrayIcon()).empty(); }, 30)) << "the icon was not embedded";
  Choose(OpenMenu(), 1);  // hidden in the tray
  ASSERT_TRUE(Shown(false));
  pid_t second = Launch(prog, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"});
  int status = -1;
  ASSERT_TRUE(EndsWithin(second, 30, &status)) << "the second start went on";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(Shown(true)) << "the first window was not brought forward";
  EXPECT_TRUE(Running());
}

}  // namespace
