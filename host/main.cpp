// trawlex: loads trawlex.ini beside the program, starts the monitor and filters the
// spool directory. It runs in one of three modes, decided once at start:
// - service mode, when systemd started it as a unit's main process, or when the
//   command line asks to install or uninstall the service: no window;
// - desktop mode with its window, when a display is set (DISPLAY, WAYLAND_DISPLAY
//   or QT_QPA_PLATFORM);
// - headless otherwise, until SIGTERM or SIGINT (SIGHUP reloads the settings).
// --help, --version, --check and --status answer and end before any of these.
// Every mode serves its status socket, and the metrics when MetricsListen is set.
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
#include "host/metrics_server.h"
#include "host/service.h"
#include "host/status_follower.h"
#include "host/status_query.h"
#include "host/status_server.h"
#include "platform/event_log.h"
#include "platform/paths.h"
#include "platform/private_folder.h"
#include "platform/service_manager.h"
#include "platform/termination_signals.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/queue_model.h"
#include "ui/activity_model.h"
#include "ui/window_display.h"
#include "platform/runtime_folder.h"

namespace {

// Removes the private folder with the scan files when main returns.
struct RunFolderRelease {
  ~RunFolderRelease() {
    trawlex::ReleaseScanFolders();
    platform::ReleaseRunFolder();
  }
};

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// The program's folder (trawlex.ini lives there); false with a message when the
// kernel does not tell it (no /proc).
bool FindProgramDir() {
  trawlex::ProgramDir = platform::ExecutableDir();
  if (!trawlex::ProgramDir.empty()) return true;
  trawlex::CurrentDisplay().ShowMessage(
      "Trawlex cannot find its own folder, where trawlex.ini is kept: /proc/self/exe cannot be read (is /proc "
      "mounted?).");
  return false;
}

bool HasDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

// Something trawlex goes on without (the status socket, the metrics): stderr, the
// debug log and syslog.
void Warn(const std::string& text) {
  platform::WriteStderr(text);
  platform::LogSystemError(text);
  trawlex::WriteDebugLine(" " + text);
}

// The status socket and the metrics endpoint, for as long as the program runs.
struct Reporting {
  explicit Reporting(const char* mode) : status(mode) {}
  ~Reporting() {
    trawlex::SetDisplayTap(nullptr);
    trawlex::SettingsReloaded = nullptr;
  }
  void Start() {
    using namespace trawlex;
    std::string problem;
    try {
      const std::string path = RunningAsService ? ServiceStatusSocket(true) : UserStatusSocket(ProgramDir, true);
      problem = status.Listen(path, RunningAsService);
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (problem.empty())
      SetDisplayTap(&status);
    else
      Warn("No status socket: " + problem + "; trawlex --status cannot ask this trawlex.");
    ListenMetrics();
    SettingsReloaded = [this] { ListenMetrics(); };
  }
  void ListenMetrics() {
    std::string problem = metrics.Listen(trawlex::IniRec.MetricsListen);
    if (!problem.empty()) Warn("No metrics: " + problem);
  }
  trawlex::StatusServer status;
  trawlex::MetricsServer metrics;
};

// Everything after the mode decision; returns the exit status.
int Run(QCoreApplication* app, bool desktop) {
  using namespace trawlex;
  if (!FindProgramDir()) return kExitStartFailed;
  try {
    // A new folder with an unpredictable name for each run: nothing another user
    // makes in /tmp can stand in its way or in its place.
    TempDir = platform::TakeRunFolder("trawlex-");
    UseScanFolder(TempDir);
  } catch (const std::exception& e) {
    CurrentDisplay().ShowMessage(e.what());
    return kExitStartFailed;
  }
  RunFolderRelease release;
  DefaultStateFile = platform::StateFolder("trawlex", RunningAsService) + "trawlex.db";
  DefaultMoveDir = platform::StateFolder("trawlex", RunningAsService) + "spam/";
  LoadSettings();
  FixDebugSwitch();
  ReportSettingsWarnings();
  SetEventHook([] { QCoreApplication::processEvents(); });

  // Serves from before the monitor starts, so that the socket hears every change.
  Reporting reporting(RunningAsService ? "service" : desktop ? "desktop" : "headless");
  if (!(RunningAsService && (ServiceInstance->InstallRequested() || ServiceInstance->UninstallRequested())))
    reporting.Start();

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

// The window on the running service, fed by its status socket at path; returns the
// exit status, or -1 when the service cannot be followed (nothing was shown then).
int RunAttached(QCoreApplication* app, const std::string& path) {
  using namespace trawlex;
  if (!FindProgramDir()) return -1;
  LoadSettings();  // the service's trawlex.ini, shown on the settings pages
  ui::TWindowDisplay display;
  SetDisplay(&display);
  int code = -1;
  {
    ui::TMain window;
    display.SetWindow(&window);
    window.AttachToService();
    StatusFollower follower;
    follower.ListsReplaced = [&window] {
      window.Queue()->Cleared();
      window.Activity()->Cleared();
    };
    follower.Lost = [&] {
      display.ShowIndicator(Indicator::Red);
      display.ShowStatusLine("The Trawlex service has stopped or cannot be followed any more.");
    };
    if (follower.Attach(path, 5000)) {
      window.OnExit = [app] { app->quit(); };
      window.FormCreate();
      code = window.AnotherInstanceRunning() ? 0 : app->exec();
    }
    display.SetWindow(nullptr);
  }
  SetDisplay(nullptr);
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
      return FindProgramDir() ? CheckSettingsFile() : kExitBadSettings;
    case ProgramRequest::Status:
      return FindProgramDir() ? QueryStatus() : kStatusCannotAsk;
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
    // Where the service's status socket lets this user in, the window shows the
    // service; elsewhere the program ends as it always did.
    if (desktop && !service) {
      const std::string path = ServiceStatusSocket(false);
      if (platform::ConnectSocket(path) == platform::SocketState::kLive) {
        int attached = RunAttached(app.get(), path);
        if (attached >= 0) return attached;
      }
    }
    // Start-up goes on; the event loop that runs next ends as soon as it starts.
    QMetaObject::invokeMethod(app.get(), &QCoreApplication::quit, Qt::QueuedConnection);
  }
  int code = Run(app.get(), desktop);
  EndServiceMode();
  return code;
}
