// The start-up catch-up of the real trawlex on a spool of files that are all recorded
// as filtered already (a restart of a busy server): its own CPU time from start until
// the catch-up has looked at every file, and its peak memory, against a start on an
// empty spool in the same run. Targets: under 2 s of CPU and under 64 MiB.
//
//   catch_up_bench [files] [rounds]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "bench/common.h"
#include "bench/real_trawlex.h"
#include "engine/record.h"

using namespace bench;

namespace {

// CPU seconds (user + system) and peak resident memory in KiB of a living process.
struct Usage {
  double cpu = 0;
  long peak_kib = 0;
};

Usage UsageOf(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::size_t close = text.rfind(')');
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 13; ++i) fields >> skip;  // state .. cmajflt
  fields >> utime >> stime;
  u.cpu = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) u.peak_kib = std::atol(line.c_str() + 6);
  return u;
}

// Starts trawlex and waits for its catch-up line in the debug log; its usage then.
Usage CatchUpOnce(const RealTrawlex& t) {
  std::filesystem::remove(t.prog + "debug.log");
  pid_t pid = t.Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (ReadFile(t.prog + "debug.log").find(" Catch-up: ") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "trawlex did not finish its catch-up\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Usage u = UsageOf(pid);
  RealTrawlex::Stop(pid);
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 4;
  // Two program folders with the same settings: one on an empty spool, one on a spool
  // of recorded files. Their rounds alternate (ABBA), after a warm-up of each.
  RealTrawlex empty("catch-up-bench-empty"), full("catch-up-bench-full");
  for (RealTrawlex* t : {&empty, &full}) t->Configure("Debug=1\nSpamAction=3\nDoLogging=0\n");

  std::printf("writing and recording %d messages...\n", files);
  trawlex::OpenRecord(full.root + "state/trawlex/trawlex.db");
  for (int i = 0; i < files; ++i) {
    std::string path = full.spool + "m" + std::to_string(i) + ".msg";
    WriteFile(path, "Subject: m" + std::to_string(i) + "\n\nbody\n");
    trawlex::MessageIdentity id;
    platform::IdentifyFile(path, &id);
    trawlex::RecordFiltered(id, path, std::nullopt, "Spam message ignored.");
  }
  trawlex::CloseRecord();

  std::vector<double> empty_cpu, full_cpu;
  long empty_peak = 0, full_peak = 0;
  auto run = [&](RealTrawlex& t, bool keep) {
    Usage u = CatchUpOnce(t);
    if (&t == &full &&
        ReadFile(t.prog + "debug.log").find(" Catch-up: 0 of " + std::to_string(files)) == std::string::npos) {
      std::fprintf(stderr, "the catch-up queued recorded messages:\n%s\n", ReadFile(t.prog + "debug.log").c_str());
      std::exit(1);
    }
    if (!keep) return;
    (&t == &full ? full_cpu : empty_cpu).push_back(u.cpu);
    long& peak = &t == &full ? full_peak : empty_peak;
    peak = std::max(peak, u.peak_kib);
  };
  run(empty, false);
  run(full, false);
  for (int r = 0; r < rounds; ++r) {
    bool abba = r % 2 == 0;
    run(abba ? empty : full, true);
    run(abba ? full : empty, true);
  }
  double e = Median(empty_cpu), f = Median(full_cpu);
  std::printf("start on an empty spool:        %.3f s CPU, peak %.1f MiB\n", e, empty_peak / 1024.0);
  std::printf("start on %d recorded files: %.3f s CPU, peak %.1f MiB (target: under 2 s, under 64 MiB)\n", files, f,
              full_peak / 1024.0);
  std::printf("catch-up alone: %.3f s CPU, %.2f us per file\n", f - e, (f - e) * 1e6 / files);
  return (f < 2.0 && full_peak < 64 * 1024) ? 0 : 1;
}
