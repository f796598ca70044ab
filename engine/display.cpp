/*
 * Routes every display call from the engine to one installed Display. By default this is a
 * headless Display whose only output is ShowMessage, sent to stderr, the system log and the debug
 * log. While a tap is set, CurrentDisplay returns a Tee that forwards each call to the current
 * display and then to the tap; ShowMessage is the exception and reaches the current display alone.
 * The base class turns per-change queue and activity calls into whole-list ShowQueue and
 * ShowRecentActivity calls, so a subclass overrides only the calls it follows more finely.
 * SetDisplay and SetDisplayTap keep raw pointers, so an installed display must outlive its
 * installation.
 */
#include "engine/display.h"

#include "platform/event_log.h"

namespace trawlex {
namespace {

// SetDisplay points current back here for nullptr, so current is never null.
Display headless;
Display* current = &headless;
// The Tee calls tap without a check, so CurrentDisplay hands out the Tee only while tap is set.
Display* tap = nullptr;
std::function<void()> event_hook;

// Hands every change to the current display first, then to the tap. A call that a
// display adds here must be forwarded here too.
class Tee : public Display {
 public:
  // The comma operator keeps the order fixed: the current display hears each change before the
  // tap.
  void ShowIndicator(Indicator c) override { current->ShowIndicator(c), tap->ShowIndicator(c); }
  void ShowMonitorCaption(const std::string& t) override { current->ShowMonitorCaption(t), tap->ShowMonitorCaption(t); }
  void ShowStatusLine(const std::string& t) override { current->ShowStatusLine(t), tap->ShowStatusLine(t); }
  void ShowLastResult(const std::string& t) override { current->ShowLastResult(t), tap->ShowLastResult(t); }
  void ShowStatistics(const Statistics& s) override { current->ShowStatistics(s), tap->ShowStatistics(s); }
  void QueueEntryAppended(const std::deque<QueueEntry>& q) override {
    current->QueueEntryAppended(q), tap->QueueEntryAppended(q);
  }
  void QueueHeadStatusChanged(const std::deque<QueueEntry>& q) override {
    current->QueueHeadStatusChanged(q), tap->QueueHeadStatusChanged(q);
  }
  void QueueHeadRemoved(const std::deque<QueueEntry>& q) override {
    current->QueueHeadRemoved(q), tap->QueueHeadRemoved(q);
  }
  void QueueEntryStatusChanged(const std::deque<QueueEntry>& q, std::size_t i) override {
    current->QueueEntryStatusChanged(q, i), tap->QueueEntryStatusChanged(q, i);
  }
  void QueueEntryRemoved(const std::deque<QueueEntry>& q, std::size_t i) override {
    current->QueueEntryRemoved(q, i), tap->QueueEntryRemoved(q, i);
  }
  void QueueCleared(const std::deque<QueueEntry>& q) override { current->QueueCleared(q), tap->QueueCleared(q); }
  void ActivityEntryAdded(const std::deque<ActivityEntry>& l) override {
    current->ActivityEntryAdded(l), tap->ActivityEntryAdded(l);
  }
  void ActivityTrimmed(const std::deque<ActivityEntry>& l) override {
    current->ActivityTrimmed(l), tap->ActivityTrimmed(l);
  }
  void ActivityCleared(const std::deque<ActivityEntry>& l) override {
    current->ActivityCleared(l), tap->ActivityCleared(l);
  }
  void ShowQueue(const std::deque<QueueEntry>& q) override { current->ShowQueue(q), tap->ShowQueue(q); }
  void ShowRecentActivity(const std::deque<ActivityEntry>& l) override {
    current->ShowRecentActivity(l), tap->ShowRecentActivity(l);
  }
  void ShowMessage(const std::string& text) override { current->ShowMessage(text); }
};

Tee tee;

}  // namespace

// No dialog is shown, so the call returns at once; the debug copy is written only with
// DebugLogging, behind a leading space.
void Display::ShowMessage(const std::string& text) {
  platform::WriteStderr(text);
  platform::LogSystemError(text);
  WriteDebugLine(" " + text);
}

void Display::QueueEntryAppended(const std::deque<QueueEntry>& queue) { ShowQueue(queue); }
void Display::QueueHeadStatusChanged(const std::deque<QueueEntry>& queue) { ShowQueue(queue); }
void Display::QueueHeadRemoved(const std::deque<QueueEntry>& queue) { ShowQueue(queue); }
// Index 0 goes to the head call, so a display that overrides only the head calls also follows
// changes to entry 0.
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

// The cast gives both branches of the conditional the type Display&.
Display& CurrentDisplay() { return tap ? static_cast<Display&>(tee) : *current; }
void SetDisplay(Display* display) { current = display ? display : &headless; }
// The comparison is with current, not with the Tee, so the tap is never reported as the current
// display.
bool IsCurrentDisplay(const Display* display) { return current == display; }
void SetDisplayTap(Display* display) { tap = display; }

// Until SetEventHook installs a hook, this does nothing.
void ServePendingEvents() {
  if (event_hook) event_hook();
}
void SetEventHook(std::function<void()> hook) { event_hook = std::move(hook); }

}  // namespace trawlex
