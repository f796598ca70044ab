#include "engine/queue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdlib>
#include <thread>

#include "engine/activity_log.h"
#include "engine/analysis.h"

#include "engine/record.h"
#include "engine_fixture.h"

using namespace trawlex;
using testing_support::EngineTest;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

class FakeMonitorHost : public MonitorHost {
 public:
  void ActivateWatcher(const std::string& d, bool subtree) override {
    directory = d;
    this->subtree = subtree;
    active = true;
  }
  void DeactivateWatcher() override { active = false; }
  bool WatcherActive() const override { return active; }
  void EnableTimer(bool enabled) override { timer = enabled; }
  std::string directory;
  bool subtree = false, active = false, timer = false;
};

class QueueTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ClearMessageQueue();
    CycleBusy = false;
    SetMonitorHost(&host);
    IniRec.SpamAction = saIgnore;
  }
  void TearDown() override {
    SetMonitorHost(nullptr);
    unsetenv("COMSPEC");
    EngineTest::TearDown();
  }
  std::vector<std::string> QueuedPaths() const {
    std::vector<std::string> paths;
    for (const QueueEntry& e : MessageQueue) paths.push_back(e.path);
    return paths;
  }
  FakeMonitorHost host;
};

TEST_F(QueueTest, ExtensionFilterOnReportedNames) {
  mkdir((spool + "sub").c_str(), 0755);
  for (const char* name : {"abc.msg", "abc.MSG", "abc.ms", "noext", "sub/x.msg", "has.dot/none"}) Message(name);
  struct Case {
    const char* reported;
    std::string queued;  // empty: not queued
  } cases[] = {
      {"abc.msg", spool + "abc.msg"}, {"abc.MSG", ""},
      {"abc.ms", ""},                 {"noext", ""},
      {"abc.msgtmp", spool + "abc.msg"}, {"gone.msgtmp", ""},
      {"sub/x.msg", spool + "sub/x.msg"}, {"gone.msg", ""},
  };
  for (const Case& c : cases) {
    ClearMessageQueue();
    DirMonitor1Change(c.reported);
    EXPECT_EQ(QueuedPaths(), c.queued.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.queued})
        << c.reported;
  }
  EXPECT_EQ(display.queue.size(), 1u);
  EXPECT_EQ(display.queue.front().status, "Waiting for processing");
}

TEST_F(QueueTest, OwnFoldersInsideTheWatchedTreeAreIgnored) {
  trawlex::TempDir = spool + "tmp/";
  mkdir(trawlex::TempDir.c_str(), 0700);
  IniRec.MoveDir = spool + "moved";
  mkdir(IniRec.MoveDir.c_str(), 0755);
  Message("tmp/a.msg");
  Message("moved/spam_0.msg");
  Message("mail.msg");
  IniRec.SpamAction = saMove;
  for (const char* name : {"tmp/a.msg", "moved/spam_0.msg", "mail.msg"}) DirMonitor1Change(name);
  EXPECT_EQ(QueuedPaths(), std::vector<std::string>{spool + "mail.msg"});
  IniRec.SpamAction = saMark;  // the move folder holds mail of its own then
  ClearMessageQueue();
  DirMonitor1Change("moved/spam_0.msg");
  EXPECT_EQ(QueuedPaths(), std::vector<std::string>{spool + "moved/spam_0.msg"});
}

