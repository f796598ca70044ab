// TMain: Trawlex's one window. A header with the page icons, a bottom bar with the
// version and the state indicator, a left column with the spam meter and the
// start/stop button, and four pages behind hidden tabs: the status overview, the two
// settings pages and the recent-activity log. Closing hides it; the tray menu's
// commands (PopupMenu1) show, hide, open the settings or the About box, and exit.
#pragma once

#include <QMenu>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "engine/display.h"
#include "ui/gpanel.h"

class QAction;
class QDialog;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace trawlex {
class TKelOnlyOne;
}

namespace trawlex::ui {

class TGPanel;
class TGauge;
class TLed;
class TSettingsPages;
class TKelTray;
class TElidedLabel;
class TColumnFitter;
class QueueModel;
class ActivityModel;

// The version of a program file as "major.minor.release (Build build)", from its
// version resource; "0.0.0 (Build 0)" without one.
std::string FileVersionText(const std::string& file_name);

class TMain : public QWidget {
  Q_OBJECT

 public:
  enum Page { kStatusPage = 0, kSettingsPage = 1, kSpamAssassinPage = 2, kRecentPage = 3 };

  // Builds the window; FormCreate does the start-up work.
  explicit TMain(bool running_as_service = false);
  ~TMain() override;

  // The creation handler: captions by mode, shows the window in desktop mode and
  // starts the monitor. ProgramDir, TempDir and the settings are set up before.
  void FormCreate();

  // Before FormCreate: the window shows the Trawlex service that runs on this machine,
  // fed through its status socket, and runs no monitor of its own. Start/stop,
  // "Import (test) files" and "Clear screen" are off, the settings pages only show the
  // settings, with a note that the service's administrator changes them, and Exit
  // ends this window alone, writing nothing.
  void AttachToService();
  bool Attached() const { return attached_; }

  // The tray icon with the tray menu, and the menu's commands.
  TKelTray* KelTray1() { return tray_.get(); }
  // True in a second start of the program: it ends once its creation is complete.
  bool AnotherInstanceRunning() const;
  QMenu* PopupMenu1() { return &popup_menu_; }
  void Show1Click();
  void Hide1Click();
  void Settings1Click();
  void About1Click();
  // The About box (picture, version, licence, Close), centred on the screen.
  std::unique_ptr<QDialog> AboutBox();
  // The exit sequence: stop the monitor, store the window position, quit. Deferred
  // while a message is in work, so that the cycle finishes it first.
  void Stopservice1Click();

  // The page icons (JvImage1 to JvImage4), the start/stop and "Clear screen".
  void SelectPage(Page page);
  // A page chosen by the user (an icon, the keyboard, the tray's "Settings"): refused
  // while a box of the settings holds a value out of its bounds. Ctrl+1 to Ctrl+4
  // choose the pages in the order of the icons, Ctrl+Tab and Ctrl+Shift+Tab (also
  // Ctrl+PgDown and Ctrl+PgUp) the next and the previous one.
  bool ChangePage(Page page);
  void dxButton8Click();
  void dxButton4Click();

  // Called by the exit sequence once the monitor is stopped and the position stored;
  // quits the application unless a test replaces it.
  std::function<void()> OnExit;

  // What the display shows; read by tests.
  QString HeaderText() const;
  QString StatusLine() const;
  QString LastResult() const;
  QString MonitorCaption() const;
  TColor IndicatorColor() const;
  int SpamMeterValue() const;
  QString CounterText(int index) const;  // 0 processed .. 4 ignored
  int CurrentPage() const;

  // The status controls that the engine's display writes.
  void SetIndicator(Indicator colour);
  void SetMonitorCaption(const QString& text);
  void SetStatusLine(const QString& text);
  void SetLastResult(const QString& text);
  void SetStatistics(const Statistics& statistics);
  QTableView* QueueView() { return queue_view_; }
  QueueModel* Queue() { return queue_model_; }
  ActivityModel* Activity() { return activity_model_; }
  TSettingsPages* SettingsPages() { return settings_pages_; }
  QTableView* ActivityView() { return activity_view_; }
  TColumnFitter* QueueColumns() { return queue_columns_; }
  TColumnFitter* ActivityColumns() { return activity_columns_; }
  TElidedLabel* StatusLineLabel() { return status_line_; }
  TElidedLabel* LastResultLabel() { return last_result_; }
  TElidedLabel* AppliedNote() { return applied_note_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void BuildFrame();
  // Build a page; each returns the panel that the settings pages add to.
  QWidget* BuildStatusPage(QWidget* page);
  QWidget* BuildRecentPage(QWidget* page);
  void BuildMenu();
  void BuildShortcuts();
  // Keeps the window within its screen's room: the least size is the design size or
  // the room, whichever is less, and a larger window is made smaller.
  void FitToScreen();
  // Shows the page that holds control.
  void RevealControl(QWidget* control);
  void FormShow();
  void ExitNow();
  // The tray icon's tip and picture: the state, the folder and the counters
  // ("Trawlex: monitoring /srv/spool, 12 spam of 340").
  void UpdateTray();

  bool service_;
  bool attached_ = false;
  QPushButton* clear_screen_ = nullptr;
  QMenu popup_menu_;
  QAction* stop_service_ = nullptr;
  // After the menu, so that the icon goes before its menu.
  std::unique_ptr<TKelTray> tray_;
  TKelOnlyOne* only_one_ = nullptr;
  QLabel* header_text_ = nullptr;
  TElidedLabel* applied_note_ = nullptr;
  QLabel* version_label_ = nullptr;
  TLed* led_ = nullptr;
  TGauge* gauge_ = nullptr;
  QPushButton* start_stop_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QLabel* counters_[5] = {};
  TElidedLabel* last_result_ = nullptr;
  TElidedLabel* status_line_ = nullptr;
  QTableView* queue_view_ = nullptr;
  QTableView* activity_view_ = nullptr;
  TColumnFitter* queue_columns_ = nullptr;
  TColumnFitter* activity_columns_ = nullptr;
  TSettingsPages* settings_pages_ = nullptr;
  // What the tray tells.
  Indicator indicator_ = Indicator::Red;
  int spam_ = 0, processed_ = 0;
  bool scan_failed_ = false;
  int tray_state_ = -1;
  QueueModel* queue_model_ = nullptr;
  ActivityModel* activity_model_ = nullptr;
};

}  // namespace trawlex::ui
