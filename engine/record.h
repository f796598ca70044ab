// The record of filtered messages, kept in SQLite: which files (by device, inode,
// size and modification time, with the checksum the scan took) have been filtered,
// and which wait to be scanned again after a failed scan. It lets a restart, a
// reload or lost change reports pick up exactly the messages nobody filtered yet.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace trawlex {

using MessageIdentity = platform::FileIdentity;

// Opens the record at path (creating its folder), or keeps it in memory for an
// empty path. A damaged file is set aside as path + ".damaged" and a new one started;
// a record that cannot be opened or written is kept in memory instead. Either is
// reported through the display. Opening the path already open does nothing.
void OpenRecord(const std::string& path);
void CloseRecord();
// The file in use, or empty text while the record is kept in memory.
const std::string& RecordFile();

// True when the message was filtered: its identity is recorded. A file whose
// modification time alone changed counts as filtered when checksum() (called only
// then) gives the recorded checksum.
bool IsFiltered(const MessageIdentity& id, const std::function<std::optional<uint32_t>()>& checksum = {});
// Records the message as filtered with the result text; its retries are forgotten.
void RecordFiltered(const MessageIdentity& id, const std::string& path, std::optional<uint32_t> checksum,
                    const std::string& result);

struct RetryState {
  int attempts = 0;       // failed scans so far
  int64_t first_ms = 0;   // wall-clock time of the first failure
  int64_t next_ms = 0;    // when to scan again
};
std::optional<RetryState> PendingRetry(const MessageIdentity& id);
// Notes one more failed scan of the message at now_ms and when to try again.
RetryState RecordFailedScan(const MessageIdentity& id, const std::string& path, const std::string& result,
                            int64_t now_ms);
void ForgetRetry(const MessageIdentity& id);

struct PendingMessage {
  std::string path;
  MessageIdentity id;
  RetryState retry;
};
// Every message waiting to be scanned again.
std::vector<PendingMessage> PendingRetries();

// What becomes of a scan of the message id at path that gave no verdict (result):
// while RetryFailedScans allows, the failure is recorded and the state of the next
// attempt returned; otherwise nullopt, the failure being final, with given_up_after
// set to the failed scans before this one when retries were given up (else 0).
std::optional<RetryState> DeferFailedScan(const MessageIdentity& id, const std::string& path,
                                          const std::string& result, int* given_up_after);

// Drops the records of files that no longer exist (or now hold another message).
// seen: whether an identity belongs to a file found in the watched tree just now;
// the others are looked up by their recorded path.
void PruneRecord(const std::function<bool(uint64_t device, uint64_t inode)>& seen);

// Counters of the work done, by name, kept in the record so that they last across
// restarts (the metrics start from them). Missing names count 0.
std::map<std::string, int64_t> RecordedCounters();
// Adds each amount to its counter, all in one transaction.
void AddToCounters(const std::vector<std::pair<std::string, int64_t>>& amounts);
// How many messages wait to be scanned again.
int64_t RetriesPending();

// The pause before attempt number attempts + 1: 10 s, doubling, at most 10 min.
int64_t RetryPauseMs(int attempts);
// Wall-clock milliseconds since the epoch.
int64_t NowMs();

}  // namespace trawlex
