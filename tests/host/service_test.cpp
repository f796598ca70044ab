// The run-mode decision, the service state numbers, the unit file, the STATUS= text
// and the notification socket, without starting the program.
#include "host/service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>


#include "platform/service_manager.h"
#include "tests/host/notify_socket.h"
#include "tests/host/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_session.h"

namespace {

using testing_support::NotifySocket;
using testing_support::ScopedEnv;
using trawlex::FindSwitch;
using trawlex::SetupServiceMode;

// Each case's word list is tried alone: service mode needs a whole word made of one of the
// prefixes "-", "/" or "\\" followed by install or uninstall in any letter case, found anywhere in
// the list, so "x /install" counts but "--install", "+install", "-instal", "-installer" and a lone
// "-silent" do not.
TEST(SetupServiceMode, SwitchesAndTheServiceManagerDecideTheMode) {
  // Both service-manager variables are cleared for the whole test, since with both set the process
  // would be a service with no switch at all and every false case would fail.
  ScopedEnv no_id("INVOCATION_ID", nullptr), no_socket("NOTIFY_SOCKET", nullptr);
  struct Case {
    std::vector<std::string> params;
    bool service;
  } cases[] = {
      {{}, false},
      {{"-install"}, true},
      {{"/INSTALL"}, true},
      {{"\\Uninstall"}, true},
      {{"-UnInstall", "SILENT"}, true},
      {{"x", "/install"}, true},
      {{"--install"}, false},
      {{"install"}, false},
      {{"uninstall"}, false},
      {{"-installer"}, false},
      {{"-instal"}, false},
      {{"+install"}, false},
      {{"-silent"}, false},
  };
  // The return value, RunningAsService and ServiceInstance are checked together because
  // SetupServiceMode sets all three and they must agree.
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& p : c.params) shown += p + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(SetupServiceMode("Trawlex", c.params), c.service);
    EXPECT_EQ(trawlex::RunningAsService, c.service);
    EXPECT_EQ(trawlex::ServiceInstance != nullptr, c.service);
    // Service mode is global state, so it is ended after every case; otherwise a true case would
    // leave ServiceInstance set for the next, false one.
    trawlex::EndServiceMode();
  }
}

// Without switches, service mode needs INVOCATION_ID non-empty and NOTIFY_SOCKET set; an empty id
// counts as missing.
TEST(SetupServiceMode, AProcessOfAUnitIsTheServiceOnlyWithBothVariables) {
  struct Case {
    const char* invocation;
    const char* socket;
    bool service;
  } cases[] = {
      {"0123abc", "/run/systemd/notify", true},
      {"0123abc", nullptr, false},
      {nullptr, "/run/systemd/notify", false},
      {"", "/run/systemd/notify", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.invocation ? c.invocation : "(unset)") + " " + (c.socket ? c.socket : "(unset)"));
    // The variables are scoped inside the loop, so each case's values are undone before the next
    // case sets its own.
    ScopedEnv id("INVOCATION_ID", c.invocation), socket("NOTIFY_SOCKET", c.socket);
    EXPECT_EQ(SetupServiceMode("Trawlex", {}), c.service);
    trawlex::EndServiceMode();
  }
}

// Only ServiceName swaps blanks for underscores, e.g. "Spam Trawl x" becomes "Spam_Trawl_x", while
// the display name keeps them.
TEST(SetupServiceMode, NamesTheServiceWithUnderscoresForBlanks) {
  ScopedEnv no_id("INVOCATION_ID", nullptr);
  SetupServiceMode("Spam Trawl x", {"-install"});
  EXPECT_EQ(trawlex::ServiceDisplayName, "Spam Trawl x");
  EXPECT_EQ(trawlex::ServiceName, "Spam_Trawl_x");
  ASSERT_NE(trawlex::ServiceInstance, nullptr);
  EXPECT_EQ(trawlex::ServiceInstance->Name, "Spam_Trawl_x");
  EXPECT_EQ(trawlex::ServiceInstance->DisplayName, "Spam Trawl x");
  EXPECT_FALSE(trawlex::ServiceInstance->AllowPause);
  EXPECT_EQ(trawlex::ServiceInstance->WaitHint, 5000);
  trawlex::EndServiceMode();
}

