// The window of a desktop user on the Trawlex service that runs on the machine: the
// real trawlex in service mode (a socket plays NOTIFY_SOCKET), and in this process
// the window fed by its status socket, on the offscreen platform.
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "engine/activity_log.h"
#include "engine/queue.h"
#include "engine/settings.h"
#include "host/status_follower.h"
#include "tests/host/notify_socket.h"
#include "tests/host/trawlex_program.h"
#include "tests/ui/qt_app.h"
#include "ui/activity_model.h"
#include "ui/elided_label.h"
#include "ui/main_window.h"
#include "ui/queue_model.h"
#include "ui/settings_pages.h"
#include "ui/window_display.h"

using namespace trawlex_program;

namespace {

class AttachedWindow : public TrawlexProgram {
 protected:
  void SetUp() override {
    ui_test::EnsureQtApp();
    TrawlexProgram::SetUp();
    notify = std::make_unique<testing_support::NotifySocket>(root / "notify");
    ASSERT_TRUE(notify->bound());
    service_run = root / "service-run/";
    fs::create_directories(service_run);
    chmod(service_run.c_str(), 0750);
    WriteIni("MessageExtention=.eml\nSpamAction=3\n" + TrivialClassifier());
    pid = Launch(prog, {"NOTIFY_SOCKET=" + root / "notify", "INVOCATION_ID=6f1c2a0d9e8b4c7a",
                        "RUNTIME_DIRECTORY=" + service_run, "STATE_DIRECTORY=" + root / "service-state"});
    ASSERT_TRUE(MonitorStarted(20));

    // This process: the program folder of the service, no engine of its own running.
    using namespace trawlex;
    ProgramDir = prog;
    IniRec = TIniRec{};
    ClearMessageQueue();
    ClearRecentActivity();
    LoadSettings();
    SetDisplay(&display);
    window = std::make_unique<ui::TMain>();
    display.SetWindow(window.get());
    window->AttachToService();
    window->OnExit = [this] { ++exits; };
    follower.ListsReplaced = [this] {
      window->Queue()->Cleared();
      window->Activity()->Cleared();
    };
    follower.Lost = [this] { ++lost; };
  }
  void TearDown() override {
    display.SetWindow(nullptr);
    window.reset();
    trawlex::SetDisplay(nullptr);
    TrawlexProgram::TearDown();
  }
  void DropMessage(const std::string& name) {
    WriteFile(root / name, "From: a@example.org\nSubject: attached " + name + "\n\nbody\n");
    fs::rename(root / name, spool + name);
  }
  // Serves the window's events until done or seconds passed.
  bool Until(const std::function<bool()>& done, int seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) QTest::qWait(20);
    return done();
  }

  std::unique_ptr<testing_support::NotifySocket> notify;
  std::string service_run;
  trawlex::ui::TWindowDisplay display;
  std::unique_ptr<trawlex::ui::TMain> window;
  trawlex::StatusFollower follower;
  int exits = 0, lost = 0;
};

TEST_F(AttachedWindow, ShowsTheServicesCountersQueueAndActivityAsTheyChange) {
  DropMessage("before.eml");  // filtered before the window comes: in the snapshot
  ASSERT_TRUE(WaitFor([&] { return LogHas(1); }, 30));
  ASSERT_TRUE(follower.Attach(service_run + "status.sock", 5000));
  window->FormCreate();
  EXPECT_EQ(window->windowTitle(), "Trawlex (NT service)");
  EXPECT_EQ(window->CounterText(0), "1");
  EXPECT_EQ(window->Activity()->rowCount(), 2);  // the entry and the blank row
  EXPECT_EQ(window->IndicatorColor(), trawlex::ui::clLime);

  // The service filters while the window looks on.
  for (const char* name : {"one.eml", "two.eml", "three.eml"}) DropMessage(name);
  ASSERT_TRUE(Until([&] { return window->CounterText(0) == "4"; })) << window->CounterText(0).toStdString();
  EXPECT_EQ(window->CounterText(2), "4") << "spam";
  EXPECT_EQ(window->SpamMeterValue(), 100);
  EXPECT_EQ(window->Activity()->rowCount(), 5);
  EXPECT_EQ(window->Queue()->rowCount(), 1) << "the queue worked off: the blank row alone";
  EXPECT_EQ(window->LastResult(), "Spam message ignored.");
  EXPECT_EQ(trawlex::RecentActivity().front().Message, spool + "three.eml");
  window->grab().save(QString::fromStdString(ui_test::ScreenshotPath("attached_status")));

  // The settings are the service's: shown, not changed here.
  window->ChangePage(trawlex::ui::TMain::kSettingsPage);
  EXPECT_EQ(window->AppliedNote()->FullText(), "The service's settings are changed by its administrator.");
  EXPECT_FALSE(window->SettingsPages()->Settings.JvDirectoryEdit1->isEnabled());
  window->grab().save(QString::fromStdString(ui_test::ScreenshotPath("attached_settings")));
  const std::string ini = ReadFile(prog + "trawlex.ini");
  window->Stopservice1Click();
  EXPECT_TRUE(Until([&] { return exits == 1; }, 5));
  EXPECT_EQ(ReadFile(prog + "trawlex.ini"), ini) << "the window wrote the service's settings";
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the service ended with the window";

  // The service stops: the window says so.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
  EXPECT_TRUE(Until([&] { return lost == 1; }, 10));
}

}  // namespace
