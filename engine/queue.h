// The queue of message files and the timer cycle that works it off: the monitor's
// on/off state, the extension filter on the watcher's reports, the five counters and
// the spam meter.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>

#include "engine/display.h"

namespace trawlex {

inline constexpr char kWaiting[] = "Waiting for processing";
inline constexpr char kProcessing[] = "Processing";

// Raised by StartMonitor when another trawlex watches the folder.
class SpoolTakenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

extern std::deque<QueueEntry> MessageQueue;
extern bool CycleBusy;

// What the cycle needs from its host: the directory watcher and the processing
// timer, whose ticks call ProcessQueue.
class MonitorHost {
 public:
  virtual ~MonitorHost() = default;
  // Starts watching; raises the watcher's error when it cannot.
  virtual void ActivateWatcher(const std::string& directory, bool subtree) = 0;
  virtual void DeactivateWatcher() = 0;
  virtual bool WatcherActive() const = 0;
  virtual void EnableTimer(bool enabled) = 0;
};
void SetMonitorHost(MonitorHost* host);  // not owned; needed before StartMonitor

// Validates the settings, opens the record of filtered messages, takes the spool
// folder's lock and starts the watcher and the timer; then, with ScanExisting, queues
// every message of the watched tree that was not filtered yet (oldest first), and in
// any case those waiting for a retry. Does nothing when the settings fail (the
// settings dialog is the report). Watcher errors pass out, and SpoolTakenError when
// another trawlex watches the folder.
void StartMonitor();
void StopMonitor();
bool MonitorActive();

// A file name reported by the watcher, relative to DirToMonitor. A message already
// waiting in the queue, or recorded as filtered, is not queued again.
void DirMonitor1Change(const std::string& file_name);
// The watcher lost reports: log it and queue every message file of the watched tree
// that is neither queued nor recorded as filtered.
void RescanMonitoredTree();
// Queues the messages of the watched tree that are neither queued nor filtered (with
// everything; otherwise only those waiting for a retry), oldest first, and drops the
// records of files that are gone.
void CatchUp(bool everything);
void EnqueueMessage(const std::string& path);
// Empties MessageQueue.
void ClearMessageQueue();
// One timer tick: works off every entry that is due unless a cycle is already
// running. Up to ScanWorkers scans run at once, started in queue order; each result
// is acted on as its scan ends. A scan without a verdict that is to be tried again stays in its place,
// waiting for its time.
void ProcessQueue();
// The status of a message waiting for another scan.
std::string RetryStatus(int attempts, int64_t next_ms);
void RefreshStatistics();

// The message path for a reported name, or empty text when the name does not carry
// the message extension or lies in a folder of Trawlex's own.
std::string MessagePathFor(const std::string& file_name);

// SpamCount / ProcessedCount as a whole percentage, computed in extended precision
// and rounded half to even.
int SpamMeter(int spam, int processed);

}  // namespace trawlex
