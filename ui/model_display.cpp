/*
 * Passes each queue and activity change notification on to the matching QueueModel or
 * ActivityModel method, and ignores the list given. A model that was never set, or has been
 * destroyed, reads as null through its QPointer and is skipped.
 */
#include "ui/model_display.h"

namespace trawlex::ui {

// The models read the engine's lists themselves; the lists passed here are the same.
void ModelDisplay::QueueEntryAppended(const std::deque<QueueEntry>&) {
  if (queue_) queue_->EntryAppended();
}
void ModelDisplay::QueueHeadStatusChanged(const std::deque<QueueEntry>&) {
  if (queue_) queue_->HeadStatusChanged();
}
void ModelDisplay::QueueHeadRemoved(const std::deque<QueueEntry>&) {
  if (queue_) queue_->HeadRemoved();
}
void ModelDisplay::QueueEntryStatusChanged(const std::deque<QueueEntry>&, std::size_t index) {
  // The engine's size_t position becomes an int, the row type that Qt's models use.
  if (queue_) queue_->EntryStatusChanged(int(index));
}
void ModelDisplay::QueueEntryRemoved(const std::deque<QueueEntry>&, std::size_t index) {
  if (queue_) queue_->EntryRemoved(int(index));
}
void ModelDisplay::QueueCleared(const std::deque<QueueEntry>&) {
  if (queue_) queue_->Cleared();
}
void ModelDisplay::ActivityEntryAdded(const std::deque<ActivityEntry>&) {
  if (activity_) activity_->EntryAdded();
}
void ModelDisplay::ActivityTrimmed(const std::deque<ActivityEntry>&) {
  if (activity_) activity_->Trimmed();
}
void ModelDisplay::ActivityCleared(const std::deque<ActivityEntry>&) {
  if (activity_) activity_->Cleared();
}

}  // namespace trawlex::ui
