// Desktop notifications through a notification service of the test's own on a
// D-Bus session bus of its own (dbus-daemon): what is told, when, and that a flood
// gives one notification that replaces the one shown. Skipped without dbus-daemon.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>
#include <cstdlib>

#include "engine/activity_log.h"
#include "engine/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/qt_app.h"
#include "tests/support/x_session.h"
#include "ui/window_display.h"

using namespace trawlex;
using namespace trawlex::ui;

namespace {

struct Notification {
  QString app;
  uint replaces;
  QString summary, body;
};

// org.freedesktop.Notifications as a desktop offers it: records each Notify and
// answers it with the next id.
class FakeNotifications : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "Notify") return false;
    const QList<QVariant> args = message.arguments();
    if (args.size() != 8) return false;
    shown.push_back({args[0].toString(), args[1].toUInt(), args[3].toString(), args[4].toString()});
    connection.send(message.createReply(QVariant::fromValue(uint(100 + shown.size()))));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }
  std::vector<Notification> shown;
};

class NotifierTest : public ::testing::Test {
 protected:
  // A session bus of the test's own, named before anything in this program uses one.
  static void SetUpTestSuite() {
    if (!x_session::OnPath("dbus-daemon")) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    daemon = x_session::Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, "/dev/null", fds[1]);
    close(fds[1]);
    std::string address;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (daemon > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    close(fds[0]);
    if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    bus_address = address;
  }
  static void TearDownTestSuite() { x_session::End(daemon); }

  void SetUp() override {
    if (bus_address.empty()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
    ui_test::EnsureQtApp();
    service = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(bus_address), "notification-service"));
    ASSERT_TRUE(service->isConnected());
    ASSERT_TRUE(service->registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(service->registerVirtualObject("/org/freedesktop/Notifications", &fake));
    IniRec = TIniRec{};
    IniRec.MaxRecentLogItems = 100;
    ClearRecentActivity();
    display.Notifier().SetGatherTime(50);
    SetDisplay(&display);
  }
  void TearDown() override {
    SetDisplay(nullptr);
    if (service) {
      service->unregisterObject("/org/freedesktop/Notifications");
      service->unregisterService("org.freedesktop.Notifications");
      QDBusConnection::disconnectFromBus("notification-service");
    }
  }
  void Spam(const std::string& path) { LogActivity({"d", path, "9.9", "Spam message marked.", "f", "t", "s", true}); }
  void Ham(const std::string& path) { LogActivity({"d", path, "0.1", "Non spam message.", "f", "t", "s", false}); }
  void Failure() { CurrentDisplay().ShowLastResult("Scan failed: SpamAssassin gave no verdict (exit code 0); message left unchanged."); }
  bool Shown(std::size_t count) { return QTest::qWaitFor([&] { return fake.shown.size() >= count; }, 5000); }

  static inline pid_t daemon = -1;
  static inline std::string bus_address;
  std::unique_ptr<QDBusConnection> service;
  FakeNotifications fake;
  TWindowDisplay display;
};

TEST_F(NotifierTest, SpamAndFailedScansAreToldAsTheSettingAsks) {
  struct Case {
    int setting;
    const char* summary;  // what the events below give; nullptr: nothing
  } cases[] = {
      {0, nullptr},
      {1, "Trawlex: spam message"},
      {2, "Trawlex: scan failed"},
      {3, "Trawlex: spam message, scan failed"},
  };
  for (const Case& c : cases) {
    fake.shown.clear();
    IniRec.DesktopNotify = c.setting;
    Ham("/spool/ham.msg");
    Spam("/spool/spam.msg");
    Failure();
    // The events above are told (or, with 0, have had their time) before a sentinel
    // that every setting tells, so that it is never gathered with them on a slow machine.
    if (c.summary)
      ASSERT_TRUE(Shown(1)) << c.setting;
    else
      QTest::qWait(100);
    IniRec.DesktopNotify = 3;
    Spam("/spool/sentinel.msg");
    ASSERT_TRUE(Shown(c.summary ? 2 : 1)) << c.setting;
    if (!c.summary) {
      EXPECT_EQ(fake.shown.size(), 1u);
      EXPECT_EQ(fake.shown[0].body, "Spam message marked. /spool/sentinel.msg");
      continue;
    }
    EXPECT_EQ(fake.shown[0].app, "Trawlex");
    EXPECT_EQ(fake.shown[0].summary, c.summary) << c.setting;
    EXPECT_EQ(fake.shown[0].body,
              c.setting == 1 ? "Spam message marked. /spool/spam.msg"
              : c.setting == 2 ? "Scan failed: SpamAssassin gave no verdict (exit code 0); message left unchanged."
                               : "Last: Scan failed: SpamAssassin gave no verdict (exit code 0); message left unchanged.")
        << c.setting;
  }
}

TEST_F(NotifierTest, AFloodGivesOneNotificationThatReplacesTheLastOne) {
  IniRec.DesktopNotify = 3;
  Spam("/spool/first.msg");
  ASSERT_TRUE(Shown(1));
  EXPECT_EQ(fake.shown[0].replaces, 0u);
  for (int i = 0; i < 1500; ++i) Spam("/spool/flood-" + std::to_string(i) + ".msg");
  Failure();
  Failure();
  ASSERT_TRUE(Shown(2));
  QTest::qWait(200);
  ASSERT_EQ(fake.shown.size(), 2u);
  EXPECT_EQ(fake.shown[1].summary, "Trawlex: 1,500 spam messages, 2 scans failed");
  EXPECT_EQ(fake.shown[1].replaces, 101u) << "the first notification's id";
}

}  // namespace