// The service's own run step knows only "-" and "/": "\\install" chooses service
// mode but asks for nothing.
TEST(TKelService, RunStepKnowsOnlyDashAndSlash) {
  ScopedEnv no_id("INVOCATION_ID", nullptr);
  struct Case {
    std::string param;
    bool install, uninstall;
  } cases[] = {
      {"-install", true, false}, {"/Install", true, false},   {"\\install", false, false},
      {"/UNINSTALL", false, true}, {"\\uninstall", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    // ASSERT rather than EXPECT, because ServiceInstance is dereferenced next and "\\install" must
    // still have made one.
    ASSERT_TRUE(SetupServiceMode("Trawlex", {c.param}));
    EXPECT_EQ(trawlex::ServiceInstance->InstallRequested(), c.install);
    EXPECT_EQ(trawlex::ServiceInstance->UninstallRequested(), c.uninstall);
    trawlex::EndServiceMode();
  }
  // FindSwitch takes the allowed prefix characters as its third argument and ignores letter case;
  // a word without a prefix is never a switch.
  EXPECT_TRUE(FindSwitch({"a", "-SiLeNt"}, "SILENT", "-/"));
  EXPECT_FALSE(FindSwitch({"SILENT"}, "SILENT", "-/"));
}

// Numbers follow the Win32 service states: 1 stopped, including failed and auto-restart; 2
// starting; 3 stopping; 4 running, including reloading; 5, 6 and 7 come only from the freezer
// state (thawing, freezing, frozen as paused); 0 when the unit is not loaded, nothing was learned
// or the active state is unknown.
TEST(ServiceStateNumber, MapsSystemdStatesToTheWin32Numbers) {
  struct Case {
    const char *load, *active, *sub, *freezer;
    uint32_t state;
  } cases[] = {
      {"loaded", "inactive", "dead", "running", 1},
      {"loaded", "failed", "failed", "running", 1},
      {"loaded", "activating", "start", "running", 2},
      {"loaded", "activating", "auto-restart", "running", 1},
      {"loaded", "deactivating", "stop-sigterm", "running", 3},
      {"loaded", "active", "running", "running", 4},
      {"loaded", "reloading", "reload", "running", 4},
      {"loaded", "active", "running", "thawing", 5},
      {"loaded", "active", "running", "freezing", 6},
      {"loaded", "active", "running", "frozen", 7},
      {"loaded", "active", "running", "", 4},  // a systemd without the freezer
      {"not-found", "inactive", "dead", "running", 0},
      {"", "", "", "", 0},  // nothing could be asked
      {"loaded", "something-new", "x", "running", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.load) + " " + c.active + " " + c.sub + " " + c.freezer);
    EXPECT_EQ(trawlex::ServiceStateNumber(c.load, c.active, c.sub, c.freezer), c.state);
  }
}

TEST(GetServiceState, ARemoteMachineOrAMissingSystemctlGivesZero) {
  testing_support::TempDir empty;
  // PATH names an empty folder, so no systemctl can be started and the local query must fall back
  // to 0.
  ScopedEnv path("PATH", empty.path().c_str());  // no systemctl anywhere
  EXPECT_EQ(trawlex::GetServiceState("", "Trawlex"), 0u);
  EXPECT_FALSE(trawlex::ServiceIsRunning("", "Trawlex"));
  // A named remote machine gives 0 even if systemctl existed.
  EXPECT_EQ(trawlex::GetServiceState("mailhost", "Trawlex"), 0u);
}

