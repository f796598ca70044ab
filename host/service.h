// The run-mode state and the service host on systemd: whether this process is the
// service "Trawlex", the service's state as systemd reports it, install and
// uninstall of its unit, and serving as a unit's main process (the sd_notify
// protocol: READY=1, STATUS=, RELOADING=1, STOPPING=1, EXTEND_TIMEOUT_USEC).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/display.h"

class QSocketNotifier;
class QTimer;

namespace trawlex {

inline constexpr char kServiceRunningMessage[] = "Trawlex is already running as a NT service.";

// Exit statuses of the program.
inline constexpr int kExitServiceFailed = 1;  // install, uninstall or serving failed
inline constexpr int kExitBadSettings = 2;    // the settings fail their check
inline constexpr int kExitStartFailed = 3;    // no work folder, a folder that cannot be watched

// Set once by SetupServiceMode, read-only afterwards.
extern std::string ServiceDisplayName;
extern std::string ServiceName;  // ServiceDisplayName with each " " as "_"
extern bool RunningAsService;
class TKelService;
extern TKelService* ServiceInstance;  // nullptr in desktop and headless mode

// The Win32 service state number for a unit's properties: 1 stopped, 2 start
// pending, 3 stop pending, 4 running, 5 continue pending, 6 pause pending, 7 paused;
// 0 when the unit is unknown or the properties could not be read.
uint32_t ServiceStateNumber(const std::string& load_state, const std::string& active_state,
                            const std::string& sub_state, const std::string& freezer_state);

// The state of the service unit ServiceName + ".service" on the local machine (a
// machine name other than empty cannot be asked and gives 0).
uint32_t GetServiceState(const std::string& machine, const std::string& service);
bool ServiceIsRunning(const std::string& machine, const std::string& service);

// Whether some parameter is switch_char + word, the word compared without case, for
// one of the switch characters given.
bool FindSwitch(const std::vector<std::string>& params, const std::string& word, const std::string& switch_chars);

// Decides the mode once: the service when the command line holds "install" or
// "uninstall" after "-", "/" or "\\", or when systemd started this process as a
// unit's main process. Sets the run-mode state and, in service mode, creates
// ServiceInstance. params are the command-line parameters without the program path.
bool SetupServiceMode(const std::string& display_name, const std::vector<std::string>& params);

// Frees ServiceInstance at the end of the program, while the event loop's objects
// can still be taken down.
void EndServiceMode();

// The unit file that install writes for the executable at exe_path.
std::string ServiceUnitText(const std::string& display_name, const std::string& exe_path);

// The STATUS= text: monitor state, watched folder, counters and last result.
struct ServiceStatusInfo {
  Indicator indicator = Indicator::Red;
  std::string directory;
  Statistics statistics;
  std::string last_result;
};
std::string ServiceStatusText(const ServiceStatusInfo& info);

// The engine's display in service mode: no window; every change of the status
// controls becomes a STATUS= line, at most one a second. Messages go to stderr and
// syslog, as headless.
class TServiceStatus : public Display {
 public:
  TServiceStatus();
  ~TServiceStatus() override;
  void ShowIndicator(Indicator colour) override;
  void ShowLastResult(const std::string& text) override;
  void ShowStatistics(const Statistics& statistics) override;
  // Sends before (assignments ending in "\n") with the current status.
  void Announce(const std::string& before);

 private:
  std::string Text() const;
  void Changed();
  // Sends the current status when it changed since the last one sent.
  void Flush();
  ServiceStatusInfo info_;
  std::string sent_;
  std::unique_ptr<QTimer> throttle_;
};

// The service object. Its settings are those a Win32 service of this program gets:
// stop accepted, pause refused, automatic start, a 5000 ms wait hint.
class TKelService {
 public:
  explicit TKelService(std::vector<std::string> params);
  ~TKelService();

  const bool AllowPause = false;
  const bool AllowStop = true;
  const int WaitHint = 5000;  // ms, sent as EXTEND_TIMEOUT_USEC
  std::string DisplayName;
  std::string Name;

  // The creation steps of the main window without a window: installs the service's
  // display (STATUS= lines), writes the debug line " << NT service started >>" and
  // starts the monitor. The settings are loaded before.
  void CreateServiceForm();

  // Install or uninstall when the command line asks for it ("-" or "/" only), else
  // serve until SIGTERM. Returns the exit status.
  int RunService();

  // The stop request (SIGTERM): tells systemd the service is stopping.
  void ServiceStop();

  // The command line holds "install" or "uninstall" after "-" or "/".
  bool InstallRequested() const;
  bool UninstallRequested() const;

 private:
  int Install();
  int Uninstall();
  int Serve();
  void Reload();
  // Reports how install or uninstall (action) ended, with error empty on success;
  // returns the exit status.
  int Finish(const std::string& action, const std::string& error);

  std::vector<std::string> params_;
  std::unique_ptr<TServiceStatus> status_;
  std::unique_ptr<QSocketNotifier> reload_notifier_;
  int reload_fd_ = -1;
};

}  // namespace trawlex
