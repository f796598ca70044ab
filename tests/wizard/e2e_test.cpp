// The real verilo program against a loopback HTTP server: silent mode's exit status
// with a display (offscreen) and without any, the window it shows for an update,
// --help and --version, and what runs leave behind: nothing beside the program and
// nothing in the temporary folder. One test drives the window on an X server of
// its own (Xvfb) with xdotool, as a user's mouse would.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/x_session.h"
#include "tests/wizard/loopback_server.h"
#include "tests/wizard/wizard_fixture.h"

extern char** environ;

namespace {

using verilo_test::HttpResponse;
using verilo_test::MakePad;
using verilo_test::PadSpec;

// The names in a folder, sorted; empty for a missing folder.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

using x_session::OnPath;

// Polls until done() holds, for at most 120 s.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 12000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The program copied into bin/ (so that an INI file can lie beside it), its
// temporary folder in tmp/ and its output in out/.
class VeriloProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root = verilo_test::MakeTestFolder("e2e");
    bin = root + "bin/";
    tmp = root + "tmp/";
    out = root + "out/";
    mkdir(bin.c_str(), 0755);
    mkdir(tmp.c_str(), 0700);
    mkdir(out.c_str(), 0700);
    exe = bin + "verilo";
    ASSERT_TRUE(platform::CopyFileReplacing(VERILO_BINARY, exe));
    ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  }

  // Whatever the test did, no run left anything beside the program (but the INI
  // file a test wrote) or in the temporary folder. A program still running after a
  // failed test is killed first: it would hold the test's descriptors open.
  void TearDown() override {
    for (pid_t pid : started) {
      if (waitpid(pid, nullptr, WNOHANG) != 0) continue;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ADD_FAILURE() << "verilo was still running";
    }
    for (const std::string& name : Entries(bin))
      EXPECT_TRUE(name == "verilo" || name == "verilo.ini") << name << " left beside the program";
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{}) << "left in the temporary folder";
  }

  // This process's environment without a display, temporary folders or settings of
  // verilo; then TMPDIR, the probe base, the screen and extra.
  std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env = {"TMPDIR=" + tmp, "VERILO_PROBE_BASE=" + server.Url("")};
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      bool dropped = false;
      for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "TMPDIR=", "XDG_RUNTIME_DIR=",
                               "VERILO_"})
        dropped = dropped || kv.rfind(name, 0) == 0;
      if (!dropped) env.push_back(kv);
    }
    env.insert(env.end(), screen.begin(), screen.end());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = Environment(extra_env);
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    for (auto& e : env) cenv.push_back(e.data());
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (out + "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (out + "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) started.push_back(pid);
    return pid;
  }

  // The exit status of the program (-1 when a signal ended it, or when it had to be
  // killed after 120 s).
  int Wait(pid_t pid) {
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int Run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    return Wait(Spawn(args, extra_env));
  }

  std::string Stdout() { return platform::ReadWholeFile(out + "stdout.txt"); }
  std::string Stderr() { return platform::ReadWholeFile(out + "stderr.txt"); }

  // Waits until the window reports that it waits for the user with texts that hold
  // `expected` (through VERILO_SHOWN_FILE = report); false when the program ended.
  bool WaitForWindow(pid_t pid, const std::string& report, const std::string& expected = "") {
    bool shown = false, ended = false;
    WaitFor([&] {
      shown = platform::FileExists(report) && platform::ReadWholeFile(report).find(expected) != std::string::npos;
      ended = !shown && waitpid(pid, nullptr, WNOHANG) == pid;
      return shown || ended;
    });
    return shown;
  }

  std::vector<std::string> Args(bool silent = true) {
    std::vector<std::string> a = {"-a:MyApp", "-v:1.0", "-p:" + server.Url("/pad.xml")};
    if (silent) a.push_back("-s");
    return a;
  }

  verilo_test::LoopbackServer server;
  std::string root, bin, tmp, out, exe;
  std::vector<std::string> screen = {"QT_QPA_PLATFORM=offscreen"};
  std::vector<pid_t> started;
};

// No DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: a server or a cron job.
class VeriloWithoutDisplay : public VeriloProgram {
 protected:
  void SetUp() override {
    VeriloProgram::SetUp();
    screen.clear();
  }
};

