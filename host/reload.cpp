/*
 * Rereads the settings while the program runs: stop the monitor, load, reapply the debug switch,
 * report warnings, tell the SettingsReloaded hook, then start the monitor again. ReloadWhenIdle
 * polls CycleBusy every 100 ms so that a cycle in progress is never cut short.
 */
#include "host/reload.h"

#include <QTimer>

#include <exception>

#include "engine/activity_log.h"
#include "engine/display.h"
#include "engine/queue.h"
#include "engine/settings.h"
#include "host/options.h"
#include "host/service.h"

namespace trawlex {
namespace {
// How long a deferred reload waits for the cycle in work before it looks again.
constexpr int kRetryMs = 100;
}  // namespace

std::function<void()> SettingsReloaded;

int ReloadSettings() {
  StopMonitor();
  LoadSettings();
  FixDebugSwitch();
  ReportSettingsWarnings();
  if (SettingsReloaded) SettingsReloaded();
  try {
    StartMonitor();
  } catch (const std::exception& e) {
    CurrentDisplay().ShowMessage(e.what());
    return kExitStartFailed;
  }
  // StartMonitor can return without throwing and still leave the monitor off; that case maps to
  // kExitBadSettings.
  return MonitorActive() ? 0 : kExitBadSettings;
}

void ReloadWhenIdle(std::function<void()> before, std::function<void(int code)> after) {
  if (CycleBusy) {
    // Each retry captures copies of both callbacks, so the callers' objects need not outlive the
    // wait.
    QTimer::singleShot(kRetryMs, [before, after] { ReloadWhenIdle(before, after); });
    return;
  }
  before();
  after(ReloadSettings());
}

}  // namespace trawlex
