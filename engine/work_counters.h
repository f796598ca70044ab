// The counters of the work done that the metrics serve: verdicts, skipped and ignored
// messages, scans without a verdict and the classifier's time as a histogram. They
// live in the record of filtered messages, so they go on from where they were after a
// restart.
#pragma once

#include <cstdint>
#include <vector>

namespace trawlex {

// Upper bounds in seconds of the classifier-time histogram's buckets (the last bucket,
// +Inf, is implied).
inline constexpr double kScanSecondsBuckets[] = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300};

struct WorkCounters {
  int64_t spam = 0, non_spam = 0, skipped = 0, ignored = 0;
  int64_t scan_failures = 0;  // classifier runs that gave no verdict, each attempt counted
  int64_t scans = 0;          // classifier runs timed
  int64_t scan_micros = 0;    // their time together
  // Runs per bucket of kScanSecondsBuckets, not cumulative; one more for the rest.
  std::vector<int64_t> scan_buckets = std::vector<int64_t>(std::size(kScanSecondsBuckets) + 1, 0);
};

// The counters as the record holds them now.
WorkCounters RecordedWorkCounters();

// One message through the cycle: taken before its scan, Count() after its analysis
// adds what became of it to the record's counters.
class MessageTally {
 public:
  MessageTally();
  void Count() const;

 private:
  int32_t spam_, non_spam_, skipped_, ignored_;
};

}  // namespace trawlex
