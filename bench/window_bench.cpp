// The processing cycle with the main window attached (offscreen) against the same
// cycle headless, on the same messages with a trivial classifier: the rate ratio
// (target at least 0.9), and the longest stall of the event loop while 10,000 files
// are reported and queued with the window attached (target under 100 ms). The two
// sides alternate in ABBA order after a warm-up round; the ratio is printed with its
// spread.
//
//   window_bench [rounds=4] [ScanWorkers=1]
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common.h"
#include "engine/activity_log.h"
#include "engine/queue.h"
#include "engine/settings.h"
#include "engine/spamassassin_run.h"
#include "host/monitor_host.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/window_display.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;

namespace {

const std::string kMessage = "Subject: benchmark\n\n" + std::string(4000, 'x') + "\n";

struct Round {
  double cycle_seconds = 0;  // first tick to empty queue
  double longest_stall_ms = 0;  // between event-loop turns while the files are queued
};

// Creates count messages in the watched folder while serving events until all are
// queued (timing the gaps between turns of the loop), then works the queue off.
Round RunRound(const std::string& spool, int count) {
  fs::remove_all(spool);
  fs::create_directories(spool);
  trawlex::StartMonitor();
  QElapsedTimer since_turn;
  double stall = 0;
  QTimer turn;
  turn.setInterval(1);
  QObject::connect(&turn, &QTimer::timeout, [&] {
    stall = std::max(stall, since_turn.nsecsElapsed() / 1e6);
    since_turn.restart();
  });
  since_turn.start();
  turn.start();
  // The files arrive from another process's point of view: written by another
  // thread while the loop serves the reports.
  std::thread writer([&] {
    for (int i = 0; i < count; ++i) std::ofstream(spool + "m" + std::to_string(i) + ".msg") << kMessage;
  });
  auto deadline = Clock::now() + std::chrono::seconds(120);
  while (int(trawlex::MessageQueue.size()) < count && Clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  turn.stop();
  writer.join();
  if (int(trawlex::MessageQueue.size()) != count) {
    std::fprintf(stderr, "only %zu of %d messages were queued\n", trawlex::MessageQueue.size(), count);
    std::exit(1);
  }
  sync();
  auto start = Clock::now();
  trawlex::ProcessQueue();
  Round r;
  r.cycle_seconds = bench::SecondsSince(start);
  r.longest_stall_ms = stall;
  trawlex::StopMonitor();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  int workers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  std::string root = fs::temp_directory_path() / ("trawlex-window-" + std::to_string(getpid())) / "";
  fs::create_directories(root + "tmp");
  fs::permissions(root + "tmp", fs::perms::owner_all);
  std::string classifier = root + "classifier";
  bench::WriteMarkingClassifier(classifier);

  using namespace trawlex;
  ProgramDir = root;
  TempDir = root + "tmp/";
  UseScanFolder(TempDir);
  LoadSettings();
  IniRec.DirToMonitor = root + "spool/";
  IniRec.ExePath = classifier;
  IniRec.SpamAction = saIgnore;
  IniRec.LogFile = root + "trawlex.log";
  IniRec.MaxRecentLogItems = 1000;
  IniRec.ScanWorkers = workers;
  std::ofstream(IniRec.UserPrefs) << "";
  FixDebugSwitch();
  SetEventHook([] { QCoreApplication::processEvents(); });
  QtMonitorHost host;
  SetMonitorHost(&host);
  ui::SetMessageHook([](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });

  ui::TWindowDisplay window_display;
  ui::TMain window;
  window.show();
  std::printf("ScanWorkers=%d\n", workers);
  std::printf("%8s %14s %14s %8s %18s %26s\n", "messages", "headless", "with window", "ratio", "longest stall",
              "ratio spread (95%)");
  auto headless_round = [&](int count) {
    SetDisplay(nullptr);
    window_display.SetWindow(nullptr);
    return RunRound(IniRec.DirToMonitor, count);
  };
  auto window_round = [&](int count) {
    SetDisplay(&window_display);
    window_display.SetWindow(&window);
    Round w = RunRound(IniRec.DirToMonitor, count);
    ClearRecentActivity();
    return w;
  };
  for (int count : {1000, 10000}) {
    std::vector<double> headless, windowed, stalls;
    headless_round(count);  // warm-up of each side
    window_round(count);
    for (int r = 0; r < rounds; ++r) {
      // ABBA: headless first in rounds 0, 3, 4, 7 ...; the window first in the others.
      const bool headless_first = (r % 4 == 0 || r % 4 == 3);
      Round h, w;
      if (headless_first) {
        h = headless_round(count);
        w = window_round(count);
      } else {
        w = window_round(count);
        h = headless_round(count);
      }
      headless.push_back(h.cycle_seconds);
      windowed.push_back(w.cycle_seconds);
      stalls.push_back(w.longest_stall_ms);
    }
    bench::Ratio ratio = bench::PairedRatio(headless, windowed);
    std::printf("%8d %12.3f s %12.3f s %8.3f %15.1f ms %16.3f .. %.3f\n", count, Median(headless), Median(windowed),
                ratio.value, Median(stalls), ratio.low, ratio.high);
  }
  std::printf("ratio: rate with the window / rate headless (target >= 0.9); stall target < 100 ms\n");
  SetDisplay(nullptr);
  SetMonitorHost(nullptr);
  fs::remove_all(root);
  return 0;
}
