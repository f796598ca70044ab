// trawlex: loads trawlex.ini beside the program, starts the monitor and filters the
// spool directory. With a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set)
// it runs in desktop mode with its window; without one it runs headless until
// SIGTERM or SIGINT.
#include <QApplication>
#include <QSocketNotifier>

#include <clocale>
#include <cstdlib>
#include <exception>
#include <memory>

#include "engine/activity_log.h"
#include "engine/display.h"
#include "engine/queue.h"
#include "engine/settings.h"
#include "engine/spamassassin_run.h"
#include "host/monitor_host.h"
#include "platform/paths.h"
#include "platform/termination_signals.h"
#include "ui/main_window.h"
#include "ui/window_display.h"

namespace {

constexpr int kExitBadSettings = 2;
constexpr int kExitStartFailed = 3;

// Clears the scan files and lets the work folder go when main returns.
struct ScanFolderRelease {
  ~ScanFolderRelease() {
    trawlex::RemoveScanFiles();
    platform::ReleaseWorkFolder();
  }
};

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

bool HasDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const bool desktop = HasDisplay();
  std::unique_ptr<QCoreApplication> app(desktop ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));
  QCoreApplication::setApplicationName("Trawlex");
  using namespace trawlex;
  try {
    ProgramDir = platform::ExecutableDir();
    TempDir = platform::PrivateTempDir("trawlex");
    // A work folder of this process's own inside it: another trawlex of the same
    // user scans in another one.
    UseScanFolder(platform::LockWorkFolder(TempDir));
  } catch (const std::exception& e) {
    CurrentDisplay().ShowMessage(e.what());
    return kExitStartFailed;
  }
  ScanFolderRelease release;
  LoadSettings();
  FixDebugSwitch();
  SetEventHook([] { QCoreApplication::processEvents(); });

  QtMonitorHost host;
  SetMonitorHost(&host);
  // The display outlives the window: the engine may report after the window is gone.
  ui::TWindowDisplay window_display;
  std::unique_ptr<ui::TMain> window;

  int signal_fd = platform::TerminationSignalFd();
  QSocketNotifier on_signal(signal_fd, QSocketNotifier::Read);
  QObject::connect(&on_signal, &QSocketNotifier::activated, [&] {
    platform::ReadTerminationSignal(signal_fd);
    ScanStopRequested = true;  // a scan in work is killed, its message left alone
    if (window) {
      window->Stopservice1Click();
      return;
    }
    if (MonitorActive()) StopMonitor();
    // Queued, so that it also ends a loop that has not started yet.
    QMetaObject::invokeMethod(app.get(), &QCoreApplication::quit, Qt::QueuedConnection);
  });

  int code = 0;
  try {
    if (desktop) {
      SetDisplay(&window_display);
      window = std::make_unique<ui::TMain>();
      window_display.SetWindow(window.get());
      window->FormCreate();
    } else {
      StartMonitor();
      // The settings check already reported what is wrong, on stderr and in syslog.
      if (!MonitorActive()) code = kExitBadSettings;
    }
  } catch (const std::exception& e) {
    CurrentDisplay().ShowMessage(e.what());
    code = kExitStartFailed;
  }
  if (code == 0) code = app->exec();
  window.reset();
  SetDisplay(nullptr);
  SetMonitorHost(nullptr);
  return code;
}
