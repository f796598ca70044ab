// Main-thread CPU time of the rescan that follows lost change reports, on a folder of
// 20,000 and of 40,000 message files: once with nothing queued (every file is
// queued) and once with every file already queued (every file is looked up). The
// cost per file should not grow with the number of files.
//
//   rescan_bench [rounds=3]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common.h"
#include "engine/activity_log.h"
#include "engine/queue.h"
#include "engine/settings.h"

namespace fs = std::filesystem;
using bench::Median;

namespace {

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double TimedRescan() {
  double start = ThreadCpuSeconds();
  trawlex::RescanMonitoredTree();
  return ThreadCpuSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::string root = fs::temp_directory_path() / ("trawlex-rescan-" + std::to_string(getpid())) / "";
  fs::create_directories(root + "spool");
  fs::create_directories(root + "tmp");
  using namespace trawlex;
  ProgramDir = root;
  TempDir = root + "tmp/";
  LoadSettings();
  IniRec.DirToMonitor = root + "spool/";
  FixDebugSwitch();

  std::printf("%8s %22s %22s\n", "files", "rescan, none queued", "rescan, all queued");
  double per_file[2] = {0, 0};
  int made = 0;
  for (int files : {20000, 40000}) {
    for (; made < files; ++made) std::ofstream(IniRec.DirToMonitor + "m" + std::to_string(made) + ".msg") << "x";
    std::vector<double> fresh, queued;
    TimedRescan();  // warm-up: the folder's entries in the caches
    for (int r = 0; r < rounds; ++r) {
      ClearMessageQueue();
      fresh.push_back(TimedRescan());
      queued.push_back(TimedRescan());
      if (int(MessageQueue.size()) != files) {
        std::fprintf(stderr, "queued %zu of %d files\n", MessageQueue.size(), files);
        return 1;
      }
    }
    double f = Median(fresh), q = Median(queued);
    std::printf("%8d %20.3f s %20.3f s\n", files, f, q);
    per_file[files == 40000] = (f + q) / files;
  }
  std::printf("cost per file, 40,000 against 20,000: %.2f (1.00: linear)\n", per_file[1] / per_file[0]);
  fs::remove_all(root);
  return 0;
}