// ExecStart follows systemd's quoting: a blank wraps the path in double quotes, "%" and "$" are
// doubled, and a double quote inside becomes \" within quotes.
TEST(ServiceUnitText, ExecStartIsTheProgramPathAsSystemdReadsIt) {
  struct Case {
    std::string path, exec_start;
  } cases[] = {
      {"/opt/trawlex/trawlex", "ExecStart=/opt/trawlex/trawlex\n"},
      {"/opt/spam trawl/trawlex", "ExecStart=\"/opt/spam trawl/trawlex\"\n"},
      {"/opt/100%/trawlex", "ExecStart=/opt/100%%/trawlex\n"},
      {"/opt/$HOME/trawlex", "ExecStart=/opt/$$HOME/trawlex\n"},
      {"/opt/a\"b/trawlex", "ExecStart=\"/opt/a\\\"b/trawlex\"\n"},
  };
  for (const Case& c : cases) {
    std::string unit = trawlex::ServiceUnitText("Trawlex", c.path);
    EXPECT_NE(unit.find(c.exec_start), std::string::npos) << unit;
  }
  std::string unit = trawlex::ServiceUnitText("Trawlex", "/opt/trawlex/trawlex");
  for (const char* line : {"Description=Trawlex\n", "Type=notify\n", "ExecReload=/bin/kill -HUP $MAINPID\n",
                           "WantedBy=multi-user.target\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  // The unit sets no User= line.
  EXPECT_EQ(unit.find("User="), std::string::npos);
}

// systemd's own rating of the unit's sandbox (offline: no systemd needs to run).
TEST(ServiceUnitText, TheSandboxRatesOkWithSystemd) {
  // Without systemd-analyze the rating cannot be made, so the test is skipped rather than failed.
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze";
  testing_support::TempDir dir;
  testing_support::WriteFile(dir / "Trawlex.service", trawlex::ServiceUnitText("Trawlex", "/opt/trawlex/trawlex"));
  std::string command = "systemd-analyze security --offline=true " + dir / "Trawlex.service" + " 2>&1";
  std::string output = x_session::CommandOutput(command);
  std::size_t at = output.find("Overall exposure level for Trawlex.service: ");
  ASSERT_NE(at, std::string::npos) << output;
  // 44 is the length of the searched prefix, so atof starts at the number after it; an exposure up
  // to 5.0 is accepted.
  double exposure = std::atof(output.c_str() + at + 44);
  EXPECT_LE(exposure, 5.0) << output;
}

// The default indicator reads as paused and leaves out the folder; only five of the six statistics
// appear in the text, and the 57 never does.
TEST(ServiceStatusText, NamesStateFolderCountersAndLastResult) {
  trawlex::ServiceStatusInfo info;
  info.directory = "/var/spool/mail/";
  info.statistics = {7, 1, 4, 2, 0, 57};
  EXPECT_EQ(trawlex::ServiceStatusText(info), "Monitor paused; processed 7, skipped 1, spam 4, non spam 2, ignored 0");
  info.indicator = trawlex::Indicator::Green;
  info.last_result = "Spam message deleted.";
  EXPECT_EQ(trawlex::ServiceStatusText(info),
            "Monitor active on /var/spool/mail/, idle; processed 7, skipped 1, spam 4, non spam 2, ignored 0; "
            "last result: Spam message deleted.");
  info.indicator = trawlex::Indicator::Yellow;
  // Line breaks in the last result must vanish, because the notification message is split into
  // fields at newlines and would otherwise end STATUS= early.
  info.last_result = "two\nlines\r";
  std::string text = trawlex::ServiceStatusText(info);
  EXPECT_NE(text.find("/var/spool/mail/, processing;"), std::string::npos) << text;
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
}

TEST(NotifyServiceManager, SendsOneDatagramToAPathOrAnAbstractName) {
  testing_support::TempDir dir;
  // A leading "@" names a socket in the abstract namespace; the process id keeps parallel runs
  // apart.
  std::string abstract = "@trawlex-test-" + std::to_string(getpid());
  // The same message must arrive as one datagram whether the socket is a file path or an abstract
  // name.
  for (const std::string& name : {dir / "notify", abstract}) {
    SCOPED_TRACE(name);
    NotifySocket sock(name);
    ASSERT_TRUE(sock.bound());
    ScopedEnv env("NOTIFY_SOCKET", name.c_str());
    EXPECT_TRUE(platform::NotifyServiceManager("READY=1\nSTATUS=x"));
    EXPECT_EQ(sock.Receive(), "READY=1\nSTATUS=x");
  }
  {
    ScopedEnv env("NOTIFY_SOCKET", nullptr);
    // With no NOTIFY_SOCKET there is nowhere to send, so the call reports false.
    EXPECT_FALSE(platform::NotifyServiceManager("READY=1"));
  }
  // A path that no socket is bound to also makes the send fail and return false.
  ScopedEnv env("NOTIFY_SOCKET", (dir / "nobody-listens").c_str());
  EXPECT_FALSE(platform::NotifyServiceManager("READY=1"));
}

TEST(UnitDir, TheVariableMovesTheUnitFolder) {
  {
    ScopedEnv env("TRAWLEX_UNIT_DIR", nullptr);
    EXPECT_EQ(platform::UnitDir(), "/etc/systemd/system/");
  }
  ScopedEnv env("TRAWLEX_UNIT_DIR", "/tmp/units");
  // The folder from TRAWLEX_UNIT_DIR gets a trailing slash added, like the default.
  EXPECT_EQ(platform::UnitDir(), "/tmp/units/");
}

}  // namespace
