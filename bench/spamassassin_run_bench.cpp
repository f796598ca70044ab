// Time per message of RunSpamAssassin + AnalyseResult with a trivial classifier,
// against a bare loop that does the same file work on the same messages: remove the
// last copy and output, copy the message, `sh -c 'classifier < copy > out'`, read
// the output's header block. A warm-up round comes first.
//
//   spamassassin_run_bench [messages=200] [rounds=5]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/analysis.h"
#include "engine/record.h"
#include "engine/settings.h"
#include "engine/spamassassin_run.h"
#include "bench/bare_loop.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::SecondsSince;
using bench::WriteFile;

namespace {

double EngineRun(const std::vector<std::string>& messages) {
  auto start = Clock::now();
  for (const std::string& m : messages) {
    if (trawlex::RunSpamAssassin(m) != trawlex::kScanOk) std::abort();
    if (trawlex::AnalyseResult(m) != "Spam message ignored.") std::abort();
  }
  return SecondsSince(start);
}

double BareRun(const std::vector<std::string>& messages, const std::string& classifier, const std::string& dir) {
  const std::string copy = dir + "bare.copy", out = dir + "bare.out";
  auto start = Clock::now();
  for (const std::string& m : messages)
    if (!bench::ScanBare(platform::ShellQuote(classifier), m, copy, out)) std::abort();
  return SecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 200;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string root = fs::temp_directory_path() / ("trawlex-bench-" + std::to_string(getpid())) / "";
  fs::create_directories(root + "spool");
  mkdir((root + "tmp").c_str(), 0700);

  std::string classifier = root + "classifier";
  bench::WriteMarkingClassifier(classifier);
  std::string sample = bench::ReadFile("/usr/share/doc/spamassassin/examples/sample-nonspam.txt");
  if (sample.empty()) sample = "Subject: benchmark\n\n" + std::string(4000, 'x') + "\n";
  std::vector<std::string> messages;
  for (int i = 0; i < count; ++i) {
    messages.push_back(root + "spool/m" + std::to_string(i) + ".msg");
    WriteFile(messages.back(), sample);
  }

  trawlex::ProgramDir = root;
  trawlex::TempDir = root + "tmp/";
  trawlex::UseScanFolder(trawlex::TempDir);
  trawlex::LoadSettings();
  trawlex::IniRec.ExePath = classifier;
  trawlex::IniRec.SpamAction = trawlex::saIgnore;
  trawlex::IniRec.DoLogging = false;  // the scan alone: no log line on either side
  // The record of filtered messages as on a server: a file with its WAL journal.
  trawlex::IniRec.StateFile = root + "state/trawlex.db";
  trawlex::OpenRecord(trawlex::IniRec.StateFile);
  WriteFile(trawlex::IniRec.UserPrefs, "");

  std::vector<double> engine, bare;
  for (int r = 0; r <= rounds; ++r) {  // alternate so that both see the same machine state
    double b = BareRun(messages, classifier, root + "tmp/");
    double e = EngineRun(messages);
    if (r == 0) continue;  // warm-up
    bare.push_back(b);
    engine.push_back(e);
  }
  double e = bench::Median(engine), b = bench::Median(bare);
  std::printf("messages per round: %d, rounds: %d (medians)\n", count, rounds);
  std::printf("bare loop, same file work:  %8.3f ms per message\n", 1000 * b / count);
  std::printf("RunSpamAssassin + Analyse:  %8.3f ms per message\n", 1000 * e / count);
  std::printf("ratio engine / bare:        %8.3f (target <= 1.10)\n", e / b);
  fs::remove_all(root);
  return 0;
}
