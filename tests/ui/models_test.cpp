// The queue list's and the recent-activity list's models, driven by the real engine
// calls through ModelDisplay, checked against the engine's lists and against Qt's
// model contract (QAbstractItemModelTester).
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>
#include <QStringList>
#include <memory>

#include "engine/activity_log.h"
#include "engine/queue.h"
#include "engine/settings.h"
#include "tests/engine/engine_fixture.h"
#include "tests/ui/qt_app.h"
#include "ui/activity_model.h"
#include "ui/model_display.h"
#include "ui/queue_model.h"

namespace trawlex::ui {
namespace {

// Collects what QAbstractItemModelTester reports: each report is a broken contract.
class ContractFaults {
 public:
  ContractFaults() {
    faults_ = &list_;
    previous_ = qInstallMessageHandler(Handle);
  }
  ~ContractFaults() {
    qInstallMessageHandler(previous_);
    faults_ = nullptr;
  }
  const QStringList& list() const { return list_; }

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (faults_ && context.category && QByteArray(context.category).startsWith("qt.modeltest"))
      faults_->append(text);
    else if (previous_)
      previous_(type, context, text);
  }
  static inline QStringList* faults_ = nullptr;
  static inline QtMessageHandler previous_ = nullptr;
  QStringList list_;
};

// The watcher is on for the whole test, so that one tick works off the whole queue.
class ActiveHost : public MonitorHost {
 public:
  void ActivateWatcher(const std::string&, bool) override {}
  void DeactivateWatcher() override {}
  bool WatcherActive() const override { return true; }
  void EnableTimer(bool) override {}
};

std::string Cell(const QAbstractItemModel& model, int row, int column, int role = Qt::DisplayRole) {
  return model.data(model.index(row, column), role).toString().toStdString();
}

class ModelsTest : public testing_support::EngineTest {
 protected:
  void SetUp() override {
    ui_test::EnsureQtApp();
    EngineTest::SetUp();
    ClearMessageQueue();
    CycleBusy = false;
    IniRec.SpamAction = saIgnore;
    IniRec.MaxRecentLogItems = 100;
    SetMonitorHost(&host);
    queue = std::make_unique<QueueModel>();
    activity = std::make_unique<ActivityModel>();
    models.SetModels(queue.get(), activity.get());
    SetDisplay(&models);
  }
  void TearDown() override {
    SetMonitorHost(nullptr);
    EngineTest::TearDown();
  }

  // Every row of the queue model against MessageQueue, and the blank row below.
  void ExpectQueueShown() {
    ASSERT_EQ(queue->rowCount(), int(MessageQueue.size()) + 1);
    for (std::size_t i = 0; i < MessageQueue.size(); ++i) {
      EXPECT_EQ(Cell(*queue, int(i), 0), MessageQueue[i].path) << "row " << i;
      EXPECT_EQ(Cell(*queue, int(i), 1), MessageQueue[i].status) << "row " << i;
    }
    int blank = int(MessageQueue.size());
    EXPECT_FALSE(queue->data(queue->index(blank, 0)).isValid());
    EXPECT_FALSE(queue->data(queue->index(blank, 1)).isValid());
  }

  // The Message column of the activity model from the top, without the blank row.
  std::vector<std::string> ActivityShown() {
    std::vector<std::string> shown;
    for (int row = 0; row + 1 < activity->rowCount(); ++row) shown.push_back(Cell(*activity, row, 1));
    EXPECT_FALSE(activity->data(activity->index(activity->rowCount() - 1, 1)).isValid()) << "blank row";
    return shown;
  }

  void Log(const std::string& message, bool spam = false) {
    ActivityEntry e;
    e.Date = "date of " + message;  // distinct in column 0, which the model tester compares
    e.Message = message;
    e.Points = "5.0";
    e.Action = "act";
    e.From = "from";
    e.To = "to";
    e.Subject = "subject";
    e.IsSpam = spam;
    LogActivity(e);
  }

