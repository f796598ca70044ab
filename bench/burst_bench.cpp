// The real trawlex on bursts of 10,000 and 50,000 messages with a trivial
// classifier, once with every change report delivered and once with the kernel's
// queue of reports overflowing (trawlex stopped while the files arrive, so that it
// must rescan): the time per message, from the first file of the burst (from the
// last one when trawlex was stopped) to the last log line, should stay flat as the
// burst grows. Prints trawlex's own peak memory.
//
//   burst_bench [small=10000] [large=50000] [ScanWorkers=1]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/real_trawlex.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::RealTrawlex;

namespace {

struct Result {
  double per_message_ms = 0;
  double peak_mib = 0;
};

Result RunBurst(const RealTrawlex& t, int count, bool overflow) {
  fs::remove_all(t.spool);
  fs::remove(t.log);
  fs::create_directories(t.spool);
  pid_t pid = t.Start();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // With every report delivered trawlex works while the files arrive: the clock runs
  // from the first file. Overflowing, it is stopped until the last file is written.
  auto start = Clock::now();
  if (overflow) kill(pid, SIGSTOP);  // nothing reads the reports while the files arrive
  for (int i = 0; i < count; ++i) std::ofstream(t.spool + "m" + std::to_string(i) + ".msg") << "Subject: burst\n\nx\n";
  if (overflow) {
    start = Clock::now();
    kill(pid, SIGCONT);
  }
  bench::LineCounter lines(t.log);
  while (lines.Count() < count && Clock::now() - start < std::chrono::minutes(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double seconds = bench::SecondsSince(start);
  Result r{1000 * seconds / count, bench::PeakKib(pid) / 1024.0};
  RealTrawlex::Stop(pid);
  if (lines.Count() != count) {
    std::fprintf(stderr, "%ld of %d messages were logged\n", lines.Count(), count);
    std::exit(1);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int small = argc > 1 ? std::atoi(argv[1]) : 10000;
  int large = argc > 2 ? std::atoi(argv[2]) : 50000;
  int workers = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  RealTrawlex t("trawlex-burst");
  t.Configure("SpamAction=3\n", "ScanWorkers=" + std::to_string(workers) + "\n");
  std::printf("ScanWorkers=%d\n", workers);
  RunBurst(t, 500, false);  // warm-up
  std::printf("%-22s %10s %16s %16s\n", "reports", "messages", "ms per message", "trawlex peak");
  for (bool overflow : {false, true}) {
    const char* mode = overflow ? "lost (overflow)" : "all delivered";
    Result a = RunBurst(t, small, overflow);
    std::printf("%-22s %10d %16.3f %13.1f MiB\n", mode, small, a.per_message_ms, a.peak_mib);
    Result b = RunBurst(t, large, overflow);
    std::printf("%-22s %10d %16.3f %13.1f MiB\n", mode, large, b.per_message_ms, b.peak_mib);
    std::printf("%-22s time per message, %d against %d: %.3f (target <= 1.1)\n", mode, large, small,
                b.per_message_ms / a.per_message_ms);
  }
  return 0;
}
