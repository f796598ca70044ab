/*
 * Moves one scan through its phases without blocking. Begin opens the message and then either ends
 * at once with a result, waits while the file is in use, or starts the command. The cycle calls
 * Advance again and again to end the wait and collect the command's outcome, and Finish makes the
 * worker idle. Every step runs inside WithValues, which makes this worker's saved scan values
 * current and stores them back afterwards, so workers take turns with the shared scan state.
 */
#include "engine/scan_worker.h"

#include <chrono>

#include "platform/files.h"

namespace trawlex {
namespace {

// The steady clock keeps the in-use pauses steady when the wall clock is changed.
int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

template <typename Step>
void ScanWorker::WithValues(Step step) {
  MakeScanValuesCurrent(values_);
  // On an error the worker is made idle before the error passes out, and values_ keeps what it
  // held before the step.
  try {
    step();
  } catch (...) {
    Finish();
    throw;
  }
  values_ = CurrentScanValues();
}

void ScanWorker::Begin(const std::string& path) {
  path_ = path;
  result_.clear();
  pauses_ = 0;
  // Set before the step so that a result found early, such as BeginScan's error text, leaves the
  // worker done with that result.
  phase_ = Phase::kDone;
  WithValues([&] {
    const std::string folder = WorkerScanFolder(number_);
    // These are set inside WithValues, so they are stored in values_ and each worker keeps its own
    // copy and result files.
    MessageCopyPath = folder + "message.tmp";
    ResultPath = folder + "sa.tmp";
    RemoveScanFiles();  // the leftovers of this worker's message before
    result_ = BeginScan(path, &message_);
    if (!result_.empty()) return;
    if (!ScanStopping() && platform::IsFileInUse(message_.fd.get())) {
      phase_ = Phase::kInUse;
      next_check_ms_ = SteadyMs() + kInUsePauseMs;
      return;
    }
    Launch();
  });
}

void ScanWorker::Launch() {
  result_ = PrepareScan(path_, message_);
  message_ = MessageFile();
  if (!result_.empty()) {
    phase_ = Phase::kDone;
    return;
  }
  child_ = StartScanCommand();
  phase_ = Phase::kRunning;
}

bool ScanWorker::Advance() {
  WithValues([&] {
    if (phase_ == Phase::kInUse) {
      // As RunSpamAssassin waits: a test after each pause, at most kInUsePauses
      // pauses; then the scan goes on whatever the state of the file.
      if (!ScanStopping() && SteadyMs() < next_check_ms_) return;
      // A stop skips the remaining pauses so that stopping is not delayed; pauses_ counts every
      // test made after a pause.
      if (!ScanStopping() && ++pauses_ < kInUsePauses && platform::IsFileInUse(message_.fd.get())) {
        next_check_ms_ = SteadyMs() + kInUsePauseMs;
        return;
      }
      Launch();
    }
    platform::RunOutcome outcome;
    if (phase_ == Phase::kRunning && child_.Finished(ScanStopping, &outcome)) {
      result_ = EndScan(outcome);
      phase_ = Phase::kDone;
    }
  });
  // Also true when Launch ended the scan with PrepareScan's result and no command ran.
  return phase_ == Phase::kDone;
}

void ScanWorker::Finish() {
  phase_ = Phase::kIdle;
  child_ = platform::Child();
  message_ = MessageFile();
  path_.clear();
}

}  // namespace trawlex
