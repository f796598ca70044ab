// The real trawlex program as a systemd service: a socket the test binds plays
// NOTIFY_SOCKET, a stand-in systemctl first on PATH records its calls, and units are
// written into a temporary folder (TRAWLEX_UNIT_DIR). systemd itself never runs.
#include <fcntl.h>

#include <memory>

#include "tests/host/notify_socket.h"
#include "tests/host/trawlex_program.h"

using namespace trawlex_program;

namespace {

const std::string kSettingsText = "Trawlex settings are not correct (or not yet set), please check the settings:";

class TrawlexService : public TrawlexProgram {
 protected:
  void SetUp() override {
    TrawlexProgram::SetUp();
    notify_path = root / "notify";
    notify = std::make_unique<testing_support::NotifySocket>(notify_path);
    ASSERT_TRUE(notify->bound()) << notify_path;
    fs::create_directories(root / "units");
  }

  // The environment systemd gives a unit's main process, and the unit folder.
  std::vector<std::string> ServiceEnv() {
    return {"NOTIFY_SOCKET=" + notify_path, "INVOCATION_ID=6f1c2a0d9e8b4c7a", "TRAWLEX_UNIT_DIR=" + root / "units"};
  }

  // Starts trawlex with its stdout and stderr going to files of the test folder.
  pid_t LaunchCapturing(const std::vector<std::string>& env, const std::vector<std::string>& args = {}) {
    int out = open((root / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open((root / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = dup(1), saved_err = dup(2);
    dup2(out, 1);
    dup2(err, 2);
    pid_t child = Launch(prog, env, args);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    for (int f : {out, err, saved_out, saved_err}) close(f);
    return child;
  }
  // Runs trawlex to its end; its exit status, or -1 when it hung or died by a signal.
  int RunToEnd(const std::vector<std::string>& env, const std::vector<std::string>& args = {}) {
    pid = LaunchCapturing(env, args);
    return WaitExit();
  }
  std::string Out() { return ReadFile(root / "stdout"); }
  std::string Err() { return ReadFile(root / "stderr"); }

  // Every datagram received so far, in order.
  const std::vector<std::string>& Datagrams() {
    for (std::string d; !(d = notify->Receive()).empty();) datagrams.push_back(d);
    return datagrams;
  }
  // Index of the first datagram from `from` on that holds the line `line` (a line
  // that begins with it when it ends in "*"); -1 when none.
  int Find(const std::string& line, int from = 0) {
    const std::vector<std::string>& all = Datagrams();
    for (std::size_t i = from; i < all.size(); ++i)
      for (std::size_t pos = 0; pos <= all[i].size();) {
        std::size_t nl = all[i].find('\n', pos);
        if (nl == std::string::npos) nl = all[i].size();
        if (all[i].compare(pos, nl - pos, line) == 0 ||
            (line.back() == '*' && all[i].compare(pos, line.size() - 1, line, 0, line.size() - 1) == 0))
          return static_cast<int>(i);
        pos = nl + 1;
      }
    return -1;
  }
  int WaitForLine(const std::string& line, int from = 0) {
    int at = -1;
    WaitFor([&] { return (at = Find(line, from)) >= 0; }, 60);
    return at;
  }
  std::string AllDatagrams() {
    std::string all;
    for (const std::string& d : Datagrams()) all += "[" + d + "]\n";
    return all;
  }
  std::string Calls() { return ReadFile(root / "systemctl.calls"); }

  std::string notify_path;
  std::unique_ptr<testing_support::NotifySocket> notify;
  std::vector<std::string> datagrams;
};

// Started as systemd starts a unit, even with a display set: no window, the engine
// runs as on the desktop, and systemd hears of each step.
TEST_F(TrawlexService, ServesAsAUnitAndFiltersSpam) {
  WriteIni("SpamAction=2\n" + TrivialClassifier());
  std::vector<std::string> env = ServiceEnv();
  env.push_back("QT_QPA_PLATFORM=offscreen");
  pid = LaunchCapturing(env);
  int ready = WaitForLine("READY=1");
  ASSERT_GE(ready, 0) << AllDatagrams() << Err();
  // The monitor was running before READY=1 went out.
  std::string debug = Debug();
  std::size_t started = debug.find(" << NT service started >>\r\n");
  ASSERT_NE(started, std::string::npos) << debug;
  EXPECT_NE(debug.find("<< Start monitor >>", started), std::string::npos) << debug;
  int hint = Find("EXTEND_TIMEOUT_USEC=5000000");
  EXPECT_TRUE(hint >= 0 && hint < ready) << AllDatagrams();
  EXPECT_GE(Find("STATUS=Monitor active on " + spool + ", idle;*", ready), ready) << AllDatagrams();

  WriteFile(spool + "a.msg", "Subject: buy\n\nnow\n");
  ASSERT_TRUE(WaitFor([&] { return LogHas(1); }, 60)) << Debug();
  EXPECT_FALSE(Exists(spool + "a.msg"));
  EXPECT_GE(WaitForLine("STATUS=Monitor active on " + spool +
                            ", idle; processed 1, skipped 0, spam 1, non spam 0, ignored 0; last result: "
                            "Spam message deleted.",
                        ready),
            0)
      << AllDatagrams();

  int before_stop = static_cast<int>(Datagrams().size());
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(), 0);
  int stopping = Find("STOPPING=1", before_stop);
  EXPECT_GE(stopping, 0) << AllDatagrams();
  EXPECT_GE(Find("EXTEND_TIMEOUT_USEC=5000000", before_stop), stopping) << AllDatagrams();
  EXPECT_NE(Debug().find("<< Stop monitor >>"), std::string::npos);
  // The window's exit sequence never ran: no window position was stored.
  EXPECT_EQ(ReadFile(prog + "trawlex.ini").find("[form]"), std::string::npos);
  EXPECT_EQ(Calls(), "show Trawlex.service -p LoadState -p ActiveState -p SubState -p FreezerState\n");
}

TEST_F(TrawlexService, SighupLoadsTheChangedSettings) {
  std::string spool2 = root / "spool2/";
  fs::create_directories(spool2);
  WriteIni("SpamAction=2\n" + TrivialClassifier());
  pid = LaunchCapturing(ServiceEnv());
  ASSERT_GE(WaitForLine("READY=1"), 0) << AllDatagrams() << Err();

  spool = spool2;
  WriteIni("SpamAction=2\n" + TrivialClassifier());
  int before = static_cast<int>(Datagrams().size());
  kill(pid, SIGHUP);
  int reloading = WaitForLine("RELOADING=1", before);
  ASSERT_GE(reloading, 0) << AllDatagrams();
  EXPECT_GE(Find("MONOTONIC_USEC=*", reloading), reloading);
  int ready = WaitForLine("READY=1", reloading);
  ASSERT_GT(ready, reloading) << AllDatagrams();
  EXPECT_GE(Find("STATUS=Monitor active on " + spool2 + ", idle;*", ready), ready) << AllDatagrams();

  WriteFile(spool2 + "b.msg", "Subject: b\n\nx\n");
  ASSERT_TRUE(WaitFor([&] { return LogHas(1); }, 60)) << Debug();
  EXPECT_EQ(LoggedMessages(), (std::map<std::string, int>{{spool2 + "b.msg", 1}}));
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(), 0);
}

TEST_F(TrawlexService, ASighupToSettingsThatFailEndsTheServiceWithAFailure) {
  WriteIni("SpamAction=2\n" + TrivialClassifier());
  pid = LaunchCapturing(ServiceEnv());
  ASSERT_GE(WaitForLine("READY=1"), 0) << AllDatagrams() << Err();
  WriteFile(prog + "trawlex.ini", "[settings]\nDirToMonitor=" + root / "missing" + "\n");
  kill(pid, SIGHUP);
  EXPECT_EQ(WaitExit(), 2);
  EXPECT_NE(Err().find(kSettingsText), std::string::npos) << Err();
  EXPECT_GE(Find("STATUS=Trawlex settings are not correct (or not yet set)"), 0) << AllDatagrams();
}

// Settings that fail their check: the list of problems on stderr (and in syslog) in
// every mode without a window; the service and the headless program end with status
// 2, install goes on.
TEST_F(TrawlexService, SettingsThatFailTheCheckInEachMode) {
  struct Case {
    const char* mode;
    bool service_env;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"service", true, {}, 2},
      {"headless", false, {}, 2},
      {"install", false, {"-install", "/silent"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    WriteFile(prog + "trawlex.ini", "[settings]\nDirToMonitor=" + root / "missing" + "\n");
    fs::remove(root / "units/Trawlex.service");
    int before = static_cast<int>(Datagrams().size());
    std::vector<std::string> env = c.service_env ? ServiceEnv()
                                                 : std::vector<std::string>{"TRAWLEX_UNIT_DIR=" + root / "units"};
    EXPECT_EQ(RunToEnd(env, c.args), c.status) << Err();
    EXPECT_NE(Err().find(kSettingsText + "\r\n\r\n- Directory to monitor\r\n"), std::string::npos) << Err();
    EXPECT_EQ(Find("READY=1", before), -1) << AllDatagrams();
    if (c.service_env) {
      EXPECT_GE(Find("STATUS=Trawlex settings are not correct (or not yet set)", before), 0);
    }
    EXPECT_EQ(Exists(root / "units/Trawlex.service"), c.args.size() > 0);
  }
}

// The switch forms, each run in order on the same unit folder: what it prints, its
// status, the systemctl calls after the state query, and the unit left behind.
TEST_F(TrawlexService, InstallAndUninstallThroughSystemctl) {
  WriteIni("SpamAction=2\n" + TrivialClassifier());
  const std::string unit = root / "units/Trawlex.service";
  const std::string exists = "Service \"Trawlex\" failed to install with error: \"System Error.  Code: 17.\r\nFile exists\"\n";
  const std::string missing =
      "Service \"Trawlex\" failed to uninstall with error: \"System Error.  Code: 2.\r\nNo such file or directory\"\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err, calls;
    bool unit_after;
  } cases[] = {
      {{"-install"}, 0, "Service installed successfully\n", "", "daemon-reload\nenable Trawlex.service\n", true},
      {{"/INSTALL"}, 1, "", exists, "", true},
      {{"\\Uninstall"}, 1, "", "it was not started by the service manager", "", true},
      {{"-uninstall"}, 0, "Service uninstalled successfully\n", "", "disable Trawlex.service\ndaemon-reload\n", false},
      {{"/UnInstall", "-SILENT"}, 1, "", missing, "disable Trawlex.service\n", false},
      {{"/install", "/Silent"}, 0, "", "", "daemon-reload\nenable Trawlex.service\n", true},
      {{"-uninstall", "/SILENT"}, 0, "", "", "disable Trawlex.service\ndaemon-reload\n", false},
      {{"-install", "SILENT"}, 0, "Service installed successfully\n", "", "daemon-reload\nenable Trawlex.service\n",
       true},
  };
  const std::string query = "show Trawlex.service -p LoadState -p ActiveState -p SubState -p FreezerState\n";
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    fs::remove(root / "systemctl.calls");
    EXPECT_EQ(RunToEnd({"TRAWLEX_UNIT_DIR=" + root / "units"}, c.args), c.status);
    EXPECT_EQ(Out(), c.out);
    if (c.err.empty()) {
      EXPECT_EQ(Err(), "");
    } else {
      EXPECT_NE(Err().find(c.err), std::string::npos) << Err();
    }
    EXPECT_EQ(Calls(), query + c.calls);
    EXPECT_EQ(Exists(unit), c.unit_after);
  }

  // The unit of the last install, as systemd reads it.
  std::string text = ReadFile(unit);
  for (const std::string& line : {std::string("Type=notify\n"), "ExecStart=" + prog + "trawlex\n",
                                  std::string("ExecReload=/bin/kill -HUP $MAINPID\n"),
                                  std::string("WantedBy=multi-user.target\n")})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_EQ(text.find("User="), std::string::npos) << text;
  std::string verify = "systemd-analyze verify '" + unit + "' > '" + root / "verify.out" + "' 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0) << ReadFile(root / "verify.out");
}

TEST_F(TrawlexService, AUnitSystemdRefusesIsNotLeftBehind) {
  WriteIni("SpamAction=2\n" + TrivialClassifier());
  WriteFile(root / "systemctl.fail", "Failed to connect to bus: No such file or directory\n");
  EXPECT_EQ(RunToEnd({"TRAWLEX_UNIT_DIR=" + root / "units"}, {"-install"}), 1);
  EXPECT_EQ(Err(),
            "Service \"Trawlex\" failed to install with error: \"systemctl daemon-reload failed with status 1: "
            "Failed to connect to bus: No such file or directory\"\n");
  EXPECT_EQ(Out(), "");
  EXPECT_FALSE(Exists(root / "units/Trawlex.service"));
}

// A control character in the program's path would write lines of its own into the
// unit (a line feed ends ExecStart=): -install refuses it and writes nothing.
TEST_F(TrawlexService, InstallRefusesAProgramPathWithControlCharacters) {
  WriteIni("SpamAction=2\n" + TrivialClassifier());
  for (const char* name : {"pro\ngram/", "pro\rgram/"}) {
    std::string odd = root / name;
    fs::create_directories(odd);
    for (const char* f : {"trawlex", "trawlex.ini", "user_prefs.txt"}) fs::copy_file(prog + f, odd + f);
    std::swap(prog, odd);
    int status = RunToEnd({"TRAWLEX_UNIT_DIR=" + root / "units"}, {"-install"});
    std::swap(prog, odd);
    EXPECT_EQ(status, 1);
    EXPECT_NE(Err().find("the program's path holds a control character"), std::string::npos) << Err();
    EXPECT_FALSE(Exists(root / "units/Trawlex.service"));
    EXPECT_EQ(ReadFile(root / "systemctl.calls").find("daemon-reload"), std::string::npos);
  }
}

// With PATH unset (or empty) systemctl is looked up in the system's folders, never
// in the current folder.
TEST_F(TrawlexService, AnEmptyPathNeverRunsAProgramOfTheCurrentFolder) {
  WriteIni("SpamAction=2\n" + TrivialClassifier());
  const std::string here = root / "cwd/";
  fs::create_directories(here);
  WriteFile(here + "systemctl", "#!/bin/sh\ntouch '" + root / "ran" + "'\n");
  chmod((here + "systemctl").c_str(), 0755);
  const fs::path before = fs::current_path();
  fs::current_path(here);
  pid = LaunchCapturing({"PATH="});
  fs::current_path(before);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(Exists(root / "ran"));
}

// The service's state decides the warning; the program goes on and, when warned,
// ends as soon as its event loop starts.
TEST_F(TrawlexService, AlreadyRunningOnlyWhenTheUnitIsActive) {
  WriteIni("SpamAction=2\n" + TrivialClassifier());
  const std::string message = "Trawlex is already running as a NT service.\n";
  struct Case {
    const char* active;
    const char* sub;
    bool warned;
  } cases[] = {
      {"active", "running", true},
      {"inactive", "dead", false},
      {"activating", "start", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.active);
    WriteFile(root / "systemctl.show", std::string("LoadState=loaded\nActiveState=") + c.active +
                                           "\nSubState=" + c.sub + "\nFreezerState=running\n");
    fs::remove(prog + "debug.log");
    pid = LaunchCapturing({});
    if (c.warned) {
      EXPECT_EQ(WaitExit(), 0);
      EXPECT_EQ(Err(), message);
      // The monitor was started before the loop ended.
      EXPECT_NE(Debug().find("<< Start monitor >>"), std::string::npos);
    } else {
      ASSERT_TRUE(MonitorStarted(20));
      kill(pid, SIGTERM);
      EXPECT_EQ(WaitExit(), 0);
      EXPECT_EQ(Err().find(message), std::string::npos) << Err();
    }
  }
}

}  // namespace
