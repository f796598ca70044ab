// The processing cycle with the main window attached (offscreen) against the same
// cycle headless, on the same messages with a trivial classifier: the rate ratio
// (target at least 0.9), and the longest stall of the event loop while 10,000 files
// are reported and queued with the window attached (target under 100 ms).
//
//   window_bench [rounds=3]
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
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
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
  std::ofstream(IniRec.UserPrefs) << "";
  FixDebugSwitch();
  SetEventHook([] { QCoreApplication::processEvents(); });
  QtMonitorHost host;
  SetMonitorHost(&host);
  ui::SetMessageHook([](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });

  ui::TWindowDisplay window_display;
  ui::TMain window;
  window.show();
  std::printf("%8s %14s %14s %8s %18s\n", "messages", "headless", "with window", "ratio", "longest stall");
  for (int count : {1000, 10000}) {
    std::vector<double> headless, windowed, stalls;
    for (int r = 0; r <= rounds; ++r) {  // round 0 warms up
      SetDisplay(nullptr);
      window_display.SetWindow(nullptr);
      Round h = RunRound(IniRec.DirToMonitor, count);
      SetDisplay(&window_display);
      window_display.SetWindow(&window);
      Round w = RunRound(IniRec.DirToMonitor, count);
      ClearRecentActivity();
      if (r == 0) continue;
      headless.push_back(h.cycle_seconds);
      windowed.push_back(w.cycle_seconds);
      stalls.push_back(w.longest_stall_ms);
    }
    double h = Median(headless), w = Median(windowed);
    std::printf("%8d %12.3f s %12.3f s %8.3f %15.1f ms\n", count, h, w, h / w, Median(stalls));
  }
  std::printf("ratio: rate with the window / rate headless (target >= 0.9); stall target < 100 ms\n");
  SetDisplay(nullptr);
  SetMonitorHost(nullptr);
  fs::remove_all(root);
  return 0;
}
