/*
 * Counts what became of each message in the record's named counters. MessageTally takes the four
 * IniRec message counters when it is made; Count, called after the message's analysis, adds their
 * growth, the last scan's classifier time and any scan without a verdict, reading the scan globals
 * of spamassassin_run. RecordedWorkCounters reads the same names back, with missing ones as zero.
 */
#include "engine/work_counters.h"

#include <cmath>
#include <string>
#include <utility>

#include "engine/record.h"
#include "engine/settings.h"
#include "engine/spamassassin_run.h"

namespace trawlex {
namespace {

// Bound in whole milliseconds: 0.05 gives "scan_le_50ms", 2.5 gives "scan_le_2500ms"; an index
// past the bounds gives "scan_le_inf".
std::string BucketName(std::size_t i) {
  return i < std::size(kScanSecondsBuckets)
             ? "scan_le_" + std::to_string(std::lround(kScanSecondsBuckets[i] * 1000)) + "ms"
             : std::string("scan_le_inf");
}

}  // namespace

WorkCounters RecordedWorkCounters() {
  std::map<std::string, int64_t> c = RecordedCounters();
  auto get = [&](const std::string& name) {
    auto it = c.find(name);
    return it == c.end() ? int64_t(0) : it->second;
  };
  WorkCounters w;
  w.spam = get("spam");
  w.non_spam = get("non_spam");
  w.skipped = get("skipped");
  w.ignored = get("ignored");
  w.scan_failures = get("scan_failures");
  w.scans = get("scans");
  w.scan_micros = get("scan_micros");
  // scan_buckets has one entry more than the bounds, so its last index reads scan_le_inf.
  for (std::size_t i = 0; i < w.scan_buckets.size(); ++i) w.scan_buckets[i] = get(BucketName(i));
  return w;
}

MessageTally::MessageTally()
    : spam_(IniRec.SpamCount),
      non_spam_(IniRec.NonSpamCount),
      skipped_(IniRec.SkippedCount),
      ignored_(IniRec.IgnoredCount) {}

void MessageTally::Count() const {
  std::vector<std::pair<std::string, int64_t>> add;
  auto note = [&](const char* name, int64_t amount) {
    // A change of zero or less writes nothing.
    if (amount > 0) add.emplace_back(name, amount);
  };
  const int64_t verdicts = int64_t(IniRec.SpamCount - spam_) + (IniRec.NonSpamCount - non_spam_);
  note("spam", IniRec.SpamCount - spam_);
  note("non_spam", IniRec.NonSpamCount - non_spam_);
  note("skipped", IniRec.SkippedCount - skipped_);
  note("ignored", IniRec.IgnoredCount - ignored_);
  if (ClassifierSeconds >= 0) {
    const double s = ClassifierSeconds;
    std::size_t bucket = 0;
    while (bucket < std::size(kScanSecondsBuckets) && s > kScanSecondsBuckets[bucket]) ++bucket;
    add.emplace_back("scans", 1);
    add.emplace_back("scan_micros", std::llround(s * 1e6));
    add.emplace_back(BucketName(bucket), 1);
  }
  // A scan that ended without a verdict, whether it is tried again or given up; a
  // scan stopped because trawlex is leaving is no failure.
  const bool ran = ClassifierSeconds >= 0 || ScanCopyFailed;
  // With a copy failure this counts although the classifier never ran.
  if (ran && verdicts == 0 && SpamAssassinEnd != platform::RunEnd::kStopped) add.emplace_back("scan_failures", 1);
  AddToCounters(add);
}

}  // namespace trawlex
