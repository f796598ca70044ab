// trawlex: loads trawlex.ini beside the program, starts the monitor and filters the
// spool directory. It runs in one of three modes, decided once at start:
// - service mode, when systemd started it as a unit's main process, or when the
//   command line asks to install or uninstall the service: no window;
// - desktop mode with its window, when a display is set (DISPLAY, WAYLAND_DISPLAY
//   or QT_QPA_PLATFORM);
// - headless otherwise, until SIGTERM or SIGINT (SIGHUP reloads the settings).
// --help, --version and --check answer and end before any of these.
#include <QApplication>
#include <QSocketNotifier>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/activity_log.h"
#include "engine/display.h"
#include "engine/queue.h"
#include "engine/settings.h"
#include "engine/spamassassin_run.h"
#include "host/monitor_host.h"
#include "host/options.h"
#include "host/reload.h"
#include "host/service.h"
#include "platform/paths.h"
#include "platform/service_manager.h"
#include "platform/termination_signals.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/window_display.h"

namespace {

// Clears the scan files and lets the work folder go when main returns.
struct ScanFolderRelease {
  ~ScanFolderRelease() {
    trawlex::ReleaseScanFolders();
    platform::ReleaseWorkFolder();
  }
};

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

bool HasDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

// Everything after the mode decision; returns the exit status.
int Run(QCoreApplication* app, bool desktop) {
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
  DefaultStateFile = platform::StateFolder("trawlex", RunningAsService) + "trawlex.db";
  LoadSettings();
  FixDebugSwitch();
  ReportSettingsWarnings();
  SetEventHook([] { QCoreApplication::processEvents(); });

  QtMonitorHost host;
  SetMonitorHost(&host);
  // The display outlives the window: the engine may report after the window is gone.
  ui::TWindowDisplay window_display;
  std::unique_ptr<ui::TMain> window;

  int signal_fd = platform::TerminationSignalFd();
  QSocketNotifier on_signal(signal_fd, QSocketNotifier::Read);
  QObject::connect(&on_signal, &QSocketNotifier::activated, [&] {
    platform::ReadSignal(signal_fd);
    ScanStopRequested = true;  // a scan in work is killed, its message left alone
    if (window) {
      // Nobody may be there to answer a box: from here on a failure (trawlex.ini that
      // cannot be written) goes to stderr, syslog and the debug log, and the exit goes on.
      SetDisplay(nullptr);
      window->Stopservice1Click();
      return;
    }
    if (ServiceInstance) ServiceInstance->ServiceStop();
    if (MonitorActive()) StopMonitor();
    // Queued, so that it also ends a loop that has not started yet.
    QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
  });

  // SIGHUP reads the settings again, headless as in the service.
  std::unique_ptr<QSocketNotifier> on_reload;
  const int reload_fd = (desktop || RunningAsService) ? -1 : platform::ReloadSignalFd();
  if (reload_fd >= 0) {
    on_reload = std::make_unique<QSocketNotifier>(reload_fd, QSocketNotifier::Read);
    QObject::connect(on_reload.get(), &QSocketNotifier::activated, [&] {
      if (!platform::ReadSignal(reload_fd)) return;
      ReloadWhenIdle([] {}, [app](int status) {
        if (status != 0) app->exit(status);
      });
    });
  }

  int code = 0;
  try {
    if (desktop) {
      SetDisplay(&window_display);
      window = std::make_unique<ui::TMain>();
      window_display.SetWindow(window.get());
      window->FormCreate();
    } else if (RunningAsService) {
      // Settings that fail their check are reported here; the service's run step
      // ends with a failure status (install and uninstall go on).
      ServiceInstance->CreateServiceForm();
    } else {
      StartMonitor();
      // The settings check already reported what is wrong, on stderr and in syslog.
      if (!MonitorActive()) code = kExitBadSettings;
    }
  } catch (const std::exception& e) {
    CurrentDisplay().ShowMessage(e.what());
    code = kExitStartFailed;
  }
  if (RunningAsService) {
    if (code == 0 || ServiceInstance->InstallRequested() || ServiceInstance->UninstallRequested())
      code = ServiceInstance->RunService();
  } else if (code == 0 && !(window && window->AnotherInstanceRunning())) {
    code = app->exec();  // a second start of the window ends here, with status 0
  }
  window.reset();
  SetDisplay(nullptr);
  SetMonitorHost(nullptr);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  using namespace trawlex;
  const std::vector<std::string> params(argv + 1, argv + argc);
  switch (ParseRequest(params)) {
    case ProgramRequest::Help:
      std::fputs(HelpText(argv[0]).c_str(), stdout);
      return 0;
    case ProgramRequest::Version:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case ProgramRequest::Check:
      ProgramDir = platform::ExecutableDir();
      return CheckSettingsFile();
    case ProgramRequest::Run:
      break;
  }
  const bool already_running = ServiceIsRunning("", "Trawlex");
  const bool service = SetupServiceMode("Trawlex", params);
  const bool desktop = !service && HasDisplay();
  std::unique_ptr<QCoreApplication> app(desktop ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));
  QCoreApplication::setApplicationName("Trawlex");
  if (already_running) {
    if (desktop)
      ui::ShowMessageBox(nullptr, kServiceRunningMessage);
    else
      CurrentDisplay().ShowMessage(kServiceRunningMessage);
    // Start-up goes on; the event loop that runs next ends as soon as it starts.
    QMetaObject::invokeMethod(app.get(), &QCoreApplication::quit, Qt::QueuedConnection);
  }
  int code = Run(app.get(), desktop);
  EndServiceMode();
  return code;
}
