/*
 * Keeps the recent-activity list (newest first) and writes the tab-separated activity log and the
 * time-stamped debug log. LogActivity sends an entry through ShowActivity, trims the list to
 * MaxRecentLogItems and, with DoLogging, appends its escaped line to LogFile. Each change to the
 * list is reported to CurrentDisplay right after it is made. WriteDebugLine writes nothing until
 * FixDebugSwitch has set DebugLogging from the settings.
 */
#include "engine/activity_log.h"

#include <algorithm>
#include <unordered_set>

#include "engine/display.h"
#include "engine/settings.h"
#include "platform/files.h"

namespace trawlex {

bool DebugLogging = false;
std::string DebugLogFile;

namespace {
std::deque<ActivityEntry> recent;
}

void FixDebugSwitch() {
  DebugLogging = IniRec.Debug;
  DebugLogFile = ProgramDir + "debug.log";
}

std::string TimeStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // Only exactly 00:00:00 counts: a time of 00:00:00 gives the date alone, while 00:00:01 gives
  // the date and the time.
  bool midnight = local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0;
  char buf[128];
  // strftime returns 0 when the text would not fit in 128 bytes, which gives an empty stamp.
  std::size_t n = std::strftime(buf, sizeof buf, midnight ? "%x" : "%x %X", &local);
  return std::string(buf, n);
}

std::string TimeStamp() { return TimeStamp(std::time(nullptr)); }

const std::deque<ActivityEntry>& RecentActivity() { return recent; }

void ClearRecentActivity() {
  recent.clear();
  CurrentDisplay().ActivityCleared(recent);
}

std::string EscapeControls(const std::string& text) {
  // Text with no control character, DEL or backslash is returned as it is, with no copy built.
  if (std::none_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f || c == '\\'; }))
    return text;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    unsigned char u = (unsigned char)c;
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (u < 0x20 || u == 0x7f) out += std::string("\\x") + kHex[u >> 4] + kHex[u & 15];
    else out += c;
  }
  return out;
}

std::string LogLine(const ActivityEntry& e) {
  return EscapeControls(e.Date) + "\t" + EscapeControls(e.Message) + "\t" + EscapeControls(e.Points) + "\t" +
         EscapeControls(e.Action) + "\t" + EscapeControls(e.From) + "\t" + EscapeControls(e.To) + "\t" +
         EscapeControls(e.Subject) + "\r\n";
}

void LogActivity(const ActivityEntry& entry) {
  ShowActivity(entry);
  // A MaxRecentLogItems of zero or below trims the list to nothing, so the entry just added is cut
  // off again at once.
  std::size_t keep = IniRec.MaxRecentLogItems > 0 ? std::size_t(IniRec.MaxRecentLogItems) : 0;
  TrimRecentActivity(keep);
  if (IniRec.DoLogging) AppendToFile(IniRec.LogFile, LogLine(entry));
}

void ShowActivity(const ActivityEntry& entry) {
  recent.push_front(entry);
  CurrentDisplay().ActivityEntryAdded(recent);
}

void TrimRecentActivity(std::size_t size) {
  // A list already within size is left alone, so the display hears of no trim that changed
  // nothing.
  if (recent.size() <= size) return;
  recent.resize(size);
  CurrentDisplay().ActivityTrimmed(recent);
}

void ReplaceRecentActivity(std::deque<ActivityEntry> list) { recent = std::move(list); }

void WriteDebugLine(const std::string& text) {
  if (DebugLogging) AppendToFile(DebugLogFile, TimeStamp() + EscapeControls(text) + "\r\n");
}

void AppendToFile(const std::string& path, const std::string& text) {
  // A record cut short (a full disk) must not swallow the next one: after a failed
  // append to a file, the next record starts on a line of its own.
  static std::unordered_set<std::string> cut;
  bool was_cut = cut.count(path) != 0;
  if (platform::AppendWhole(path, was_cut ? "\r\n" + text : text)) {
    // The path stays in cut until an append succeeds, so one line break is added per failed run,
    // not per record.
    if (was_cut) cut.erase(path);
  } else {
    cut.insert(path);
  }
}

}  // namespace trawlex
