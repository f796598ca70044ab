/*
 * Integrates trawlex with systemd. SetupServiceMode picks service mode from the install switches
 * or a start by the service manager and creates the one TKelService. CreateServiceForm must come
 * before RunService, because Serve and Reload use the TServiceStatus it makes. RunService installs
 * the unit file (write, daemon-reload, enable), uninstalls it, or serves: it sends READY, turns
 * SIGHUP into a reload and runs the event loop. While serving, TServiceStatus is the display and
 * gathers changes into STATUS= notifications at most once a second.
 */
#include "host/service.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "engine/activity_log.h"
#include "engine/queue.h"
#include "engine/settings.h"
#include "host/reload.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/termination_signals.h"

namespace trawlex {

std::string ServiceDisplayName;
std::string ServiceName;
bool RunningAsService = false;
TKelService* ServiceInstance = nullptr;

namespace {

// Owns the service object; ServiceInstance is only a raw alias of it.
std::unique_ptr<TKelService> service_object;

// Milliseconds between two STATUS= lines at most.
constexpr int kStatusIntervalMs = 1000;

// The STATUS= line when the settings fail their check (which reported the details).
constexpr char kBadSettingsStatus[] = "STATUS=Trawlex settings are not correct (or not yet set)";

std::string UnitName(const std::string& service) { return service + ".service"; }

// The system's text for an errno value, as the platform writes it.
std::string SystemText(int err) { return platform::SystemError(err).what(); }

// The text of a systemctl run that failed: its own words, else its status.
std::string SystemctlFailure(const std::vector<std::string>& args, const platform::CommandResult& r) {
  // For example, {"enable", "Trawlex.service"} with status 1 gives "systemctl enable
  // Trawlex.service failed with status 1: " followed by its output.
  std::string words = "systemctl";
  for (const std::string& a : args) words += " " + a;
  std::string output = r.output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  std::string text = words + " failed with status " + std::to_string(r.status);
  if (!output.empty()) text += ": " + output;
  return text;
}

// Runs systemctl; empty text when it succeeded, else the failure text.
std::string Systemctl(const std::vector<std::string>& args) {
  platform::CommandResult r = platform::RunSystemctl(args);
  return r.status == 0 ? "" : SystemctlFailure(args, r);
}

// ExecStart's command: the path alone, double-quoted when it holds blanks, quotes or
// backslashes; "%" and "$" escaped so that systemd takes them literally.
std::string ExecPath(const std::string& path) {
  // For example, "/opt/my app/trawlex" comes out quoted, "/opt/50%/t" becomes /opt/50%%/t
  // unquoted, and a backslash or quote is escaped and forces quoting.
  std::string escaped;
  bool quote = false;
  for (char c : path) {
    if (c == '%') {
      escaped += "%%";
    } else if (c == '$') {
      escaped += "$$";
    } else if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
      quote = true;
    } else {
      if (c == ' ' || c == '\t' || c == '\'') quote = true;
      escaped += c;
    }
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

// path with its control characters as \xHH, for a message.
std::string EscapedPath(const std::string& path) {
  std::string text;
  for (char c : path) {
    // Control characters and DEL only: a line feed becomes \x0A.
    if ((unsigned char)c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", unsigned((unsigned char)c));
      text += hex;
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

uint32_t ServiceStateNumber(const std::string& load_state, const std::string& active_state,
                            const std::string& sub_state, const std::string& freezer_state) {
  // A missing or unknown unit gives 0. A freezer state is checked before the active state and
  // outranks it.
  if (active_state.empty() || load_state == "not-found") return 0;
  if (freezer_state == "freezing") return 6;  // pause pending
  if (freezer_state == "frozen") return 7;    // paused
  if (freezer_state == "thawing") return 5;   // continue pending
  if (active_state == "active" || active_state == "reloading") return 4;
  // "activating" while waiting to restart gives the same number as inactive or failed; any other
  // activating gives 2.
  if (active_state == "activating") return sub_state == "auto-restart" ? 1 : 2;
  if (active_state == "deactivating") return 3;
  if (active_state == "inactive" || active_state == "failed" || active_state == "maintenance") return 1;
  return 0;
}

uint32_t GetServiceState(const std::string& machine, const std::string& service) {
  // Any non-empty machine gives 0: only the local service manager is asked.
  if (!machine.empty()) return 0;
  platform::UnitState s = platform::QueryUnitState(UnitName(service));
  return ServiceStateNumber(s.LoadState, s.ActiveState, s.SubState, s.FreezerState);
}

bool ServiceIsRunning(const std::string& machine, const std::string& service) {
  // 4 is what an active or reloading unit that is not frozen gives.
  return GetServiceState(machine, service) == 4;
}

// The first character must be one of switch_chars and the rest must equal word, ignoring case:
// "-Install" matches "install", "--install" does not.
bool FindSwitch(const std::vector<std::string>& params, const std::string& word, const std::string& switch_chars) {
  for (const std::string& p : params) {
    if (p.empty() || switch_chars.find(p[0]) == std::string::npos) continue;
    if (strcasecmp(p.c_str() + 1, word.c_str()) == 0) return true;
  }
  return false;
}

bool SetupServiceMode(const std::string& display_name, const std::vector<std::string>& params) {
  ServiceDisplayName = display_name;
  ServiceName = display_name;
  // Spaces become underscores: "Trawlex Monitor" becomes the name "Trawlex_Monitor".
  for (char& c : ServiceName)
    if (c == ' ') c = '_';
  const std::string chars = "-/\\";
  // Install and uninstall count as service mode even when run from a shell, so RunService handles
  // them.
  RunningAsService = FindSwitch(params, "install", chars) || FindSwitch(params, "uninstall", chars) ||
                     platform::StartedByServiceManager();
  if (RunningAsService) {
    service_object = std::make_unique<TKelService>(params);
    ServiceInstance = service_object.get();
  }
  return RunningAsService;
}

void EndServiceMode() {
  // The alias is cleared before the object is destroyed, so nothing can reach a deleted service
  // through it.
  ServiceInstance = nullptr;
  service_object.reset();
}

std::string ServiceUnitText(const std::string& display_name, const std::string& exe_path) {
  // Type=notify matches the READY=1 that Serve sends, and ExecReload's SIGHUP reaches the reload
  // descriptor that Serve watches.
  return "[Unit]\n"
         "Description=" + display_name + "\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + ExecPath(exe_path) + "\n"
         "ExecReload=/bin/kill -HUP $MAINPID\n"
         "# The record of filtered messages: /var/lib/trawlex/trawlex.db.\n"
         "StateDirectory=trawlex\n"
         "# The status socket (trawlex --status, the window on the service): /run/trawlex/,\n"
         "# made afresh at each start and removed at the stop, so no socket outlives the\n"
         "# service and no other user can make the folder first. trawlex gives the folder\n"
         "# and the socket to the group trawlex when it exists: its members may ask, no\n"
         "# one else.\n"
         "RuntimeDirectory=trawlex\n"
         "RuntimeDirectoryMode=0750\n"
         "\n"
         "# The sandbox. trawlex must still read and write the spool and MoveDir (anywhere\n"
         "# under /var, /srv, /opt or /home), write its logs beside itself in /opt, run\n"
         "# SpamAssassin or spamc, and reach spamd hosts over the network.\n"
         "# Logs and records are for root and its group only.\n"
         "UMask=0027\n"
         "# Neither trawlex nor SpamAssassin needs to gain privileges through set-user-id programs.\n"
         "NoNewPrivileges=yes\n"
         "RestrictSUIDSGID=yes\n"
         "# Root's powers reduced to the file work: reading and replacing messages of any\n"
         "# owner (DAC), keeping a marked message's owner and mode (CHOWN, FOWNER), and the\n"
         "# write lease of the in-use test on others' files (LEASE).\n"
         "CapabilityBoundingSet=CAP_CHOWN CAP_FOWNER CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH CAP_LEASE\n"
         "# Scan copies go to a /tmp of the service's own; no other process can see or plant them.\n"
         "PrivateTmp=yes\n"
         "PrivateMounts=yes\n"
         "# No device beyond /dev/null, /dev/zero and the random sources.\n"
         "PrivateDevices=yes\n"
         "# /usr, /boot and /etc read-only; /var, /srv, /opt and /home stay writable for\n"
         "# spools wherever an administrator keeps them.\n"
         "ProtectSystem=full\n"
         "# Nothing of the kernel, the clock, the host name or the control groups is changed.\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "# Other users' processes stay hidden: with CAP_LEASE the in-use test needs no /proc walk.\n"
         "ProtectProc=invisible\n"
         "RestrictRealtime=yes\n"
         "RestrictNamespaces=yes\n"
         "LockPersonality=yes\n"
         "# Perl and Qt generate no machine code at run time.\n"
         "MemoryDenyWriteExecute=yes\n"
         "SystemCallArchitectures=native\n"
         "# The calls an ordinary service makes; anything else fails with EPERM rather than\n"
         "# killing a scan.\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallErrorNumber=EPERM\n"
         "# Local sockets (the journal, sd_notify, spamd's socket) and TCP to spamd hosts.\n"
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

// For example, Green on /var/spool gives "Monitor active on /var/spool, idle; processed 3, skipped
// 0, …". The last result is added only when it is not empty.
std::string ServiceStatusText(const ServiceStatusInfo& info) {
  std::string text;
  switch (info.indicator) {
    case Indicator::Red: text = "Monitor paused"; break;
    case Indicator::Green: text = "Monitor active on " + info.directory + ", idle"; break;
    case Indicator::Yellow: text = "Monitor active on " + info.directory + ", processing"; break;
  }
  const Statistics& s = info.statistics;
  text += "; processed " + std::to_string(s.processed) + ", skipped " + std::to_string(s.skipped) + ", spam " +
          std::to_string(s.spam) + ", non spam " + std::to_string(s.non_spam) + ", ignored " +
          std::to_string(s.ignored);
  if (!info.last_result.empty()) text += "; last result: " + info.last_result;
  // One line: a line feed would end the assignment.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// A single-shot timer: each burst of changes ends in exactly one Flush.
TServiceStatus::TServiceStatus() : throttle_(std::make_unique<QTimer>()) {
  throttle_->setSingleShot(true);
  QObject::connect(throttle_.get(), &QTimer::timeout, [this] { Flush(); });
}

TServiceStatus::~TServiceStatus() = default;

void TServiceStatus::ShowIndicator(Indicator colour) {
  // Each setter stores its part and leaves the sending to Changed.
  info_.indicator = colour;
  Changed();
}

void TServiceStatus::ShowLastResult(const std::string& text) {
  info_.last_result = text;
  Changed();
}

void TServiceStatus::ShowStatistics(const Statistics& statistics) {
  info_.statistics = statistics;
  Changed();
}

std::string TServiceStatus::Text() const {
  ServiceStatusInfo info = info_;
  // The directory is read from IniRec at the moment the text is made, so a reloaded folder shows
  // up without a setter.
  info.directory = IniRec.DirToMonitor;
  return ServiceStatusText(info);
}

void TServiceStatus::Changed() {
  // A change waits for the next free moment, so that a burst of messages gives one
  // line a second, not one per step.
  if (!throttle_->isActive()) throttle_->start(kStatusIntervalMs);
}

void TServiceStatus::Flush() {
  // Only a text that differs from the last one sent is sent.
  if (Text() != sent_) Announce("");
}

void TServiceStatus::Announce(const std::string& before) {
  // The pending flush is stopped and sent_ updated, so Flush does not repeat this text. before is
  // sent in the same message: "READY=1\n" gives "READY=1\nSTATUS=…".
  throttle_->stop();
  sent_ = Text();
  platform::NotifyServiceManager(before + "STATUS=" + sent_);
}

// The names are copied from the globals that SetupServiceMode set just before it creates this
// object.
TKelService::TKelService(std::vector<std::string> params)
    : DisplayName(ServiceDisplayName), Name(ServiceName), params_(std::move(params)) {}

TKelService::~TKelService() {
  // The display is cleared only while it is still this status object.
  if (status_ && IsCurrentDisplay(status_.get())) SetDisplay(nullptr);
}

// Case is ignored, so "-install" and "/INSTALL" both match.
bool TKelService::InstallRequested() const { return FindSwitch(params_, "INSTALL", "-/"); }
bool TKelService::UninstallRequested() const { return FindSwitch(params_, "UNINSTALL", "-/"); }

void TKelService::CreateServiceForm() {
  // Start pending, with the wait hint.
  platform::NotifyServiceManager("EXTEND_TIMEOUT_USEC=" + std::to_string(WaitHint * 1000LL));
  status_ = std::make_unique<TServiceStatus>();
  // The display is set before StartMonitor so that messages from the start reach it.
  SetDisplay(status_.get());
  WriteDebugLine(" << NT service started >>");
  StartMonitor();
}

int TKelService::RunService() {
  // When both switches are given, install wins.
  if (InstallRequested()) return Install();
  if (UninstallRequested()) return Uninstall();
  return Serve();
}

// Errors go to the service's display, which writes them to stderr and syslog as
// headless; success to stdout unless the command line asks for silence.
int TKelService::Finish(const std::string& action, const std::string& error) {
  if (!error.empty()) {
    CurrentDisplay().ShowMessage("Service \"" + DisplayName + "\" failed to " + action + " with error: \"" + error +
                                 "\"");
    return kExitServiceFailed;
  }
  if (!FindSwitch(params_, "SILENT", "-/")) {
    // action "install" prints "Service installed successfully".
    std::printf("Service %sed successfully\n", action.c_str());
    std::fflush(stdout);
  }
  return 0;
}

int TKelService::Install() {
  const std::string unit = platform::UnitDir() + UnitName(Name);
  const std::string exe = platform::ExecutablePath();
  // A line feed would end ExecStart= and start lines of its own in the unit.
  for (char c : exe)
    if ((unsigned char)c < 0x20 || c == 0x7f)
      return Finish("install", "the program's path holds a control character; move it to a plain path: " +
                                   EscapedPath(exe));
  std::string error;
  // A nonzero result is an errno value, turned into the system's text.
  if (int err = platform::WriteNewFile(unit, ServiceUnitText(DisplayName, exe))) {
    error = SystemText(err);
  } else {
    // daemon-reload runs before enable so that systemd knows the new unit.
    error = Systemctl({"daemon-reload"});
    if (error.empty()) error = Systemctl({"enable", UnitName(Name)});
    // A unit that systemd did not take is removed again: a later install starts afresh.
    if (!error.empty()) platform::RemoveFile(unit);
  }
  return Finish("install", error);
}

int TKelService::Uninstall() {
  const std::string unit = platform::UnitDir() + UnitName(Name);
  // The order is disable, remove the file, daemon-reload; each step runs only if the one before it
  // succeeded.
  std::string error = Systemctl({"disable", UnitName(Name)});
  // errno is read straight after the failed removal, before anything can change it.
  if (error.empty() && !platform::RemoveFile(unit)) error = SystemText(errno);
  if (error.empty()) error = Systemctl({"daemon-reload"});
  return Finish("uninstall", error);
}

int TKelService::Serve() {
  if (!platform::StartedByServiceManager()) {
    CurrentDisplay().ShowMessage(
        "Service \"" + Name +
        "\" cannot run: it was not started by the service manager (INVOCATION_ID and NOTIFY_SOCKET are not set)");
    return kExitServiceFailed;
  }
  // The settings check has been reported already; nothing can correct them while
  // the service runs.
  if (!MonitorActive()) {
    // The service exits before READY, and the status line tells systemctl status why.
    platform::NotifyServiceManager(kBadSettingsStatus);
    return kExitBadSettings;
  }
  reload_fd_ = platform::ReloadSignalFd();
  // Without a descriptor, no reload handler is connected.
  if (reload_fd_ >= 0) {
    reload_notifier_ = std::make_unique<QSocketNotifier>(reload_fd_, QSocketNotifier::Read);
    QObject::connect(reload_notifier_.get(), &QSocketNotifier::activated, [this] {
      // Reload runs only when ReadSignal reports a signal that was read.
      if (platform::ReadSignal(reload_fd_)) Reload();
    });
  }
  // READY=1 and the first STATUS= line go together; exec's result becomes the service's exit
  // status.
  status_->Announce("READY=1\n");
  return QCoreApplication::exec();
}

void TKelService::Reload() {
  ReloadWhenIdle(
      [] {
        // systemd's reload protocol wants RELOADING=1 together with the current monotonic time.
        platform::NotifyServiceManager("RELOADING=1\nMONOTONIC_USEC=" +
                                       std::to_string(platform::MonotonicMicroseconds()));
      },
      [this](int code) {
        // After a successful reload, READY=1 ends the reloading state and the service keeps
        // running.
        if (code == 0) return status_->Announce("READY=1\n");
        if (code == kExitBadSettings) platform::NotifyServiceManager(kBadSettingsStatus);
        // Any other code ends the event loop with it, so Serve returns that code as the exit
        // status.
        QCoreApplication::exit(code);
      });
}

void TKelService::ServiceStop() {
  // STOPPING, the longer timeout and the status line are sent in one notification.
  platform::NotifyServiceManager("STOPPING=1\nEXTEND_TIMEOUT_USEC=" + std::to_string(WaitHint * 1000LL) +
                                 "\nSTATUS=Stopping");
}

}  // namespace trawlex
