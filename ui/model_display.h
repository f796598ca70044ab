// A Display that keeps the queue list's and the recent-activity list's models in step
// with the engine: it forwards the engine's per-change notifications to a QueueModel
// and an ActivityModel, and does nothing else. The window's display derives from it
// and overrides the other Display methods for its status controls.
#pragma once

#include <QPointer>

#include "engine/display.h"
#include "ui/activity_model.h"
#include "ui/queue_model.h"

namespace trawlex::ui {

class ModelDisplay : public trawlex::Display {
 public:
  // Neither model is owned; one that is destroyed, or not given, is simply not told.
  explicit ModelDisplay(QueueModel* queue = nullptr, ActivityModel* activity = nullptr)
      : queue_(queue), activity_(activity) {}
  void SetModels(QueueModel* queue, ActivityModel* activity) {
    queue_ = queue;
    activity_ = activity;
  }

  void QueueEntryAppended(const std::deque<QueueEntry>& queue) override;
  void QueueHeadStatusChanged(const std::deque<QueueEntry>& queue) override;
  void QueueHeadRemoved(const std::deque<QueueEntry>& queue) override;
  void QueueEntryStatusChanged(const std::deque<QueueEntry>& queue, std::size_t index) override;
  void QueueEntryRemoved(const std::deque<QueueEntry>& queue, std::size_t index) override;
  void QueueCleared(const std::deque<QueueEntry>& queue) override;
  void ActivityEntryAdded(const std::deque<ActivityEntry>& list) override;
  void ActivityTrimmed(const std::deque<ActivityEntry>& list) override;
  void ActivityCleared(const std::deque<ActivityEntry>& list) override;

 private:
  QPointer<QueueModel> queue_;
  QPointer<ActivityModel> activity_;
};

}  // namespace trawlex::ui