TEST_F(QueueTest, SpamMeterInExtendedPrecision) {
  struct Case {
    int spam, processed, meter;
  } cases[] = {{1, 8, 12},  {3, 8, 38},   {1, 3, 33},    {2, 3, 67}, {0, 5, 0},
               {4, 4, 100}, {23, 40, 58}, {59, 200, 29}, {0, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(SpamMeter(c.spam, c.processed), c.meter) << c.spam << "/" << c.processed;
}

TEST_F(QueueTest, StartAndStopShowTheMonitorState) {
  IniRec.MonitorSubDirs = true;
  StartMonitor();
  EXPECT_TRUE(host.active && host.timer && host.subtree);
  EXPECT_EQ(host.directory, spool);
  EXPECT_EQ(display.indicators.back(), Indicator::Green);
  EXPECT_EQ(display.caption, "Stop monitor");
  EXPECT_EQ(display.status_lines.back(), "File monitor is active on: " + spool);
  StopMonitor();
  EXPECT_FALSE(host.active || host.timer);
  EXPECT_EQ(display.indicators.back(), Indicator::Red);
  EXPECT_EQ(display.caption, "Start monitor");
  EXPECT_EQ(display.status_lines.back(), "File monitor is paused.");

  IniRec.DirToMonitor = dir / "missing";
  StartMonitor();  // refused: nothing but the dialog changes
  EXPECT_FALSE(host.active);
  EXPECT_EQ(display.caption, "Start monitor");
  EXPECT_EQ(display.messages.size(), 1u);
}

TEST_F(QueueTest, OneTickWorksOffTheWholeQueue) {
  StartMonitor();
  for (int i = 0; i < 5; ++i) EnqueueMessage(Message("m" + std::to_string(i) + ".msg"));
  ProcessQueue();
  EXPECT_TRUE(MessageQueue.empty());
  EXPECT_TRUE(display.queue.empty());
  EXPECT_EQ(IniRec.ProcessedCount, 5);
  EXPECT_EQ(IniRec.SpamCount, 5);
  ASSERT_EQ(display.statistics.size(), 5u);
  EXPECT_EQ(display.statistics.back().spam_meter, 100);
  EXPECT_EQ(display.last_results.back(), "Spam message ignored.");
  EXPECT_EQ(display.status_lines.back(), "Idle.");
  EXPECT_EQ(display.indicators.back(), Indicator::Green);
  EXPECT_FALSE(CycleBusy);

  std::size_t shown = display.status_lines.size();
  ProcessQueue();  // an empty queue changes nothing on the screen
  EXPECT_EQ(display.status_lines.size(), shown);
}

// Scans that end at once (the message gone) free their worker for the next entry:
// one tick still works off the whole queue, with one worker as with several.
TEST_F(QueueTest, MessagesGoneAtTheirTurnAreAllSkippedInOneTick) {
  StartMonitor();
  for (int workers : {1, 3}) {
    IniRec.ScanWorkers = workers;
    IniRec.ProcessedCount = IniRec.SkippedCount = 0;
    for (int i = 0; i < 5; ++i) EnqueueMessage(Message("gone" + std::to_string(i) + ".msg"));
    for (int i = 0; i < 5; ++i) std::remove((spool + "gone" + std::to_string(i) + ".msg").c_str());
    ProcessQueue();
    EXPECT_TRUE(MessageQueue.empty()) << workers;
    EXPECT_EQ(IniRec.ProcessedCount, 5) << workers;
    EXPECT_EQ(IniRec.SkippedCount, 5) << workers;
    EXPECT_EQ(display.last_results.back(), kNoInputFile);
  }
}

TEST_F(QueueTest, EventsDuringAScanQueueBehindAndTicksAreTurnedAway) {
  UseClassifier(testing_support::kSpamHeaders, "sleep 0.3\n");
  StartMonitor();
  EnqueueMessage(Message("first.msg"));
  Message("late.msg");
  bool reported = false;
  std::vector<std::string> seen_during_scan;
  SetEventHook([&] {
    if (reported) return;
    reported = true;
    EXPECT_TRUE(CycleBusy);
    EXPECT_EQ(MessageQueue.front().status, "Processing");
    ProcessQueue();  // a tick during the cycle does nothing
    DirMonitor1Change("late.msg");
    seen_during_scan = QueuedPaths();
  });
  ProcessQueue();
  EXPECT_EQ(seen_during_scan, (std::vector<std::string>{spool + "first.msg", spool + "late.msg"}));
  EXPECT_TRUE(MessageQueue.empty());
  EXPECT_EQ(IniRec.ProcessedCount, 2);
  ASSERT_EQ(RecentActivity().size(), 2u);
  EXPECT_EQ(RecentActivity()[0].Message, spool + "late.msg");
}

TEST_F(QueueTest, StoppingDuringAMessageFinishesItAndKeepsTheRest) {
  UseClassifier(testing_support::kSpamHeaders, "sleep 0.2\n");
  StartMonitor();
  for (const char* n : {"a.msg", "b.msg", "c.msg"}) EnqueueMessage(Message(n));
  SetEventHook([&] {
    if (MonitorActive()) StopMonitor();
  });
  ProcessQueue();
  EXPECT_EQ(IniRec.ProcessedCount, 1);
  ASSERT_EQ(MessageQueue.size(), 2u);
  for (const QueueEntry& e : MessageQueue) EXPECT_EQ(e.status, "Waiting for processing");
  EXPECT_EQ(display.status_lines.back(), "Idle.");
  EXPECT_EQ(display.indicators.back(), Indicator::Red);
  EXPECT_FALSE(CycleBusy);

  SetEventHook(nullptr);
  StartMonitor();  // the rest is worked off after the next start
  ProcessQueue();
  EXPECT_TRUE(MessageQueue.empty());
  EXPECT_EQ(IniRec.ProcessedCount, 3);
}

TEST_F(QueueTest, AnErrorEndsTheCycleAndTheNextTickGoesOn) {
  StartMonitor();
  for (const char* n : {"a.msg", "b.msg", "c.msg"}) EnqueueMessage(Message(n));
  setenv("COMSPEC", (dir / "no/sh").c_str(), 1);
  ProcessQueue();
  ASSERT_EQ(display.messages.size(), 1u);
  EXPECT_EQ(display.messages[0], "Unable to find application sh");
  EXPECT_EQ(display.last_results.back(), "Unable to find application sh");
  EXPECT_EQ(QueuedPaths(), (std::vector<std::string>{spool + "b.msg", spool + "c.msg"}));
  EXPECT_FALSE(CycleBusy);
  EXPECT_EQ(IniRec.ProcessedCount, 1);

  unsetenv("COMSPEC");
  ProcessQueue();
  EXPECT_TRUE(MessageQueue.empty());
  EXPECT_EQ(IniRec.ProcessedCount, 3);
  EXPECT_EQ(IniRec.SpamCount, 2);
}

TEST_F(QueueTest, RescanQueuesOnlyMessagesNotQueuedYet) {
  mkdir((spool + "sub").c_str(), 0755);
  for (const char* n : {"a.msg", "b.msg", "c.txt", "sub/d.msg"}) Message(n);
  EnqueueMessage(spool + "a.msg");
  RescanMonitoredTree();
  std::vector<std::string> paths = QueuedPaths();
  std::sort(paths.begin() + 1, paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{spool + "a.msg", spool + "b.msg"}));
  IniRec.MonitorSubDirs = true;
  RescanMonitoredTree();
  EXPECT_EQ(QueuedPaths().back(), spool + "sub/d.msg");
  EXPECT_EQ(MessageQueue.size(), 3u);

  // Messages already worked off and left as they were are not fed in again; a new
  // file under a processed name is.
  StartMonitor();
  ProcessQueue();
  RescanMonitoredTree();
  EXPECT_TRUE(MessageQueue.empty());
  WriteFile(dir / "new.msg", "new mail");
  std::rename((dir / "new.msg").c_str(), (spool + "b.msg").c_str());
  RescanMonitoredTree();
  EXPECT_EQ(QueuedPaths(), std::vector<std::string>{spool + "b.msg"});
}

// A scan without a verdict leaves the message in its place in the queue, waiting
// for its time, while later messages are worked off; once the classifier works it is
// filtered, with one activity entry for its outcome.
TEST_F(QueueTest, AScanWithoutVerdictWaitsInPlaceUntilItIsFiltered) {
  IniRec.RetryFailedScans = 3600;
  UseClassifier("", "exit 2\n");
  const std::string a = Message("a.msg");
  StartMonitor();  // a is queued by the catch-up
  ProcessQueue();
  ASSERT_EQ(MessageQueue.size(), 1u);
  EXPECT_EQ(MessageQueue[0].status.rfind("Waiting for retry at ", 0), 0u) << MessageQueue[0].status;
  EXPECT_NE(MessageQueue[0].status.find("(1 failed scan)"), std::string::npos);
  EXPECT_EQ(IniRec.ProcessedCount + IniRec.SkippedCount, 0);
  EXPECT_TRUE(RecentActivity().empty());
  EXPECT_EQ(ReadFile(a), "Subject: hi\n\nbody\n");

  UseClassifier(testing_support::kSpamHeaders);
  const std::string b = Message("b.msg");
  EnqueueMessage(b);
  ProcessQueue();  // b is done; a is not due yet
  EXPECT_EQ(QueuedPaths(), std::vector<std::string>{a});
  EXPECT_EQ(RecentActivity().size(), 1u);

  MessageQueue[0].due_ms = 0;  // its time has come
  ProcessQueue();
  EXPECT_TRUE(MessageQueue.empty());
  EXPECT_EQ(IniRec.SpamCount, 2);
  EXPECT_EQ(IniRec.SkippedCount, 0);
  ASSERT_EQ(RecentActivity().size(), 2u);
  EXPECT_EQ(RecentActivity().front().Message, a);
  EXPECT_FALSE(PendingRetry(ScannedIdentity).has_value());
  // Filtered: a rescan after lost reports leaves both alone.
  RescanMonitoredTree();
  EXPECT_TRUE(MessageQueue.empty());
}

TEST_F(QueueTest, RetriesEndAfterRetryFailedScansWithOneEntry) {
  IniRec.RetryFailedScans = 1;
  UseClassifier("", "exit 2\n");
  EnqueueMessage(Message("a.msg"));
  StartMonitor();
  ProcessQueue();
  ASSERT_EQ(MessageQueue.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  MessageQueue[0].due_ms = 0;
  ProcessQueue();
  EXPECT_TRUE(MessageQueue.empty());
  EXPECT_EQ(IniRec.SkippedCount, 1);
  ASSERT_EQ(RecentActivity().size(), 1u);
  EXPECT_EQ(RecentActivity().front().Action,
            "Scan failed: SpamAssassin gave no verdict (exit code 2); message left unchanged. Given up after 2 "
            "failed scans.");
}

// The watched tree at start: what is neither filtered nor queued is queued once,
// oldest first; a report of a message queued meanwhile does not queue it twice.
TEST_F(QueueTest, CatchUpQueuesUnfilteredMessagesOnceOldestFirst) {
  const std::string old_one = Message("z-old.msg"), young = Message("a-young.msg");
  Message("other.txt");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
  utimensat(AT_FDCWD, old_one.c_str(), times, 0);
  StartMonitor();
  EXPECT_EQ(QueuedPaths(), (std::vector<std::string>{old_one, young}));
  DirMonitor1Change("a-young.msg");
  EXPECT_EQ(MessageQueue.size(), 2u);
  ProcessQueue();
  StopMonitor();
  StartMonitor();  // a reload: both are filtered now
  EXPECT_TRUE(MessageQueue.empty());
  DirMonitor1Change("a-young.msg");
  EXPECT_TRUE(MessageQueue.empty());
}

// Several scans at once. The classifier stands in for a slow spamd: it keeps the
// message, notes its scan (and a second scan of the same message running at the same
// time), counts the scans running beside it, sleeps, and writes the verdict.
class WorkersTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    IniRec.ScanWorkers = 8;
    IniRec.SpamAction = saMark;
    IniRec.DoLogging = true;
    IniRec.LogFile = dir / "trawlex.log";
    exe = dir / "classifier";
    WriteFile(exe,
              "#!/bin/sh\n"
              "t=$(mktemp \"$0.in.XXXXXX\")\n"
              "cat > \"$t\"\n"
              "id=$(sed -n 's/^Subject: //p' \"$t\" | head -n1)\n"
              "mkdir \"$0.busy.$id\" 2>/dev/null || echo \"$id\" >> \"$0.overlaps\"\n"
              "mkdir -p \"$0.running\"; touch \"$0.running/$$\"; ls \"$0.running\" | wc -l >> \"$0.beside\"\n"
              "echo \"$id\" >> \"$0.scans\"\n"
              "if grep -q '^Subject: bad' \"$t\" && [ ! -e \"$0.fixed\" ]; then status=2; else status=0; fi\n"
              "sleep 0.3\n"
              "rm -f \"$0.running/$$\"; rmdir \"$0.busy.$id\"\n"
              "[ $status = 0 ] && cat \"$0.headers\"\n"
              "cat \"$t\"; rm -f \"$t\"; exit $status\n");
    chmod(exe.c_str(), 0755);
    WriteFile(exe + ".headers", testing_support::kSpamHeaders);
    IniRec.ExePath = exe;
  }
  static std::string Mail(const std::string& id) { return "Subject: " + id + "\n\nbody of " + id + "\n"; }
  // How often each id was scanned.
  std::map<std::string, int> Scans() const {
    std::map<std::string, int> n;
    for (const std::string& id : testing_support::Lines(ReadFile(exe + ".scans"))) ++n[id];
    return n;
  }
  int MostBeside() const {
    int most = 0;
    for (const std::string& n : testing_support::Lines(ReadFile(exe + ".beside"))) most = std::max(most, std::stoi(n));
    return most;
  }
  // Activity log lines per message path.
  std::map<std::string, int> Logged() const {
    std::map<std::string, int> n;
    for (const std::string& line : testing_support::Lines(ReadFile(IniRec.LogFile))) {
      std::size_t start = line.find('\t') + 1;
      ++n[line.substr(start, line.find('\t', start) - start)];
    }
    return n;
  }
  std::string exe;
};