  ActiveHost host;
  std::unique_ptr<QueueModel> queue;
  std::unique_ptr<ActivityModel> activity;
  ModelDisplay models;
};

TEST_F(ModelsTest, HeadingsAndTheBlankRowBelowTheEntries) {
  EXPECT_EQ(queue->columnCount(), 2);
  EXPECT_EQ(queue->headerData(0, Qt::Horizontal).toString(), "Message queue");
  EXPECT_EQ(queue->headerData(1, Qt::Horizontal).toString(), "Status");
  QStringList headings;
  for (int c = 0; c < activity->columnCount(); ++c) headings << activity->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(headings, QStringList({"Date", "Message", "Points", "Action", "From", "To", "Subject"}));
  // Empty lists: only the blank row.
  EXPECT_EQ(queue->rowCount(), 1);
  EXPECT_EQ(activity->rowCount(), 1);

  // A model made over lists that already hold entries shows them.
  EnqueueMessage(Message("a.msg"));
  EnqueueMessage(Message("b.msg"));
  Log("m1");
  QueueModel late_queue;
  ActivityModel late_activity;
  EXPECT_EQ(late_queue.rowCount(), 3);
  EXPECT_EQ(Cell(late_queue, 1, 0), spool + "b.msg");
  EXPECT_EQ(late_queue.headerData(0, Qt::Horizontal).toString(), "Message queue (2)");
  EXPECT_EQ(late_activity.rowCount(), 2);
  EXPECT_EQ(Cell(late_activity, 0, 1), "m1");
}

TEST_F(ModelsTest, QueueModelFollowsTheCycle) {
  ContractFaults faults;
  QAbstractItemModelTester tester(queue.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
  QAbstractItemModelTester activity_tester(activity.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
  QSignalSpy resets(queue.get(), &QAbstractItemModel::modelReset);
  QSignalSpy status_changes(queue.get(), &QAbstractItemModel::dataChanged);
  UseClassifier(testing_support::kSpamHeaders, "sleep 0.05\n");

  for (const char* name : {"a.msg", "b.msg", "c.msg"}) EnqueueMessage(Message(name));
  EnqueueMessage(spool + "gone.msg");  // not a file: not queued, no row
  ExpectQueueShown();

  // During each scan the model shows the head "Processing"; the first scan also sees a
  // file queued behind the rest.
  int scans = 0;
  std::string checked;
  SetEventHook([&] {
    if (MessageQueue.front().path == checked) return;  // one check per scan
    checked = MessageQueue.front().path;
    EXPECT_EQ(Cell(*queue, 0, 1), kProcessing);
    EXPECT_EQ(queue->headerData(0, Qt::Horizontal).toString().toStdString(),
              "Message queue (" + std::to_string(MessageQueue.size()) + ")");
    ExpectQueueShown();
    if (scans++ == 0) EnqueueMessage(Message("late.msg"));
    ExpectQueueShown();
  });
  ProcessQueue();
  SetEventHook(nullptr);
  EXPECT_EQ(scans, 4);
  EXPECT_EQ(status_changes.count(), 4);
  ExpectQueueShown();
  EXPECT_EQ(queue->rowCount(), 1);
  EXPECT_EQ(ActivityShown(), (std::vector<std::string>{spool + "late.msg", spool + "c.msg", spool + "b.msg",
                                                       spool + "a.msg"}));

  for (const char* name : {"d.msg", "e.msg"}) EnqueueMessage(Message(name));
  ClearMessageQueue();
  ExpectQueueShown();
  EXPECT_EQ(resets.count(), 0);
  EXPECT_TRUE(faults.list().isEmpty()) << faults.list().join("\n").toStdString();
}

TEST_F(ModelsTest, ActivityNewestFirstTrimmedAndCleared) {
  ContractFaults faults;
  QAbstractItemModelTester tester(activity.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
  QSignalSpy resets(activity.get(), &QAbstractItemModel::modelReset);

  IniRec.MaxRecentLogItems = 3;
  for (const char* m : {"m1", "m2", "m3", "m4", "m5"}) Log(m);
  EXPECT_EQ(ActivityShown(), (std::vector<std::string>{"m5", "m4", "m3"}));

  // A lowered limit takes effect with the next entry, all at once.
  IniRec.MaxRecentLogItems = 10;
  for (const char* m : {"m6", "m7", "m8"}) Log(m);
  IniRec.MaxRecentLogItems = 2;
  EXPECT_EQ(ActivityShown().size(), 6u);
  Log("m9");
  EXPECT_EQ(ActivityShown(), (std::vector<std::string>{"m9", "m8"}));

  IniRec.MaxRecentLogItems = 0;  // the entry is cut off as soon as it is added
  Log("m10");
  EXPECT_TRUE(ActivityShown().empty());

  IniRec.MaxRecentLogItems = 5;
  for (const char* m : {"m11", "m12"}) Log(m);
  ClearRecentActivity();
  EXPECT_TRUE(ActivityShown().empty());
  ClearRecentActivity();  // already empty
  EXPECT_TRUE(ActivityShown().empty());
  EXPECT_EQ(resets.count(), 0);
  EXPECT_TRUE(faults.list().isEmpty()) << faults.list().join("\n").toStdString();
}

TEST_F(ModelsTest, SpamEntriesShowTheirFirstFourCellsInRed) {
  Log("ham", false);
  Log("spam", true);
  const QVariant red = QColor(255, 0, 0);
  struct Case {
    int row;
    bool red_cells;
  } cases[] = {{0, true}, {1, false}, {2, false} /* the blank row */};
  for (const Case& c : cases) {
    for (int column = 0; column < 7; ++column) {
      QVariant colour = activity->data(activity->index(c.row, column), Qt::ForegroundRole);
      if (c.red_cells && column < 4)
        EXPECT_EQ(colour, red) << "row " << c.row << " column " << column;
      else
        EXPECT_FALSE(colour.isValid()) << "row " << c.row << " column " << column;
    }
  }
  EXPECT_EQ(Cell(*activity, 0, 0), "date of spam");
  EXPECT_EQ(Cell(*activity, 0, 6), "subject");
}

TEST_F(ModelsTest, ABurstOfFilesInsertsOneRowEachWithoutAReset) {
  constexpr int kFiles = 10000;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(Message("burst" + std::to_string(i) + ".msg", "x"));
  QSignalSpy inserted(queue.get(), &QAbstractItemModel::rowsInserted);
  QSignalSpy resets(queue.get(), &QAbstractItemModel::modelReset);
  QSignalSpy layouts(queue.get(), &QAbstractItemModel::layoutChanged);
  for (const std::string& p : paths) EnqueueMessage(p);
  ASSERT_EQ(inserted.count(), kFiles);
  for (int i : {0, kFiles / 2, kFiles - 1}) {
    EXPECT_EQ(inserted[i][1].toInt(), i);  // first row inserted: at the tail
    EXPECT_EQ(inserted[i][2].toInt(), i);  // last row inserted: just the one
  }
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(layouts.count(), 0);
  EXPECT_EQ(queue->rowCount(), kFiles + 1);
  EXPECT_EQ(Cell(*queue, kFiles - 1, 0), paths.back());
  // The heading counts what waits, as the queue grows and shrinks.
  EXPECT_EQ(queue->headerData(0, Qt::Horizontal).toString(), "Message queue (10,000)");
  ClearMessageQueue();
  EXPECT_EQ(queue->headerData(0, Qt::Horizontal).toString(), "Message queue");
}

TEST_F(ModelsTest, ChangesMadeWhileDetachedAreCaughtUpAndGoneModelsAreSkipped) {
  SetDisplay(nullptr);  // the headless display: the models hear nothing
  EnqueueMessage(Message("a.msg"));
  Log("m1");
  SetDisplay(&models);
  QSignalSpy resets(queue.get(), &QAbstractItemModel::modelReset);
  EnqueueMessage(Message("b.msg"));
  Log("m2");
  EXPECT_EQ(resets.count(), 1);
  ExpectQueueShown();
  EXPECT_EQ(ActivityShown(), (std::vector<std::string>{"m2", "m1"}));

  queue.reset();
  activity.reset();
  EnqueueMessage(Message("c.msg"));
  Log("m3");
  ClearMessageQueue();
  ClearRecentActivity();
}

}  // namespace
}  // namespace trawlex::ui
