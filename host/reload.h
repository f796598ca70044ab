// Reading trawlex.ini again while running (SIGHUP headless and as the service).
#pragma once

#include <functional>

namespace trawlex {

// Stops the monitor, loads the settings, reports their warnings and starts the
// monitor again (which queues what nobody filtered meanwhile). Returns 0, or the exit
// status the program ends with when the new settings cannot run: kExitBadSettings
// (the check failed and was reported), kExitStartFailed (the start failed, reported).
int ReloadSettings();

// Called by ReloadSettings right after the settings are read again (the metrics
// endpoint follows MetricsListen); none by default.
extern std::function<void()> SettingsReloaded;

// ReloadSettings once no cycle is in work (the message in work is finished first),
// with before called right before it and after with its result.
void ReloadWhenIdle(std::function<void()> before, std::function<void(int code)> after);

}  // namespace trawlex
