/*
 * Connects the engine to a TDirMonitor and a QTimer. Each added file name goes to
 * DirMonitor1Change, an overflow triggers a rescan of the tree, errors go to the current display,
 * and each timer tick runs ProcessQueue. The engine switches the watcher and the timer on and off
 * through the MonitorHost overrides.
 */
#include "host/monitor_host.h"

#include <QCoreApplication>

#include <algorithm>

#include "engine/display.h"
#include "engine/settings.h"

namespace trawlex {

QtMonitorHost::QtMonitorHost() {
  // The form's watcher: file names only, additions only.
  monitor_.FilterNotification = {nfFILE_NAME};
  monitor_.FilterAction = {faADDED};
  monitor_.OnChange = [](TDirMonitor*, TAction, const std::string& name) { DirMonitor1Change(name); };
  // An overflow rescans the whole monitored tree instead of relying on single names.
  monitor_.OnOverflow = [](TDirMonitor*) { RescanMonitoredTree(); };
  monitor_.OnError = [](const std::string& text) { CurrentDisplay().ShowMessage(text); };
  QObject::connect(&timer_, &QTimer::timeout, [] { ProcessQueue(); });
}

void QtMonitorHost::ActivateWatcher(const std::string& directory, bool subtree) {
  // The subtree flag and the directory are set before SetActive, which uses them.
  monitor_.WatchSubtree = subtree;
  monitor_.Directory = directory;
  monitor_.SetActive(true);
}

void QtMonitorHost::DeactivateWatcher() { monitor_.SetActive(false); }
bool QtMonitorHost::WatcherActive() const { return monitor_.Active(); }

void QtMonitorHost::EnableTimer(bool enabled) {
  // The interval has a floor of kMinCycleIntervalMs, so a CycleInterval of 0 runs at that minimum.
  // start() restarts a timer that is already running.
  if (enabled)
    timer_.start(std::max(IniRec.CycleInterval, kMinCycleIntervalMs));
  else
    timer_.stop();
}

}  // namespace trawlex
