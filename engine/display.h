// The engine's only ways out to the screen and the event loop. The window installs a
// Display that fills its controls and a hook that serves its pending events; the
// headless program keeps the defaults, which write messages to stderr and syslog.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "engine/activity_log.h"

namespace trawlex {

// Colour of the state indicator: red (off), green (on, idle), yellow (working).
enum class Indicator { Red, Green, Yellow };

struct QueueEntry {
  std::string path;
  std::string status;  // "Waiting for processing", "Processing" or a retry's time
  int64_t due_ms = 0;  // wall-clock time before which the cycle leaves it waiting
};

struct Statistics {
  int processed = 0, skipped = 0, spam = 0, non_spam = 0, ignored = 0;
  int spam_meter = 0;  // 0 to 100
};

class Display {
 public:
  virtual ~Display() = default;
  virtual void ShowIndicator(Indicator) {}
  virtual void ShowMonitorCaption(const std::string&) {}
  virtual void ShowStatusLine(const std::string&) {}
  virtual void ShowLastResult(const std::string&) {}
  virtual void ShowStatistics(const Statistics&) {}

  // One call per change of MessageQueue, made right after the change, with the queue as
  // it now stands. A list view can follow each change in constant time from these.
  virtual void QueueEntryAppended(const std::deque<QueueEntry>& queue);      // the new entry is queue.back()
  virtual void QueueHeadStatusChanged(const std::deque<QueueEntry>& queue);  // queue.front().status changed
  virtual void QueueHeadRemoved(const std::deque<QueueEntry>& queue);        // the old head is gone
  // The same for an entry anywhere in the queue (a message waiting for a retry stays
  // in place while later ones are worked off). Index 0 defaults to the head's calls.
  virtual void QueueEntryStatusChanged(const std::deque<QueueEntry>& queue, std::size_t index);
  virtual void QueueEntryRemoved(const std::deque<QueueEntry>& queue, std::size_t index);  // was at index
  // Every entry is gone (ClearMessageQueue, which resets the engine outside the cycle).
  // The default shows nothing: whole-list displays keep the list they last showed.
  virtual void QueueCleared(const std::deque<QueueEntry>&) {}

  // One call per change of the recent-activity list (newest first), made right after it.
  virtual void ActivityEntryAdded(const std::deque<ActivityEntry>& list);  // the new entry is list.front()
  virtual void ActivityTrimmed(const std::deque<ActivityEntry>& list);     // the oldest cut off down to list.size()
  virtual void ActivityCleared(const std::deque<ActivityEntry>& list);     // every entry is gone

  // The whole list after a change. The other per-change calls above default to these,
  // so a display that only mirrors whole lists overrides just these two.
  virtual void ShowQueue(const std::deque<QueueEntry>&) {}
  virtual void ShowRecentActivity(const std::deque<ActivityEntry>&) {}

  // A modal message (the settings check, an error report); returns once it is closed.
  virtual void ShowMessage(const std::string& text);
};

// The display in use; the headless default unless SetDisplay installed another. With
// a tap installed, a display that hands every change to both.
Display& CurrentDisplay();
// Installs display (nullptr restores the headless default). Not owned.
void SetDisplay(Display* display);
// True when display is the one SetDisplay installed.
bool IsCurrentDisplay(const Display* display);
// Installs a second display that hears every change the current one hears (the status
// socket), whichever display SetDisplay installs; ShowMessage stays the current one's
// alone. nullptr removes it. Not owned.
void SetDisplayTap(Display* tap);

// Serves the event loop's pending events; a no-op until a hook is installed.
void ServePendingEvents();
void SetEventHook(std::function<void()> hook);

}  // namespace trawlex
