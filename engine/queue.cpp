#include "engine/queue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "engine/activity_log.h"
#include "engine/analysis.h"
#include "engine/record.h"
#include "engine/scan_worker.h"
#include "engine/settings.h"
#include "engine/spamassassin_run.h"
#include "engine/work_counters.h"
#include "platform/event_log.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/spool_lock.h"

namespace trawlex {

std::deque<QueueEntry> MessageQueue;
bool CycleBusy = false;

namespace {

MonitorHost* monitor_host = nullptr;
platform::SpoolLock spool_lock;

// True when path lies inside folder (both resolved, so links and relative spellings
// of the same folder compare equal).
bool IsInside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::string dir = platform::CanonicalPath(platform::ExtractFilePath(path));
  std::string base = platform::CanonicalPath(folder);
  if (dir.empty() || base.empty()) return false;
  return platform::IncludeTrailingSlash(dir).rfind(platform::IncludeTrailingSlash(base), 0) == 0;
}

// Files that Trawlex writes itself (the scan copies, the moved spam) would otherwise
// be fed back to it when those folders lie in the watched tree.
bool IsOwnFile(const std::string& path) {
  return IsInside(path, TempDir) || (IniRec.SpamAction == saMove && IsInside(path, IniRec.MoveDir));
}

// How many entries of each path wait in MessageQueue (not in work), so that reports
// and the catch-up look a file up at once instead of walking the queue.
std::unordered_map<std::string, int> waiting_paths;

bool IsWaiting(const std::string& path) { return waiting_paths.count(path) != 0; }

void StopWaiting(const std::string& path) {
  auto it = waiting_paths.find(path);
  if (it != waiting_paths.end() && --it->second == 0) waiting_paths.erase(it);
}

void Append(const std::string& path, const std::string& status, int64_t due_ms) {
  MessageQueue.push_back({path, status, due_ms});
  ++waiting_paths[path];
  CurrentDisplay().QueueEntryAppended(MessageQueue);
}

// The regular file at path, a link not followed.
bool IdentifyMessage(const std::string& path, MessageIdentity* id) {
  platform::Folder folder = platform::Folder::Open(platform::ExtractFilePath(path));
  return folder.ok() && platform::IdentifyRegularFileAt(folder.fd(), platform::ExtractFileName(path), id);
}

bool IsRecordedFiltered(const std::string& path, const MessageIdentity& id) {
  return IsFiltered(id, [&]() -> std::optional<uint32_t> {
    try {
      return platform::FileCrc32(path);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  });
}

std::string LocalTime(int64_t ms) {
  std::time_t t = std::time_t(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%X", &tm);
  return std::string(text, n);
}

// The first entry that is neither in work nor waiting for a later time.
std::size_t FirstDue(int64_t now_ms) {
  for (std::size_t i = 0; i < MessageQueue.size(); ++i) {
    const QueueEntry& e = MessageQueue[i];
    if (e.status != kProcessing && e.due_ms <= now_ms) return i;
  }
  return MessageQueue.size();
}

// Where the entry in work for path stands now.
std::size_t InWork(const std::string& path) {
  for (std::size_t i = 0; i < MessageQueue.size(); ++i)
    if (MessageQueue[i].status == kProcessing && MessageQueue[i].path == path) return i;
  return MessageQueue.size();
}

void FinishEntry(std::size_t index, const std::string& result) {
  CurrentDisplay().ShowLastResult(result);
  MessageQueue.erase(MessageQueue.begin() + std::ptrdiff_t(index));
  CurrentDisplay().QueueEntryRemoved(MessageQueue, index);
  ++IniRec.ProcessedCount;
  RefreshStatistics();
}

// The scan gave no verdict and is to be tried again: the entry waits in its place.
void WaitForRetry(std::size_t index, const std::string& result, const RetryState& retry) {
  QueueEntry& e = MessageQueue[index];
  e.status = RetryStatus(retry.attempts, retry.next_ms);
  e.due_ms = retry.next_ms;
  ++waiting_paths[e.path];
  const std::string when = LocalTime(retry.next_ms);
  WriteDebugLine(" Scan " + std::to_string(retry.attempts) + " of " + e.path + " failed, next at " + when + ": " +
                 result);
  CurrentDisplay().QueueEntryStatusChanged(MessageQueue, index);
  CurrentDisplay().ShowLastResult(result + " Scanning again at " + when + ".");
}

void TakeSpool() {
  std::string detail;
  switch (spool_lock.Take(IniRec.DirToMonitor, &detail)) {
    case platform::SpoolLockResult::Taken:
      return;
    case platform::SpoolLockResult::HeldElsewhere:
      throw SpoolTakenError("Another Trawlex already watches " + IniRec.DirToMonitor + " (" + detail + " in " +
                            platform::IncludeTrailingSlash(IniRec.DirToMonitor) + platform::kSpoolLockName +
                            "); this one does not start.");
    case platform::SpoolLockResult::Failed: {
      // A folder trawlex cannot write (a spool that is only read): nothing it does
      // there can clash with another trawlex except the log lines.
      std::string text = "Cannot lock " + IniRec.DirToMonitor + " against a second Trawlex (" + detail +
                         "); going on without the lock.";
      WriteDebugLine(" " + text);
      platform::WriteStderr(text);
      platform::LogSystemError(text);
      return;
    }
  }
}

// The scans in work: up to ScanWorkers, each in a scan folder of its own. Kept
// between cycles so that the folders are made once.
std::vector<std::unique_ptr<ScanWorker>> workers;

// One cycle: starts scans on the due entries in queue order while workers are free,
// and acts on each result as its scan ends, until nothing is due or in work. A
// message is in one worker at most: a second entry of it waits for the first.
class Cycle {
 public:
  Cycle() {
    // The number of workers changes only between cycles (Apply may change it).
    const std::size_t wanted = std::size_t(std::clamp(IniRec.ScanWorkers, 1, kMaxScanWorkers));
    if (workers.size() > wanted) workers.resize(wanted);
    while (workers.size() < wanted) workers.push_back(std::make_unique<ScanWorker>(int(workers.size())));
  }

  void Run() {
    for (;;) {
      StartScans();
      if (InWorkCount() == 0) return;
      std::vector<int> fds;
      for (auto& w : workers)
        if (w->busy()) fds.push_back(w->wait_fd());
      // Events are served when a slice passes without a scan ending, and at least
      // once a slice: with fast scans, serving after each one (a repaint of the
      // window each time) would cost more than the scans.
      const bool ended = platform::WaitForAny(fds, kWaitSliceMs);
      const auto now = std::chrono::steady_clock::now();
      if (!ended || now - served_ >= std::chrono::milliseconds(kWaitSliceMs)) {
        ServePendingEvents();
        served_ = now;
      }
      for (auto& w : workers)
        if (w->busy()) Step(*w, w->path(), [&] { return w->Advance(); });
    }
  }

 private:
  static constexpr int kWaitSliceMs = 10;

  std::size_t InWorkCount() const {
    std::size_t n = 0;
    for (const auto& w : workers) n += w->busy() ? 1 : 0;
    return n;
  }

  bool ScannedNow(const std::string& path) const {
    for (const auto& w : workers)
      if (w->busy() && w->path() == path) return true;
    return false;
  }

  // The first entry that is due and whose message is in no worker.
  std::size_t NextToStart() const {
    const int64_t now = NowMs();
    for (std::size_t i = 0; i < MessageQueue.size(); ++i) {
      const QueueEntry& e = MessageQueue[i];
      if (e.status != kProcessing && e.due_ms <= now && !ScannedNow(e.path)) return i;
    }
    return MessageQueue.size();
  }

  ScanWorker* FreeWorker() const {
    for (const auto& w : workers)
      if (!w->busy()) return w.get();
    return nullptr;
  }

  // Starts scans while a worker is free and an entry may start. A scan that ends at
  // once (the message gone, too large) frees its worker for the next entry.
  void StartScans() {
    while (ScanWorker* w = FreeWorker()) {
      const std::size_t i = NextToStart();
      if (i == MessageQueue.size()) return;
      // The first scan of a cycle always starts; later ones only while the monitor
      // is on and the program is not leaving.
      if (started_ && (!MonitorActive() || ScanStopRequested)) starting_ = false;
      if (!starting_) return;
      started_ = true;
      const std::string path = MessageQueue[i].path;
      ShowProgress(path, InWorkCount() + 1);
      MessageQueue[i].status = kProcessing;
      StopWaiting(path);
      CurrentDisplay().QueueEntryStatusChanged(MessageQueue, i);
      Step(*w, path, [&] {
        w->Begin(path);
        return w->Advance();
      });
    }
  }

  // Runs a step of the worker's scan of path; acts on the result once it is there.
  template <typename StepFn>
  void Step(ScanWorker& w, const std::string path, StepFn step) {
    // The work counters take what this message's end changed; the steps before it
    // change none, and the scan's own values (its classifier time) are current here.
    const MessageTally tally;
    std::string result;
    bool failed = false;
    try {
      if (!step()) return;
      result = w.result();
      if (result == kScanOk) result = AnalyseResult(path);
    } catch (const std::exception& e) {
      // An unexpected failure takes its entry off and starts no more scans this
      // cycle; the next tick goes on with the rest of the queue.
      result = e.what();
      failed = true;
    }
    tally.Count();
    w.Finish();
    const std::size_t i = InWork(path);
    if (i < MessageQueue.size()) {
      if (ScanRetry && !failed)
        WaitForRetry(i, result, *ScanRetry);
      else
        FinishEntry(i, result);
    }
    if (failed) {
      starting_ = false;
      CurrentDisplay().ShowMessage(result);
    }
    for (const auto& other : workers)
      if (other->busy()) return ShowProgress(other->path(), InWorkCount());
  }

  // "Processing <path>" with one message in work, "Processing <n> messages" with more;
  // shown when it changes (with several workers busy it mostly stays the same).
  void ShowProgress(const std::string& path, std::size_t in_work) {
    std::string text = in_work == 1 ? "Processing " + path : "Processing " + std::to_string(in_work) + " messages";
    if (text == shown_) return;
    shown_ = text;
    CurrentDisplay().ShowStatusLine(shown_);
  }

  bool started_ = false;
  bool starting_ = true;
  std::string shown_;  // the status line this cycle showed last
  std::chrono::steady_clock::time_point served_ = std::chrono::steady_clock::now();
};

struct Found {
  std::string path;
  MessageIdentity id;
};

}  // namespace

std::string RetryStatus(int attempts, int64_t next_ms) {
  return "Waiting for retry at " + LocalTime(next_ms) + " (" + std::to_string(attempts) +
         (attempts == 1 ? " failed scan)" : " failed scans)");
}

void SetMonitorHost(MonitorHost* host) { monitor_host = host; }

void ClearMessageQueue() {
  MessageQueue.clear();
  waiting_paths.clear();
  CurrentDisplay().QueueCleared(MessageQueue);
}

bool MonitorActive() { return monitor_host && monitor_host->WatcherActive(); }

void StartMonitor() {
  if (!ValidateSettings()) return;
  OpenRecord(IniRec.StateFile);
  TakeSpool();
  try {
    monitor_host->ActivateWatcher(IniRec.DirToMonitor, IniRec.MonitorSubDirs);
  } catch (...) {
    spool_lock.Release();
    throw;
  }
  monitor_host->EnableTimer(true);
  Display& d = CurrentDisplay();
  d.ShowIndicator(Indicator::Green);
  d.ShowMonitorCaption("Stop monitor");
  d.ShowStatusLine("File monitor is active on: " + IniRec.DirToMonitor);
  WriteDebugLine(" << Start monitor >>");
  // The watch is in place before the listing: a file that arrives meanwhile is
  // listed or reported (or both, and then queued once).
  CatchUp(IniRec.ScanExisting);
}

void StopMonitor() {
  if (monitor_host) {
    monitor_host->DeactivateWatcher();
    monitor_host->EnableTimer(false);
  }
  spool_lock.Release();
  Display& d = CurrentDisplay();
  d.ShowIndicator(Indicator::Red);
  d.ShowMonitorCaption("Start monitor");
  d.ShowStatusLine("File monitor is paused.");
  WriteDebugLine(" << Stop monitor >>");
}

std::string MessagePathFor(const std::string& file_name) {
  const std::string& ext = IniRec.MessageExtention;
  std::string name = platform::ExtractFileName(file_name);
  std::size_t dot = name.rfind('.');
  std::string x = dot == std::string::npos ? std::string() : name.substr(dot);
  std::string head = x.substr(0, ext.size());
  if (head != ext || head.empty()) return std::string();
  std::string stem = file_name.substr(0, file_name.size() - x.size());
  std::string path = platform::IncludeTrailingSlash(IniRec.DirToMonitor) + stem + head;
  return IsOwnFile(path) ? std::string() : path;
}

void DirMonitor1Change(const std::string& file_name) {
  WriteDebugLine(" File monitor: " + file_name);
  std::string path = MessagePathFor(file_name);
  if (path.empty()) return;
  MessageIdentity id;
  if (IsWaiting(path) || (IdentifyMessage(path, &id) && IsRecordedFiltered(path, id))) {
    WriteDebugLine(" Already queued or filtered: " + path);
    return;
  }
  EnqueueMessage(path);
}

void RescanMonitoredTree() {
  WriteDebugLine(" File monitor: change reports were lost; rescanning " + IniRec.DirToMonitor);
  CatchUp(true);
}

void CatchUp(bool everything) {
  std::vector<Found> found;
  std::unordered_set<std::string> listed;  // device:inode of every message file seen
  auto key = [](uint64_t device, uint64_t inode) { return std::to_string(device) + ":" + std::to_string(inode); };
  std::size_t messages = 0;
  const std::string root = platform::IncludeTrailingSlash(IniRec.DirToMonitor);
  if (everything) {
    for (const std::string& name : platform::ListFiles(IniRec.DirToMonitor, IniRec.MonitorSubDirs)) {
      // A copy a killed trawlex left unfinished, or finished without its rename: the
      // message beside it is whole, and nothing else writes here while we hold the spool.
      if (platform::IsTemporaryName(platform::ExtractFileName(name)) && platform::RemoveFile(root + name)) {
        WriteDebugLine(" Catch-up: removed the unfinished copy " + root + name);
        continue;
      }
      std::string path = MessagePathFor(name);
      MessageIdentity id;
      if (path != root + name || !IdentifyMessage(path, &id)) continue;
      ++messages;
      listed.insert(key(id.device, id.inode));
      if (!IsWaiting(path) && !IsRecordedFiltered(path, id)) found.push_back({path, id});
    }
    PruneRecord([&](uint64_t device, uint64_t inode) { return listed.count(key(device, inode)) != 0; });
  } else {
    for (PendingMessage& p : PendingRetries()) {
      MessageIdentity id;
      if (IdentifyMessage(p.path, &id) && id.device == p.id.device && id.inode == p.id.inode && !IsWaiting(p.path))
        found.push_back({p.path, id});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.id.modified_ns < b.id.modified_ns;
  });
  for (const Found& f : found) {
    std::optional<RetryState> retry = PendingRetry(f.id);
    WriteDebugLine(" Place in queue: " + f.path);
    if (retry)
      Append(f.path, RetryStatus(retry->attempts, retry->next_ms), retry->next_ms);
    else
      Append(f.path, kWaiting, 0);
  }
  if (everything)
    WriteDebugLine(" Catch-up: " + std::to_string(found.size()) + " of " + std::to_string(messages) +
                   " message files in " + IniRec.DirToMonitor + " not filtered yet, queued");
}

void EnqueueMessage(const std::string& path) {
  WriteDebugLine(" Place in queue: " + path);
  if (!platform::FileExists(path)) return;
  Append(path, kWaiting, 0);
}

void ProcessQueue() {
  if (CycleBusy || FirstDue(NowMs()) == MessageQueue.size()) return;
  CycleBusy = true;
  CurrentDisplay().ShowIndicator(Indicator::Yellow);
  Cycle cycle;
  cycle.Run();
  CurrentDisplay().ShowStatusLine("Idle.");
  if (MonitorActive()) CurrentDisplay().ShowIndicator(Indicator::Green);
  CycleBusy = false;
}

int SpamMeter(int spam, int processed) {
  if (processed == 0) return 0;  // nothing processed yet: the meter's start value
  volatile long double q = static_cast<long double>(spam) / static_cast<long double>(processed);
  volatile long double m = q * 100.0L;
  long double r = std::nearbyintl(m);
  return r < 0 ? 0 : r > 100 ? 100 : int(r);
}

void RefreshStatistics() {
  const TIniRec& r = IniRec;
  CurrentDisplay().ShowStatistics({r.ProcessedCount, r.SkippedCount, r.SpamCount, r.NonSpamCount, r.IgnoredCount,
                                   SpamMeter(r.SpamCount, r.ProcessedCount)});
}

}  // namespace trawlex
