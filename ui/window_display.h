// The engine's display in desktop mode: the status controls of the window, the
// tables' models, message boxes and the desktop's notifications. It lives as long as the process; the window
// it writes into may come later or go first.
#pragma once

#include <QPointer>

#include "ui/main_window.h"
#include "ui/model_display.h"
#include "ui/notifier.h"

namespace trawlex::ui {

class TWindowDisplay : public ModelDisplay {
 public:
  // The window whose controls and tables show what the engine reports.
  void SetWindow(TMain* window);

  void ShowIndicator(Indicator colour) override;
  void ShowMonitorCaption(const std::string& text) override;
  void ShowStatusLine(const std::string& text) override;
  void ShowLastResult(const std::string& text) override;
  void ShowStatistics(const Statistics& statistics) override;
  // A message box over the window (the engine's modal message).
  void ShowMessage(const std::string& text) override;
  // Spam entries also go to the desktop's notifications (when DesktopNotify asks).
  void ActivityEntryAdded(const std::deque<ActivityEntry>& list) override;

  TDesktopNotifier& Notifier() { return notifier_; }

 private:
  QPointer<TMain> window_;
  TDesktopNotifier notifier_;
};

}  // namespace trawlex::ui