// Sixteen messages with eight workers: every one is marked, scanned once and logged
// once; the queue list shows each message in work as "Processing" and the status
// line counts them. A message queued twice is never in two scans at once.
TEST_F(WorkersTest, EightWorkersScanEachMessageOnceSideBySide) {
  StartMonitor();
  std::map<std::string, int> expected_scans;
  for (int i = 0; i < 16; ++i) {
    const std::string id = "m" + std::to_string(i);
    EnqueueMessage(Message(id + ".msg", Mail(id)));
    expected_scans[id] = 1;
  }
  for (int again = 0; again < 2; ++again) EnqueueMessage(spool + "m0.msg");
  expected_scans["m0"] = 3;
  std::size_t most_processing = 0;  // entries the queue list shows as "Processing" at once
  SetEventHook([&] {
    std::size_t n = 0;
    for (const QueueEntry& e : display.queue) n += e.status == kProcessing;
    most_processing = std::max(most_processing, n);
    EXPECT_LE(n, 8u);
  });
  ProcessQueue();
  EXPECT_TRUE(MessageQueue.empty());
  EXPECT_EQ(Scans(), expected_scans);
  EXPECT_EQ(ReadFile(exe + ".overlaps"), "");
  EXPECT_GE(MostBeside(), 2);
  EXPECT_LE(MostBeside(), 8);
  EXPECT_EQ(most_processing, 8u);
  EXPECT_NE(std::find(display.status_lines.begin(), display.status_lines.end(), "Processing 8 messages"),
            display.status_lines.end());
  EXPECT_EQ(display.status_lines.back(), "Idle.");
  EXPECT_FALSE(CycleBusy);
  EXPECT_EQ(IniRec.ProcessedCount, 18);
  EXPECT_EQ(IniRec.SpamCount, 18);
  ASSERT_EQ(display.statistics.size(), 18u);
  std::map<std::string, int> logged = Logged();
  for (const auto& [id, scans] : expected_scans) {
    EXPECT_EQ(logged[spool + id + ".msg"], scans) << id;
    std::string content = ReadFile(spool + id + ".msg");
    EXPECT_EQ(content.rfind(testing_support::kSpamHeaders, 0), 0u) << id << ": " << content;
    EXPECT_EQ(content.substr(content.size() - Mail(id).size()), Mail(id)) << id;
  }
  EXPECT_EQ(ReadFile(spool + "m5.msg"), testing_support::kSpamHeaders + Mail("m5"));
}

