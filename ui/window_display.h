// The engine's display in desktop mode: the status controls of the window, the
// tables' models, and message boxes. It lives as long as the process; the window
// it writes into may come later or go first.
#pragma once

#include <QPointer>

#include "engine/display.h"
#include "ui/main_window.h"

namespace trawlex::ui {

class TWindowDisplay : public trawlex::Display {
 public:
  void SetWindow(TMain* window) { window_ = window; }

  void ShowIndicator(Indicator colour) override;
  void ShowMonitorCaption(const std::string& text) override;
  void ShowStatusLine(const std::string& text) override;
  void ShowLastResult(const std::string& text) override;
  void ShowStatistics(const Statistics& statistics) override;
  // A message box over the window (the engine's modal message).
  void ShowMessage(const std::string& text) override;

 private:
  QPointer<TMain> window_;
};

}  // namespace trawlex::ui
