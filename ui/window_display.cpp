/*
 * Passes the engine's reports to the main window through a QPointer, so each Show call does
 * nothing before a window is set or after it is destroyed. Failed scans and new spam entries also
 * go to the desktop notifier, whether or not a window exists. The engine's std::string text is
 * decoded from the local 8-bit encoding.
 */
#include "ui/window_display.h"

#include "ui/message_box.h"

namespace trawlex::ui {
namespace {

QString Text(const std::string& text) { return QString::fromLocal8Bit(text); }

}  // namespace

void TWindowDisplay::SetWindow(TMain* window) {
  window_ = window;
  // Clearing the window with a null pointer also detaches the tables' models.
  SetModels(window ? window->Queue() : nullptr, window ? window->Activity() : nullptr);
}

void TWindowDisplay::ShowIndicator(Indicator colour) {
  if (window_) window_->SetIndicator(colour);
}
void TWindowDisplay::ShowMonitorCaption(const std::string& text) {
  if (window_) window_->SetMonitorCaption(Text(text));
}
void TWindowDisplay::ShowStatusLine(const std::string& text) {
  if (window_) window_->SetStatusLine(Text(text));
}
void TWindowDisplay::ShowLastResult(const std::string& text) {
  // Only text that begins exactly with "Scan failed" raises the failed-scan notification.
  if (text.starts_with("Scan failed")) notifier_.Tell(TDesktopNotifier::kFailedScan, Text(text));
  if (window_) window_->SetLastResult(Text(text));
}
void TWindowDisplay::ActivityEntryAdded(const std::deque<ActivityEntry>& list) {
  ModelDisplay::ActivityEntryAdded(list);
  // Only the entry at the front of the list is examined.
  if (!list.empty() && list.front().IsSpam)
    notifier_.Tell(TDesktopNotifier::kSpam, Text(list.front().Action + " " + list.front().Message));
}
void TWindowDisplay::ShowStatistics(const Statistics& statistics) {
  if (window_) window_->SetStatistics(statistics);
}
void TWindowDisplay::ShowMessage(const std::string& text) {
  trawlex::Display::ShowMessage(text);  // also to stderr and syslog, as without a window
  ShowMessageBox(window_, Text(text));
}

}  // namespace trawlex::ui