// A message that grows while its scan runs beside others is left as it now is; the
// others are marked.
TEST_F(WorkersTest, AMessageAppendedToDuringItsScanIsKept) {
  StartMonitor();
  for (int i = 0; i < 8; ++i) EnqueueMessage(Message("m" + std::to_string(i) + ".msg", Mail("m" + std::to_string(i))));
  bool appended = false;
  SetEventHook([&] {
    if (appended) return;
    for (const QueueEntry& e : MessageQueue)
      if (e.path == spool + "m3.msg" && e.status == kProcessing) {
        WriteFile(e.path, Mail("m3") + "more mail\n");
        appended = true;
      }
  });
  ProcessQueue();
  ASSERT_TRUE(appended);
  EXPECT_EQ(ReadFile(spool + "m3.msg"), Mail("m3") + "more mail\n");
  for (int i : {0, 1, 2, 4, 5, 6, 7})
    EXPECT_EQ(ReadFile(spool + "m" + std::to_string(i) + ".msg"), testing_support::kSpamHeaders + Mail("m" + std::to_string(i)));
  ASSERT_EQ(RecentActivity().size(), 8u);
  for (const ActivityEntry& a : RecentActivity()) {
    if (a.Message == spool + "m3.msg") {
      EXPECT_EQ(a.Action, kMarkChanged);
    }
  }
}

