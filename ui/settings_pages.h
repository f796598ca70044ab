// What the settings pages do: copying the settings record into their controls and
// back, the enabling rule of the spam-points controls, "Apply settings", the user
// preferences editor, "Import (test) files" and the link to SpamAssassin's web site.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "ui/settings_page.h"
#include "ui/spamassassin_page.h"

class QFileDialog;

namespace trawlex::ui {

// The panels of one page that the main window frames: its top panel, its middle
// and its bottom bar.
struct TPagePanels {
  QWidget* top;
  QWidget* middle;
  QWidget* bottom;
};

class TSettingsPages : public QObject {
  Q_OBJECT
 public:
  // window: the main window, whose position is read and set and which parents the
  // dialogs. The pages build into the given panels; status_bottom is the Status
  // page's bottom bar, which gets "Import (test) files".
  TSettingsPages(QWidget* window, TPagePanels settings, TPagePanels spamassassin, QWidget* recent_top,
                 QWidget* status_bottom);

  // Copies the settings record into the controls, moves the window to FormLeft and
  // FormTop, and loads the user preferences file into the editor when it exists.
  void ShowSettingsInControls();
  // Copies the controls and the window's position into the settings record.
  void ReadSettingsFromControls();

  // The leave check of every box with bounds, in page order; false after the first
  // refusal, which names the box and takes the user to it.
  bool CheckBounds();
  // Shows the page that holds control; the window sets it. A refused box calls it.
  std::function<void(QWidget* control)> RevealControl;

  // "Apply settings": StopMonitor, ReadSettingsFromControls, ValidateSettings (ends
  // here on failure), SaveSettings, the user preferences file, StartMonitor, status
  // line. While a processing cycle runs it waits for the cycle's end. A failure to
  // write is reported in a message box and ends the sequence.
  void dxButton1Click();
  // "Edit SA User prefs": the editor becomes editable, for the rest of the run.
  void dxButton7Click();
  // The user preferences file box changed: reload the editor from the named file.
  void JvFilenameEdit3Change();
  // "Import (test) files": queues every file chosen in the open dialog.
  void dxButton6Click();
  // The link of the link label: opens SpamAssassin's web site.
  void JvLinkLabel1LinkClick(const QString& link);

  // Executes the configured open dialog and gives the chosen files (none: cancelled).
  // Tests replace it to answer the dialog.
  std::function<QStringList(QFileDialog& dialog)> RunOpenDialog;
  // Hands an address to the desktop; the result is ignored. Tests replace it.
  std::function<void(const QUrl& url)> OpenUrl;

  // Sets up JvOpenDialog20001 as the import command uses it.
  static void ConfigureOpenDialog(QFileDialog& dialog, const std::string& folder, const std::string& extension);

  TSettingsPage Settings;
  TSpamAssassinPage SpamAssassin;
  TRecentLogItemsBox RecentLog;
  QPushButton* dxButton6;  // "Import (test) files", on the Status page's bottom bar
  // Shows the outcome of "Apply settings" where it was pressed ("Settings have been
  // saved and applied."), and empty text at the next Apply and the next show; the
  // window sets it.
  std::function<void(const QString& text)> ShowApplied;

 private:
  void ApplyNow();
  void EnableSpamPoints(bool enabled);
  void TellApplied(const QString& text);
  // Loads the user preferences file into the editor when it exists.
  void LoadUserPrefs();

  QWidget* window_;
  bool apply_pending_ = false;
  bool showing_ = false;
  bool prefs_latin1_ = false;
};

}  // namespace trawlex::ui
