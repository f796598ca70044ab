// The main window as the program creates it, on a temporary program folder with the
// real directory monitor; message boxes are answered through the message hook and
// recorded. The Qt application is the offscreen one of qt_app.h unless a test
// program made another before.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "engine/activity_log.h"
#include "engine/queue.h"
#include "engine/settings.h"
#include "engine/spamassassin_run.h"
#include "host/monitor_host.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/qt_app.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/window_display.h"

namespace ui_test {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    using namespace trawlex;
    ProgramDir = dir.path();
    TempDir = dir / "tmp/";
    mkdir(TempDir.c_str(), 0700);
    UseScanFolder(TempDir);
    IniRec = TIniRec{};
    ClearMessageQueue();
    ClearRecentActivity();
    trawlex::ui::SetMessageHook([this](const QString& text) { messages.push_back(text); });
    SetMonitorHost(&host);
    SetDisplay(&display);
  }
  void TearDown() override {
    window.reset();
    trawlex::SetDisplay(nullptr);
    trawlex::SetMonitorHost(nullptr);
    trawlex::ui::SetMessageHook(nullptr);
  }
  // Loads trawlex.ini and creates the window as the program does.
  void Create(const std::string& ini = "") {
    using namespace trawlex;
    if (!ini.empty()) testing_support::WriteFile(IniFilePath(), ini);
    LoadSettings();
    FixDebugSwitch();
    window = std::make_unique<ui::TMain>();
    window->OnExit = [this] { ++exits; };
    display.SetWindow(window.get());
    window->FormCreate();
  }
  // Settings that pass their check: the test's folder watched, cat as SpamAssassin.
  std::string ValidIni() {
    testing_support::WriteFile(dir / "user_prefs.txt", "");
    return "[settings]\nDirToMonitor=" + dir.path() + "\n[spamassassin]\nExePath=/bin/cat\nConfigDir=/\n";
  }
  void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center()); }
  // The window's push button with this caption ("&" marks its Alt key).
  QPushButton* Button(const QString& caption) {
    for (QPushButton* b : window->findChildren<QPushButton*>())
      if (b->text() == caption) return b;
    return nullptr;
  }

  testing_support::TempDir dir;
  trawlex::QtMonitorHost host;
  trawlex::ui::TWindowDisplay display;
  std::unique_ptr<trawlex::ui::TMain> window;
  std::vector<QString> messages;
  int exits = 0;
};

}  // namespace ui_test
