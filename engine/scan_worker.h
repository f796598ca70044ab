// One scan in work beside others: its message, its own scan folder and scan values,
// the wait while the mail server still writes the message, and its command, a
// process group of its own. Every step runs on the main thread and never blocks;
// the cycle (queue.cpp) moves its workers on between waits that serve events.
#pragma once

#include <cstdint>
#include <string>

#include "engine/message_file.h"
#include "engine/spamassassin_run.h"
#include "platform/process.h"

namespace trawlex {

class ScanWorker {
 public:
  // Worker number n scans in WorkerScanFolder(n).
  explicit ScanWorker(int number) : number_(number) {}

  bool busy() const { return phase_ != Phase::kIdle; }
  const std::string& path() const { return path_; }
  // Readable when the command may have ended; -1 while none runs.
  int wait_fd() const { return phase_ == Phase::kRunning ? child_.wait_fd() : -1; }

  // Takes on the message at path. Errors of the scan (the interpreter missing, a
  // file that cannot be read) pass out; the worker is then idle again.
  void Begin(const std::string& path);
  // Moves the scan on: the in-use wait, the start of the command, its end. True once
  // the run's result is there (result()), with the scan's values current for the
  // analysis. Errors pass out as from Begin.
  bool Advance();
  // The run's result: kScanOk when SpamAssassin ran, otherwise the final result.
  const std::string& result() const { return result_; }
  // Lets the message go; the worker is idle.
  void Finish();

 private:
  enum class Phase { kIdle, kInUse, kRunning, kDone };
  // After the in-use wait: the size, checksum and copy, then the command.
  void Launch();
  // Runs step with this scan's values current, keeping what it changed; an error
  // makes the worker idle again.
  template <typename Step>
  void WithValues(Step step);

  int number_;
  Phase phase_ = Phase::kIdle;
  std::string path_;
  std::string result_;
  ScanValues values_;
  MessageFile message_;
  int pauses_ = 0;             // in-use pauses so far
  int64_t next_check_ms_ = 0;  // steady clock: when the in-use test is made again
  platform::Child child_;
};

}  // namespace trawlex