TEST_F(VeriloProgram, SilentModeReportsTheOutcomeThroughItsExitStatus) {
  PadSpec current{.version = "1.0", .download = "http://127.0.0.1:1/u.exe"};
  PadSpec lacking{.version = "", .download = "http://127.0.0.1:1/u.exe"};
  struct Case {
    const char* name;
    std::optional<std::string> pad;  // served at /pad.xml
    bool robots;                     // /robots.txt answers
    int status;
  } cases[] = {
      {"not connected", std::nullopt, false, 254},
      {"PAD file missing", std::nullopt, true, 253},
      {"PAD file lacks essential information", MakePad(lacking), true, 252},
      {"up to date", MakePad(current), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pad) server.Set("/pad.xml", {200, *c.pad});
    else server.Remove("/pad.xml");
    if (c.robots) server.Set("/robots.txt", {200, "User-agent: *\n"});
    else server.Remove("/robots.txt");
    EXPECT_EQ(Run(Args()), c.status);
  }
}

// A PAD server that trickles is cut off at the overall limit (shortened here to
// 2 s), and a PAD file beyond 4 MB is refused: both end like a missing PAD file.
TEST_F(VeriloProgram, PadDownloadLimitsFailLikeAMissingPadFile) {
  std::string current = MakePad({.version = "1.0", .download = "http://127.0.0.1:1/u.exe"});
  std::string oversize = current + std::string(4 << 20, ' ');
  struct Case {
    const char* name;
    HttpResponse pad;
  } cases[] = {
      {"a byte a second", {.body = std::string(20, 'x'), .chunk = 1, .chunk_delay_ms = 1000}},
      {"beyond 4 MB", {200, oversize}},
      {"beyond 4 MB without a length", {.body = oversize, .content_length = false}},
  };
  server.Set("/robots.txt", {200, "User-agent: *\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Set("/pad.xml", c.pad);
    EXPECT_EQ(Run(Args(), {"VERILO_PAD_TIME_LIMIT=2"}), 253);
  }
  // Within the limits the same file is read.
  server.Set("/pad.xml", {200, current + std::string((4 << 20) - current.size(), ' ')});
  EXPECT_EQ(Run(Args(), {"VERILO_PAD_TIME_LIMIT=2"}), 0);
}

TEST_F(VeriloProgram, IncompleteConfigurationEndsQuietly) {
  // Only -s: no built-in defaults, nothing to check, nothing fetched.
  EXPECT_EQ(Run({"-s"}), 0);
  EXPECT_EQ(Run({"-a:MyApp", "-p:" + server.Url("/pad.xml")}), 0);  // no version
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(VeriloProgram, ReadsTheIniFileBesideIt) {
  server.Set("/pad.xml", {200, MakePad({.version = "1.0", .download = "http://127.0.0.1:1/u.exe"})});
  verilo_test::WriteText(bin + "verilo.ini", "[Verilo]\nAppName=MyApp\nVersion=1.0\nPadFile=" +
                                                 server.Url("/pad.xml") + "\nSilent=1\n");
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(server.Count("/pad.xml"), 1);
  // "-f:" naming a file with an older version, after -v:, decides; the outcome is the same.
  EXPECT_EQ(Run({"-v:0.1", "-f:verilo.ini"}), 0);
  EXPECT_EQ(server.Count("/pad.xml"), 2);
}

TEST_F(VeriloProgram, NewerVersionInSilentModeShowsTheWindowAndWaits) {
  server.Set("/pad.xml", {200, MakePad({.version = "2.0", .download = "http://127.0.0.1:1/u.exe"})});
  std::string report = out + "shown.txt";
  pid_t pid = Spawn(Args(), {"VERILO_SHOWN_FILE=" + report});
  ASSERT_TRUE(WaitForWindow(pid, report));
  EXPECT_EQ(platform::ReadWholeFile(report),
            "Verilo Update Wizard\nCheck the latest version of: MyApp\n1.0\nComparing versions\n"
            "A new version of MyApp is available!\nTo download the latest version, click Next.\n");
  EXPECT_EQ(Stdout(), "");  // with a display the window tells it
  // It waits for the user: still running.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Started with neither INI nor arguments, the wizard checks itself, with the version
// its own file carries; in normal mode nothing is fetched before Next.
TEST_F(VeriloProgram, WithoutConfigurationItChecksItsOwnVersion) {
  std::string report = out + "shown.txt";
  pid_t pid = Spawn({}, {"VERILO_SHOWN_FILE=" + report});
  ASSERT_TRUE(WaitForWindow(pid, report));
  EXPECT_EQ(platform::ReadWholeFile(report),
            "Verilo Update Wizard\nCheck the latest version of: Verilo\n" VERILO_VERSION "\n\n\n"
            "To continue, click Next.\n");
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(server.Requests().empty());
}

// Each run makes a folder of its own, open to this user only, in $XDG_RUNTIME_DIR
// when that is private, else under $TMPDIR; a termination signal removes it too
// (the fixture checks that nothing is left).
TEST_F(VeriloProgram, EachRunHasAPrivateTemporaryFolderThatGoesWithIt) {
  server.Set("/pad.xml", {200, MakePad({.version = "2.0", .download = "http://127.0.0.1:1/u.exe"})});
  std::string runtime = root + "run/";
  mkdir(runtime.c_str(), 0700);
  struct Instance {
    std::vector<std::string> env;
    int signal;
    pid_t pid = -1;
  } runs[] = {
      {{}, SIGTERM}, {{}, SIGINT}, {{"XDG_RUNTIME_DIR=" + runtime}, SIGHUP},
  };
  for (std::size_t i = 0; i < std::size(runs); ++i) {
    std::string report = out + "shown" + std::to_string(i) + ".txt";
    runs[i].env.push_back("VERILO_SHOWN_FILE=" + report);
    runs[i].pid = Spawn(Args(), runs[i].env);
    ASSERT_TRUE(WaitForWindow(runs[i].pid, report));
  }
  // Two runs under $TMPDIR, each in its own folder; one in the private runtime folder.
  ASSERT_EQ(Entries(tmp).size(), 2u);
  ASSERT_EQ(Entries(runtime).size(), 1u);
  std::vector<std::string> folders = {tmp + Entries(tmp)[0], tmp + Entries(tmp)[1], runtime + Entries(runtime)[0]};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(platform::ExtractFileName(folder).rfind("verilo-", 0), 0u);
  }
  for (Instance& run : runs) {
    SCOPED_TRACE(run.signal);
    kill(run.pid, run.signal);
    int status = 0;
    waitpid(run.pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == run.signal);
  }
  EXPECT_EQ(Entries(runtime), std::vector<std::string>{});
}

// A folder of another user under the name the temporary folder once had
// (/tmp/verilo-<uid>) is never used: nothing is written beside the program, where
// the connection probes used to land. Only root can give a folder away.
TEST_F(VeriloProgram, AFolderSquattedByAnotherUserIsNeverUsed) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  std::string squat = tmp + "verilo-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(squat.c_str(), 0700), 0);
  ASSERT_EQ(chown(squat.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  server.Set("/robots.txt", {200, "User-agent: *\n"});
  EXPECT_EQ(Run(Args()), 253);
  EXPECT_EQ(Entries(bin), std::vector<std::string>{"verilo"});
  EXPECT_EQ(Entries(tmp), std::vector<std::string>{"verilo-" + std::to_string(geteuid())});
  EXPECT_EQ(Entries(squat), std::vector<std::string>{});
  rmdir(squat.c_str());
}

TEST_F(VeriloWithoutDisplay, SilentModeChecksAndEndsWithItsExitStatus) {
  server.Set("/robots.txt", {200, "User-agent: *\n"});
  std::string u = "http://127.0.0.1:1/u.exe";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> pad;  // served at /pad.xml
    int status;
    std::string out;
  } cases[] = {
      {"up to date", Args(), MakePad({.version = "1.0", .download = u}), 0, ""},
      {"newer", Args(), MakePad({.version = "2.0", .download = u}), 251, "MyApp 2.0 is available: " + u + "\n"},
      {"newer, values with line breaks", {"-a:My\nApp", "-v:1.0", "-p:" + server.Url("/pad.xml"), "-s"},
       MakePad({.version = "2.0\r\nfake", .download = u + "\nOther 9.0 is available: http://x/"}), 251,
       "My?App 2.0??fake is available: " + u + "?Other 9.0 is available: http://x/\n"},
      {"PAD file missing", Args(), std::nullopt, 253, ""},
      {"PAD file lacks essential information", Args(), MakePad({.version = "", .download = u}), 252, ""},
      {"incomplete configuration", {"-s"}, std::nullopt, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pad) server.Set("/pad.xml", {200, *c.pad});
    else server.Remove("/pad.xml");
    EXPECT_EQ(Run(c.args), c.status);
    EXPECT_EQ(Stdout(), c.out);
    EXPECT_EQ(Stderr(), "");
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
  }
  // No connection at all.
  server.Remove("/robots.txt");
  EXPECT_EQ(Run(Args()), 254);
}

// Normal mode would need the window: it says so and ends before fetching anything.
// Silent mode set in the INI file counts like -s.
TEST_F(VeriloWithoutDisplay, NormalModeSaysItNeedsADisplay) {
  EXPECT_EQ(Run(Args(false)), 1);
  EXPECT_NE(Stderr().find("needs a display"), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("-s"), std::string::npos) << Stderr();
  EXPECT_EQ(Stdout(), "");
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(Run({}), 1);  // checking itself

  server.Set("/pad.xml", {200, MakePad({.version = "2.0", .download = "http://127.0.0.1:1/u.exe"})});
  verilo_test::WriteText(bin + "verilo.ini", "[Verilo]\nSilent=1\n");
  EXPECT_EQ(Run({"-f:verilo.ini", "-a:MyApp", "-v:1.0", "-p:" + server.Url("/pad.xml")}), 251);
  EXPECT_EQ(Stdout(), "MyApp 2.0 is available: http://127.0.0.1:1/u.exe\n");
}

TEST_F(VeriloWithoutDisplay, HelpAndVersionAnswerWithoutAWindow) {
  // Also after the switches of a complete silent configuration: nothing is fetched.
  const std::vector<std::string> starts[] = {{"--help"}, {"-h"}, {"-s", "-a:A", "-v:1", "-p:" + server.Url("/pad.xml"), "-h"}};
  for (const std::vector<std::string>& args : starts) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(Run(args), 0);
    std::string help = Stdout();
    for (const char* word : {"-f:", "-a:", "-v:", "-p:", "-r:", "-s ", "--help", "--version", " 0 ", " 1 ", "251",
                             "252", "253", "254", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TMPDIR",
                             "XDG_RUNTIME_DIR", "VERILO_PROBE_BASE", "VERILO_PAD_TIME_LIMIT", "VERILO_SHOWN_FILE"})
      EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_EQ(Stderr(), "");
  }
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(Stdout(), "Verilo " VERILO_VERSION "\n");
  EXPECT_TRUE(server.Requests().empty());
}

// The window on a real X server (Xvfb), clicked with xdotool as a user would.
class VeriloOnAnXServer : public VeriloProgram {
 protected:
  void SetUp() override {
    VeriloProgram::SetUp();
    for (const char* tool : {"Xvfb", "xdotool"})
      if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    // Xvfb picks a free display number itself and writes it to the pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (out + "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::vector<std::string> words = {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&xvfb, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) xvfb = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ASSERT_GT(xvfb, 0);
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << platform::ReadWholeFile(out + "xvfb.log");
    display = ":" + number;
    screen = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
  }
  void TearDown() override {
    VeriloProgram::TearDown();
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
    }
  }

  // Runs an X client on the display; its standard output.
  std::string X(const std::string& command) { return x_session::XOutput(display, command); }
  // Clicks the window's Next (later Finish) button, in the middle of its 75 x 21
  // pixels at 366, 10 of the 38 pixels high button bar at the foot of the window.
  void ClickNext(const std::string& window) {
    X("xdotool mousemove --window " + window + " 403 353 click 1");
  }

  pid_t xvfb = -1;
  std::string display;
};

