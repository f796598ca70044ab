// The tray component on the offscreen platform, which has no tray: what a
// double-click runs, and that a missing tray is no error.
#include "ui/tray_icon.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <string>
#include <vector>

#include "tests/ui/qt_app.h"

using trawlex::ui::TKelTray;

namespace {

// A plain global, because a Qt message handler is a function pointer and cannot capture test
// state.
std::vector<std::string> warnings;

void Record(QtMsgType type, const QMessageLogContext&, const QString& text) {
  // Only warnings and worse are kept; debug and info messages are dropped.
  if (type != QtDebugMsg && type != QtInfoMsg) warnings.push_back(text.toStdString());
}

class TrayIconTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so the application exists before the QMenu is
  // built.
  QApplication* app = ui_test::EnsureQtApp();  // before the menu
  std::vector<std::string> calls;
  QMenu menu;
  QAction* Item(const char* name) {
    // Each added action records its name when triggered. The names are string literals, so the
    // captured pointer stays valid.
    return menu.addAction(name, [this, name] { calls.push_back(name); });
  }
};

TEST_F(TrayIconTest, WithoutATrayThereIsNoIconAndNoComplaint) {
  warnings.clear();
  QtMessageHandler previous = qInstallMessageHandler(Record);
  {
    TKelTray tray(nullptr, &menu);
    EXPECT_FALSE(tray.Icon()->isVisible());
    EXPECT_EQ(tray.Hint(), QGuiApplication::applicationDisplayName());  // the application's title
    tray.SetVersion("2.00");
    // SetVersion leaves Version() at "1.00".
    EXPECT_EQ(tray.Version(), "1.00");
  }
  qInstallMessageHandler(previous);
  // The streamed front() is evaluated only when the check fails, so it never runs on an empty
  // list.
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  EXPECT_EQ(TKelTray(nullptr, nullptr, "Tip").Hint(), "Tip");
}

TEST_F(TrayIconTest, DoubleClickRunsTheDefaultItemThenOnDblClick) {
  Item("first");
  menu.setDefaultAction(Item("default"));
  Item("last");
  TKelTray tray(nullptr, &menu);
  tray.OnDblClick = [&](TKelTray* sender) {
    EXPECT_EQ(sender, &tray);
    calls.push_back("OnDblClick");
  };
  // None of these reasons runs anything; only a double-click does.
  for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context,
                      QSystemTrayIcon::Unknown})
    tray.TrayMessage(reason);
  EXPECT_TRUE(calls.empty());
  tray.TrayMessage(QSystemTrayIcon::DoubleClick);
  // The default action runs first, then OnDblClick.
  EXPECT_EQ(calls, (std::vector<std::string>{"default", "OnDblClick"}));
}

TEST_F(TrayIconTest, DoubleClickWithoutADefaultItemOnlyCallsOnDblClick) {
  Item("first");
  TKelTray tray(nullptr, &menu);
  tray.OnDblClick = [&](TKelTray*) { calls.push_back("OnDblClick"); };
  tray.TrayMessage(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(calls, std::vector<std::string>{"OnDblClick"});
  TKelTray without_menu(nullptr);
  // With no menu and no OnDblClick set, a double-click must call nothing.
  without_menu.TrayMessage(QSystemTrayIcon::DoubleClick);  // no menu, no event: nothing
}

}  // namespace
