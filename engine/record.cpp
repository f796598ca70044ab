/*
 * Keeps a SQLite record, keyed by device and inode, of filtered messages, of scans waiting for a
 * retry and of named counters. OpenRecord opens or creates the file, sets a damaged one aside and
 * starts a new one, and falls back to an in-memory database when the file cannot be used. The
 * other functions reach the record through Use. Prepared statements live in the Record and are
 * bound, stepped and reset on each call. Errors while running go through Failed, and the caller
 * gets a neutral answer (not filtered, no retry, zero) instead of an exception.
 */
#include "engine/record.h"

#include <chrono>
#include <map>
#include <memory>

#include "engine/activity_log.h"
#include "engine/display.h"
#include "engine/settings.h"
#include "platform/event_log.h"
#include "platform/paths.h"
#include "platform/sqlite.h"

namespace trawlex {
namespace {

// Rows are keyed by (device, inode), so a message renamed on the same device keeps its row, and
// INSERT OR REPLACE lets the latest write for an inode win.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS filtered("
    " device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL, modified_ns INTEGER NOT NULL,"
    " checksum INTEGER, path TEXT NOT NULL, result TEXT NOT NULL, at_ms INTEGER NOT NULL,"
    " PRIMARY KEY(device, inode)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS retries("
    " device INTEGER NOT NULL, inode INTEGER NOT NULL, path TEXT NOT NULL, attempts INTEGER NOT NULL,"
    " first_ms INTEGER NOT NULL, next_ms INTEGER NOT NULL, last_result TEXT NOT NULL,"
    " PRIMARY KEY(device, inode)) WITHOUT ROWID;"
    // Added later: a record of an older version gets the table when it is opened.
    "CREATE TABLE IF NOT EXISTS counters(name TEXT NOT NULL PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;";

// Retry pauses start at 10 s and double per attempt up to 10 min (see RetryPauseMs).
constexpr int64_t kFirstPauseMs = 10000;
constexpr int64_t kLongestPauseMs = 600000;

struct Record {
  platform::SqliteDatabase db;
  platform::SqliteStatement find, put, drop_retry, find_retry, put_retry, add_counter;
  std::string file;      // empty: in memory
  std::string opened;    // the path asked for
  bool reported = false;  // a failure while running has been reported once
};

// The one open record: null until OpenRecord or Use, and null again after CloseRecord.
std::unique_ptr<Record> record;

// SQLite integers are signed 64-bit, so device and inode keep their bits as they are: a value
// above INT64_MAX is stored negative and cast back to uint64_t when read.
int64_t Signed(uint64_t v) { return int64_t(v); }

void Prepare(Record& r) {
  r.db.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  r.db.Exec(kSchema);
  // A failure here, as in Open and Exec, passes out of OpenAt, and OpenRecord decides from it
  // whether the file is damaged.
  r.db.CheckIntact();
  r.find = {r.db, "SELECT size, modified_ns, checksum FROM filtered WHERE device=?1 AND inode=?2"};
  r.put = {r.db,
           "INSERT OR REPLACE INTO filtered(device, inode, size, modified_ns, checksum, path, result, at_ms)"
           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"};
  r.drop_retry = {r.db, "DELETE FROM retries WHERE device=?1 AND inode=?2"};
  r.find_retry = {r.db, "SELECT attempts, first_ms, next_ms FROM retries WHERE device=?1 AND inode=?2"};
  r.put_retry = {r.db,
                 "INSERT OR REPLACE INTO retries(device, inode, path, attempts, first_ms, next_ms, last_result)"
                 " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"};
  // ON CONFLICT adds the amount to an existing counter; a name's first amount creates its row.
  r.add_counter = {r.db,
                   "INSERT INTO counters(name, value) VALUES(?1, ?2)"
                   " ON CONFLICT(name) DO UPDATE SET value = value + excluded.value"};
}

std::unique_ptr<Record> OpenAt(const std::string& file) {
  auto r = std::make_unique<Record>();
  r->db.Open(file.empty() ? ":memory:" : file);
  r->file = file;
  Prepare(*r);
  return r;
}

void SetAside(const std::string& file) {
  // The WAL and shared-memory files belong to the damaged database; they go before the rename so
  // that a new database at the same path does not take them over.
  for (const char* suffix : {"-wal", "-shm"}) platform::RemoveFile(file + suffix);
  platform::RenameReplacing(file, file + ".damaged");
}

// A failure while running: the message goes on through its action and log line; the
// record misses it, so a later catch-up may scan it again.
void Failed(const std::exception& e) {
  std::string text = "The record of filtered messages cannot be written (" + RecordFile() + "): " + e.what();
  WriteDebugLine(" " + text);
  // Every failure gets a debug line; only the first of this record goes to stderr and the system
  // log.
  if (record->reported) return;
  record->reported = true;
  platform::WriteStderr(text);
  platform::LogSystemError(text);
}

// Runs work in one write transaction; a failure rolls it back and is reported.
void InTransaction(Record& r, const std::function<void()>& work) {
  try {
    // IMMEDIATE takes the write lock at the start rather than at the first write.
    r.db.Exec("BEGIN IMMEDIATE");
    work();
    r.db.Exec("COMMIT");
  } catch (const std::exception& e) {
    try {
      // ROLLBACK throws when BEGIN itself failed; that error is swallowed so that the first one
      // reaches Failed.
      r.db.Exec("ROLLBACK");
    } catch (const std::exception&) {
      // no transaction was open
    }
    Failed(e);
  }
}

}  // namespace

void OpenRecord(const std::string& path) {
  // A record that Use opened in memory has opened "", so OpenRecord("") keeps it.
  if (record && record->opened == path) return;
  CloseRecord();
  std::string problem;
  try {
    if (!path.empty()) platform::MakeDirectories(platform::ExtractFilePath(path));
    try {
      record = OpenAt(path);
    } catch (const platform::SqliteError& e) {
      // Only damage is set aside; any other error goes to the outer catch and the in-memory
      // fallback.
      if (!e.damaged()) throw;
      SetAside(path);
      record = OpenAt(path);
      problem = "The record of filtered messages " + path + " was damaged (" + e.what() + "). It was set aside as " +
                path + ".damaged and a new record started: messages already in the spool may be scanned again.";
    }
  } catch (const std::exception& e) {
    record = OpenAt("");
    problem = "The record of filtered messages " + path + " cannot be used: " + e.what() +
              ". Trawlex keeps its record in memory until it is restarted; after a restart, messages in the spool "
              "may be scanned again.";
  }
  // Set to the path asked for even after the fallback, so asking for that path again does not
  // retry the file; file stays empty for an in-memory record.
  record->opened = path;
  if (!problem.empty()) {
    WriteDebugLine(" " + problem);
    CurrentDisplay().ShowMessage(problem);
  }
}

void CloseRecord() { record.reset(); }

const std::string& RecordFile() {
  static const std::string none;
  return record ? record->file : none;
}

namespace {
Record& Use() {
  // With no record open, an in-memory one is started.
  if (!record) OpenRecord("");
  return *record;
}
}  // namespace

bool IsFiltered(const MessageIdentity& id, const std::function<std::optional<uint32_t>()>& checksum) {
  Record& r = Use();
  try {
    r.find.Bind(1, Signed(id.device)).Bind(2, Signed(id.inode));
    if (!r.find.Step()) {
      r.find.Reset();
      return false;
    }
    int64_t size = r.find.Int(0), modified = r.find.Int(1);
    std::optional<int64_t> sum = r.find.OptionalInt(2);
    // Reset before the checksum callback and the return, so the statement can be bound again on
    // the next call.
    r.find.Reset();
    // A changed size is never filtered; the same size and modification time is. With the same size
    // but a new time, for example a file touched without change, only a stored checksum equal to a
    // fresh one counts.
    if (size != id.size) return false;
    if (modified == id.modified_ns) return true;
    if (!sum || !checksum) return false;
    std::optional<uint32_t> now = checksum();
    // The stored checksum is the uint32 widened to int64, so the fresh one is widened the same way
    // before comparing.
    return now && int64_t(*now) == *sum;
  } catch (const std::exception& e) {
    Failed(e);
    return false;
  }
}

void RecordFiltered(const MessageIdentity& id, const std::string& path, std::optional<uint32_t> checksum,
                    const std::string& result) {
  Record& r = Use();
  InTransaction(r, [&] {
    r.put.Bind(1, Signed(id.device)).Bind(2, Signed(id.inode)).Bind(3, id.size).Bind(4, id.modified_ns);
    // With no checksum, a later change of the modification time can never match this row again.
    if (checksum)
      r.put.Bind(5, int64_t(*checksum));
    else
      r.put.BindNull(5);
    r.put.Bind(6, path).Bind(7, result).Bind(8, NowMs()).Run();
    // Filtering ends any pending retry in the same transaction.
    r.drop_retry.Bind(1, Signed(id.device)).Bind(2, Signed(id.inode)).Run();
  });
}

std::optional<RetryState> PendingRetry(const MessageIdentity& id) {
  Record& r = Use();
  try {
    r.find_retry.Bind(1, Signed(id.device)).Bind(2, Signed(id.inode));
    std::optional<RetryState> state;
    if (r.find_retry.Step()) state = RetryState{int(r.find_retry.Int(0)), r.find_retry.Int(1), r.find_retry.Int(2)};
    r.find_retry.Reset();
    return state;
  } catch (const std::exception& e) {
    Failed(e);
    return std::nullopt;
  }
}

RetryState RecordFailedScan(const MessageIdentity& id, const std::string& path, const std::string& result,
                            int64_t now_ms) {
  // First failure: no row, so the state starts at {0, now, now}; attempts becomes 1 and next_ms
  // now + 10000.
  RetryState state = PendingRetry(id).value_or(RetryState{0, now_ms, now_ms});
  ++state.attempts;
  state.next_ms = now_ms + RetryPauseMs(state.attempts);
  Record& r = Use();
  // No transaction here: a write failure is reported, and the state is still returned so that the
  // queue waits all the same.
  try {
    r.put_retry.Bind(1, Signed(id.device)).Bind(2, Signed(id.inode)).Bind(3, path).Bind(4, state.attempts);
    r.put_retry.Bind(5, state.first_ms).Bind(6, state.next_ms).Bind(7, result).Run();
  } catch (const std::exception& e) {
    Failed(e);
  }
  return state;
}

void ForgetRetry(const MessageIdentity& id) {
  Record& r = Use();
  try {
    r.drop_retry.Bind(1, Signed(id.device)).Bind(2, Signed(id.inode)).Run();
  } catch (const std::exception& e) {
    Failed(e);
  }
}

std::optional<RetryState> DeferFailedScan(const MessageIdentity& id, const std::string& path,
                                          const std::string& result, int* given_up_after) {
  *given_up_after = 0;
  // RetryFailedScans is a span in seconds from the first failure; zero or less, or an inode of 0,
  // never defers.
  if (IniRec.RetryFailedScans <= 0 || id.inode == 0) return std::nullopt;
  const int64_t now = NowMs();
  std::optional<RetryState> pending = PendingRetry(id);
  // With RetryFailedScans 300, a failure 300000 ms or more after the first gives up: the retry row
  // is dropped and its attempts are reported.
  if (pending && now - pending->first_ms >= int64_t(IniRec.RetryFailedScans) * 1000) {
    ForgetRetry(id);
    *given_up_after = pending->attempts;
    return std::nullopt;
  }
  return RecordFailedScan(id, path, result, now);
}

std::vector<PendingMessage> PendingRetries() {
  std::vector<PendingMessage> pending;
  Record& r = Use();
  try {
    // Prepared on each call, unlike the statements in Record.
    platform::SqliteStatement all(r.db, "SELECT device, inode, path, attempts, first_ms, next_ms FROM retries");
    while (all.Step()) {
      PendingMessage m;
      m.id.device = uint64_t(all.Int(0));
      m.id.inode = uint64_t(all.Int(1));
      m.path = all.Text(2);
      m.retry = {int(all.Int(3)), all.Int(4), all.Int(5)};
      pending.push_back(std::move(m));
    }
  } catch (const std::exception& e) {
    Failed(e);
  }
  return pending;
}

void PruneRecord(const std::function<bool(uint64_t, uint64_t)>& seen) {
  Record& r = Use();
  // A read failure in either table returns at once, so the tables after it are not pruned.
  for (const char* table : {"filtered", "retries"}) {
    std::vector<std::pair<int64_t, int64_t>> gone;
    try {
      platform::SqliteStatement all(r.db, std::string("SELECT device, inode, path FROM ") + table);
      while (all.Step()) {
        uint64_t device = uint64_t(all.Int(0)), inode = uint64_t(all.Int(1));
        // A row whose file the caller listed stays.
        if (seen(device, inode)) continue;
        MessageIdentity now;
        // A file still at its recorded path under the same device and inode stays too, even when
        // the caller did not list it.
        if (platform::IdentifyFile(all.Text(2), &now) && now.device == device && now.inode == inode) continue;
        // Collected while stepping and deleted only after the read ends, so the table is not
        // changed under the statement.
        gone.emplace_back(int64_t(device), int64_t(inode));
      }
    } catch (const std::exception& e) {
      Failed(e);
      return;
    }
    if (gone.empty()) continue;
    // One transaction per table, with the drop statement prepared once for all of its rows.
    InTransaction(r, [&] {
      platform::SqliteStatement drop(r.db, std::string("DELETE FROM ") + table + " WHERE device=?1 AND inode=?2");
      for (auto [device, inode] : gone) drop.Bind(1, device).Bind(2, inode).Run();
    });
  }
}

std::map<std::string, int64_t> RecordedCounters() {
  std::map<std::string, int64_t> counters;
  Record& r = Use();
  try {
    platform::SqliteStatement all(r.db, "SELECT name, value FROM counters");
    while (all.Step()) counters[all.Text(0)] = all.Int(1);
  } catch (const std::exception& e) {
    Failed(e);
  }
  return counters;
}

void AddToCounters(const std::vector<std::pair<std::string, int64_t>>& amounts) {
  // Nothing to add: no transaction is opened.
  if (amounts.empty()) return;
  Record& r = Use();
  InTransaction(r, [&] {
    for (const auto& [name, amount] : amounts) r.add_counter.Bind(1, name).Bind(2, amount).Run();
  });
}

int64_t RetriesPending() {
  Record& r = Use();
  try {
    platform::SqliteStatement count(r.db, "SELECT COUNT(*) FROM retries");
    return count.Step() ? count.Int(0) : 0;
  } catch (const std::exception& e) {
    Failed(e);
    return 0;
  }
}

int64_t RetryPauseMs(int attempts) {
  int64_t pause = kFirstPauseMs;
  // Doubling stops once the cap is reached, so a large attempts value cannot overflow. Examples: 1
  // gives 10000, 3 gives 40000, 7 doubles to 640000 and is cut to 600000, and 0 or below gives
  // 10000.
  for (int i = 1; i < attempts && pause < kLongestPauseMs; ++i) pause *= 2;
  return std::min(pause, kLongestPauseMs);
}

int64_t NowMs() {
  using namespace std::chrono;
  // Wall-clock time, so the values kept in the record (at_ms, first_ms, next_ms) compare across
  // restarts.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace trawlex