// The wizard with a folder of another user at the temporary folder's old fixed name:
// downloading an update named like the program itself, from an address that cannot
// be reached, must neither touch the program file nor leave anything beside it.
TEST_F(VeriloOnAnXServer, ASquattedTemporaryFolderNeverCostsTheProgramItsFile) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  std::string squat = tmp + "verilo-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(squat.c_str(), 0700), 0);
  ASSERT_EQ(chown(squat.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  server.Set("/pad.xml", {200, MakePad({.version = "2.0", .download = "http://127.0.0.1:1/verilo"})});
  std::string report = out + "shown.txt";
  pid_t pid = Spawn(Args(false), {"VERILO_SHOWN_FILE=" + report});
  ASSERT_TRUE(WaitForWindow(pid, report, "To continue, click Next."));
  std::string window = X("xdotool search --sync --onlyvisible --name '^Verilo Update Wizard$'");
  window = window.substr(0, window.find('\n'));
  ASSERT_FALSE(window.empty());

  ClickNext(window);
  ASSERT_TRUE(WaitForWindow(pid, report, "A new version of MyApp is available!"));
  ClickNext(window);
  ASSERT_TRUE(WaitForWindow(pid, report, "There was an error downloading the update file."));
  ASSERT_TRUE(platform::FileExists(exe)) << "the program file is gone";
  EXPECT_EQ(platform::ReadWholeFile(exe), platform::ReadWholeFile(VERILO_BINARY));
  EXPECT_EQ(Entries(bin), std::vector<std::string>{"verilo"});
  EXPECT_EQ(Entries(squat), std::vector<std::string>{});

  ClickNext(window);  // Finish
  EXPECT_EQ(Wait(pid), 0);
  rmdir(squat.c_str());
}

}  // namespace
