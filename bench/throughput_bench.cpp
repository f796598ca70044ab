// End-to-end throughput of the processing cycle with a trivial classifier: messages
// arrive in the watched folder, are queued by the directory monitor, and one tick
// works the queue off (marking every message). Compared with a bare loop that does
// the same file work on the same number of files, after a warm-up round.
//
//   throughput_bench [messages=1000] [rounds=5]
//   BENCH_ACTION=3 throughput_bench   (ignore spam instead of marking it)
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/activity_log.h"
#include "engine/queue.h"
#include "engine/settings.h"
#include "engine/spamassassin_run.h"
#include "host/monitor_host.h"
#include "bench/bare_loop.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::SecondsSince;
using bench::WriteFile;

namespace {

std::string sample;

std::vector<std::string> CreateMessages(const std::string& folder, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back(folder + "m" + std::to_string(i) + ".msg");
    WriteFile(paths.back(), sample);
  }
  return paths;
}

double EngineRound(const std::string& spool, int count) {
  fs::remove_all(spool);
  fs::create_directories(spool);
  trawlex::StartMonitor();
  CreateMessages(spool, count);
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (int(trawlex::MessageQueue.size()) < count && Clock::now() < deadline) QCoreApplication::processEvents();
  if (int(trawlex::MessageQueue.size()) != count) {
    std::fprintf(stderr, "only %zu of %d messages were queued\n", trawlex::MessageQueue.size(), count);
    std::exit(1);
  }
  sync();  // both sides start with no writeback pending
  auto start = Clock::now();
  trawlex::ProcessQueue();
  double elapsed = SecondsSince(start);
  trawlex::StopMonitor();
  return elapsed;
}

// The file work of the cycle without the engine: per message the last copy and
// output are removed, the message copied, the classifier run on the copy, the header
// block read and, when marking, the output written beside the message and renamed
// over it.
double BareRound(const std::string& folder, const std::string& classifier, int count, bool mark) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<std::string> paths = CreateMessages(folder, count);
  const std::string copy = folder + "copy.tmp", out = folder + "out.tmp";
  sync();
  auto start = Clock::now();
  for (const std::string& m : paths) {
    if (!bench::ScanBare(platform::ShellQuote(classifier), m, copy, out)) std::exit(1);
    if (mark) {
      bench::CopyFile(out, m + ".part");
      fs::rename(m + ".part", m);
    }
  }
  return SecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string root = fs::temp_directory_path() / ("trawlex-throughput-" + std::to_string(getpid())) / "";
  fs::create_directories(root);
  mkdir((root + "tmp").c_str(), 0700);
  std::string classifier = root + "classifier";
  bench::WriteMarkingClassifier(classifier);
  sample = bench::ReadFile("/usr/share/doc/spamassassin/examples/sample-nonspam.txt");
  if (sample.empty()) sample = "Subject: benchmark\n\n" + std::string(4000, 'x') + "\n";

  using namespace trawlex;
  ProgramDir = root;
  TempDir = root + "tmp/";
  UseScanFolder(TempDir);
  LoadSettings();
  IniRec.DirToMonitor = root + "spool/";
  IniRec.ExePath = classifier;
  IniRec.SpamAction = std::getenv("BENCH_ACTION") ? std::atoi(std::getenv("BENCH_ACTION")) : saMark;
  IniRec.LogFile = root + "trawlex.log";
  IniRec.StateFile = root + "state/trawlex.db";  // the record as on a server: a file, WAL
  IniRec.DoLogging = false;  // the bare loop writes no log line either
  WriteFile(IniRec.UserPrefs, "");
  FixDebugSwitch();
  SetEventHook([] { QCoreApplication::processEvents(); });
  QtMonitorHost host;
  SetMonitorHost(&host);

  std::vector<double> engine, bare;
  for (int r = 0; r <= rounds; ++r) {
    double b = BareRound(root + "bare/", classifier, count, IniRec.SpamAction == saMark);
    double e = EngineRound(IniRec.DirToMonitor, count);
    if (r == 0) continue;  // warm-up
    bare.push_back(b);
    engine.push_back(e);
  }
  double e = bench::Median(engine), b = bench::Median(bare);
  std::printf("messages per round: %d, rounds: %d (medians)\n", count, rounds);
  std::printf("bare loop, same work:   %8.1f messages/s\n", count / b);
  std::printf("trawlex cycle:          %8.1f messages/s (first tick to empty queue)\n", count / e);
  std::printf("rate ratio cycle/bare:  %8.3f (target >= 0.85)\n", b / e);
  SetMonitorHost(nullptr);
  fs::remove_all(root);
  return 0;
}