// With four workers: the catch-up queues what is there oldest first, scans without a
// verdict wait in their places for another try while the rest is filtered, the
// retries are filtered once the classifier answers, and a reload queues nothing.
TEST_F(WorkersTest, RetriesAndCatchUpWithWorkers) {
  IniRec.ScanWorkers = 4;
  IniRec.RetryFailedScans = 3600;
  std::vector<std::string> ids = {"a", "bad1", "b", "c", "bad2", "d", "e", "bad3"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::string path = Message(ids[i] + ".msg", Mail(ids[i]));
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(1000000 + i), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  StartMonitor();
  ASSERT_EQ(MessageQueue.size(), ids.size());
  ProcessQueue();
  EXPECT_EQ(QueuedPaths(), (std::vector<std::string>{spool + "bad1.msg", spool + "bad2.msg", spool + "bad3.msg"}));
  for (const QueueEntry& e : MessageQueue) EXPECT_EQ(e.status.rfind("Waiting for retry at ", 0), 0u) << e.status;
  EXPECT_EQ(IniRec.SpamCount, 5);
  EXPECT_EQ(ReadFile(spool + "bad2.msg"), Mail("bad2"));

  WriteFile(exe + ".fixed", "");
  for (QueueEntry& e : MessageQueue) e.due_ms = 0;
  ProcessQueue();
  EXPECT_TRUE(MessageQueue.empty());
  EXPECT_EQ(IniRec.SpamCount, 8);
  EXPECT_EQ(IniRec.ProcessedCount, 8);
  EXPECT_EQ(IniRec.SkippedCount, 0);
  EXPECT_EQ(RecentActivity().size(), 8u);
  for (const std::string& id : ids) EXPECT_EQ(ReadFile(spool + id + ".msg"), testing_support::kSpamHeaders + Mail(id));
  std::map<std::string, int> scans = Scans();
  for (const char* id : {"bad1", "bad2", "bad3"}) EXPECT_EQ(scans[id], 2) << id;
  StopMonitor();
  StartMonitor();
  EXPECT_TRUE(MessageQueue.empty());
}

}  // namespace
