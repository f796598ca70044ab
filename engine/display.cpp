#include "engine/display.h"

#include "platform/event_log.h"

namespace trawlex {
namespace {

Display headless;
Display* current = &headless;
std::function<void()> event_hook;

}  // namespace

void Display::ShowMessage(const std::string& text) {
  platform::WriteStderr(text);
  platform::LogSystemError(text);
  WriteDebugLine(" " + text);
}

void Display::QueueEntryAppended(const std::deque<QueueEntry>& queue) { ShowQueue(queue); }
void Display::QueueHeadStatusChanged(const std::deque<QueueEntry>& queue) { ShowQueue(queue); }
void Display::QueueHeadRemoved(const std::deque<QueueEntry>& queue) { ShowQueue(queue); }
void Display::QueueEntryStatusChanged(const std::deque<QueueEntry>& queue, std::size_t index) {
  if (index == 0)
    QueueHeadStatusChanged(queue);
  else
    ShowQueue(queue);
}
void Display::QueueEntryRemoved(const std::deque<QueueEntry>& queue, std::size_t index) {
  if (index == 0)
    QueueHeadRemoved(queue);
  else
    ShowQueue(queue);
}
void Display::ActivityEntryAdded(const std::deque<ActivityEntry>& list) { ShowRecentActivity(list); }
void Display::ActivityTrimmed(const std::deque<ActivityEntry>& list) { ShowRecentActivity(list); }
void Display::ActivityCleared(const std::deque<ActivityEntry>& list) { ShowRecentActivity(list); }

Display& CurrentDisplay() { return *current; }
void SetDisplay(Display* display) { current = display ? display : &headless; }

void ServePendingEvents() {
  if (event_hook) event_hook();
}
void SetEventHook(std::function<void()> hook) { event_hook = std::move(hook); }

}  // namespace trawlex
