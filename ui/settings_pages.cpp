/*
 * Moves settings between the engine's record IniRec and the controls of the settings pages.
 * ShowSettingsInControls fills the controls, and ReadSettingsFromControls copies them back. The
 * Apply buttons of the Settings and SpamAssassin pages share one handler. It checks the bounded
 * spin boxes and, once the processing cycle is idle, stops the monitor, reads, validates and saves
 * the settings, writes the user preferences editor back to its file, and restarts the monitor. The
 * preferences file is reloaded whenever its path changes, except while the controls are being
 * filled.
 */
#include "ui/settings_pages.h"

#include <QButtonGroup>
#include <QDesktopServices>
#include <QFileDialog>
#include <exception>

#include "engine/display.h"
#include "engine/queue.h"
#include "engine/settings.h"
#include "platform/files.h"
#include "ui/message_box.h"
#include "ui/window_place.h"

namespace trawlex::ui {

namespace {

// Paths and texts in IniRec are bytes in the local 8-bit code; these two convert them both ways.
QString Text(const std::string& bytes) { return QString::fromLocal8Bit(bytes); }
std::string Bytes(const QString& text) { return text.toLocal8Bit().toStdString(); }

// A cancelled dialog yields an empty list, so nothing gets queued.
QStringList ExecOpenDialog(QFileDialog& dialog) {
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

}  // namespace

TSettingsPages::TSettingsPages(QWidget* window, TPagePanels settings, TPagePanels spamassassin,
                               QWidget* recent_top, QWidget* status_bottom)
    : QObject(window),
      RunOpenDialog(ExecOpenDialog),
      OpenUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      Settings(settings.top, settings.middle, settings.bottom),
      SpamAssassin(spamassassin.top, spamassassin.middle, spamassassin.bottom),
      RecentLog(recent_top),
      dxButton6(AddBarButton(status_bottom, "&Import (test) files", 0)),
      window_(window) {
  TSettingsPage& s = Settings;
  // toggled also fires when ShowSettingsInControls checks a button, so the enabling
  // rule always follows the checked button.
  connect(s.JvRadioButton1, &QRadioButton::toggled, this, [this](bool on) {
    if (on) EnableSpamPoints(true);
  });
  for (QRadioButton* other : {s.JvRadioButton2, s.JvRadioButton3, s.JvRadioButton4}) {
    connect(other, &QRadioButton::toggled, this, [this](bool on) {
      if (on) EnableSpamPoints(false);
    });
  }
  // These three boxes have bounds. A box may sit on a page that is not shown, so its refusal asks
  // the window, when a RevealControl handler is set, to bring it into view.
  for (TSpinEdit* box : {s.JvSpinEdit2, RecentLog.JvSpinEdit3, SpamAssassin.WorkersSpinEdit}) {
    connect(box, &TSpinEdit::Refused, this, [this](TSpinEdit* refused) {
      if (RevealControl) RevealControl(refused);
    });
  }
  connect(s.dxButton1, &QPushButton::clicked, this, &TSettingsPages::dxButton1Click);
  // The SpamAssassin page's Apply button runs the same apply path as the Settings page's.
  connect(SpamAssassin.dxButton2, &QPushButton::clicked, this, &TSettingsPages::dxButton1Click);
  connect(SpamAssassin.dxButton7, &QPushButton::clicked, this, &TSettingsPages::dxButton7Click);
  connect(SpamAssassin.JvFilenameEdit3, &TPathEdit::textChanged, this, &TSettingsPages::JvFilenameEdit3Change);
  connect(SpamAssassin.JvLinkLabel1, &QLabel::linkActivated, this, &TSettingsPages::JvLinkLabel1LinkClick);
  connect(dxButton6, &QPushButton::clicked, this, &TSettingsPages::dxButton6Click);
}

void TSettingsPages::TellApplied(const QString& text) {
  if (ShowApplied) ShowApplied(text);
}

void TSettingsPages::EnableSpamPoints(bool enabled) {
  Settings.JvCheckBox2->setEnabled(enabled);
  Settings.JvSpinEdit2->setEnabled(enabled);
}

void TSettingsPages::ShowSettingsInControls() {
  // Clears any earlier "saved and applied" notice.
  TellApplied("");
  const TIniRec& r = IniRec;
  TSettingsPage& s = Settings;
  TSpamAssassinPage& a = SpamAssassin;
  s.JvDirectoryEdit1->SetPath(r.DirToMonitor);
  s.JvCheckBox1->setChecked(r.MonitorSubDirs);
  s.JvEdit1->setText(Text(r.MessageExtention));
  s.JvSpinEdit1->SetValue(r.MaxMessageSize);
  // Any other value checks nothing: the button checked before stays checked.
  if (QAbstractButton* button = s.SpamActionGroup->button(r.SpamAction)) button->setChecked(true);
  s.JvCheckBox2->setChecked(r.DoSpamDelPoints);
  // Clamped into 0 to 500: a stored 750 shows as 500, and the next apply saves 500.
  s.JvSpinEdit2->SetValue(r.SpamDelPoints);
  s.JvDirectoryEdit2->SetPath(r.MoveDir);
  s.JvCheckBox3->setChecked(r.DoLogging);
  s.JvFilenameEdit2->SetPath(r.LogFile);
  RecentLog.JvSpinEdit3->SetValue(r.MaxRecentLogItems);
  a.JvFilenameEdit1->SetPath(r.ExePath);
  a.JvDirectoryEdit3->SetPath(r.ConfigDir);
  // Its change handler would load the file now; the load below follows at once and
  // does the same, so the file is read only once.
  showing_ = true;
  a.JvFilenameEdit3->SetPath(r.UserPrefs);
  showing_ = false;
  a.JvEdit2->setText(Text(r.Options));
  a.WorkersSpinEdit->SetValue(r.ScanWorkers);
  // The window is moved only when one was given; window_ may be null.
  if (window_) MoveFrameTo(window_, QPoint(r.FormLeft, r.FormTop));
  // Runs after showing_ is cleared, so the file is read exactly once.
  LoadUserPrefs();
}

void TSettingsPages::ReadSettingsFromControls() {
  TIniRec& r = IniRec;
  const TSettingsPage& s = Settings;
  const TSpamAssassinPage& a = SpamAssassin;
  r.DirToMonitor = s.JvDirectoryEdit1->Path();
  r.MonitorSubDirs = s.JvCheckBox1->isChecked();
  r.MessageExtention = Bytes(s.JvEdit1->text());
  // Value() clamps to the box's bounds, so a typed number outside them never reaches IniRec.
  r.MaxMessageSize = s.JvSpinEdit1->Value();
  // Tested in the order 1 to 4; none checked keeps the field's value.
  if (s.JvRadioButton1->isChecked()) r.SpamAction = saMark;
  if (s.JvRadioButton2->isChecked()) r.SpamAction = saDelete;
  if (s.JvRadioButton3->isChecked()) r.SpamAction = saIgnore;
  if (s.JvRadioButton4->isChecked()) r.SpamAction = saMove;
  r.DoSpamDelPoints = s.JvCheckBox2->isChecked();
  r.SpamDelPoints = s.JvSpinEdit2->Value();
  r.MoveDir = s.JvDirectoryEdit2->Path();
  r.DoLogging = s.JvCheckBox3->isChecked();
  r.LogFile = s.JvFilenameEdit2->Path();
  r.MaxRecentLogItems = RecentLog.JvSpinEdit3->Value();
  r.ExePath = a.JvFilenameEdit1->Path();
  r.ConfigDir = a.JvDirectoryEdit3->Path();
  r.UserPrefs = a.JvFilenameEdit3->Path();
  r.Options = Bytes(a.JvEdit2->text());
  r.ScanWorkers = a.WorkersSpinEdit->Value();
  // The window's current position is saved with the settings.
  if (window_) {
    r.FormTop = window_->y();
    r.FormLeft = window_->x();
  }
}

bool TSettingsPages::CheckBounds() {
  // The first refusing box stops the loop, so at most one message appears per check.
  for (TSpinEdit* box : {Settings.JvSpinEdit2, RecentLog.JvSpinEdit3, SpamAssassin.WorkersSpinEdit}) {
    if (!box->CheckRange()) return false;
  }
  return true;
}

void TSettingsPages::dxButton1Click() {
  // A box left with a value out of its bounds refuses first, as leaving it does.
  if (!CheckBounds()) return;
  // Further presses while an apply waits for the cycle do nothing; the flag is cleared just before
  // ApplyNow runs.
  if (apply_pending_) return;
  TellApplied("");
  apply_pending_ = true;
  RunWhenCycleIdle(this, [this] {
    apply_pending_ = false;
    ApplyNow();
  });
}

void TSettingsPages::ApplyNow() {
  try {
    // The monitor is stopped before the settings it uses are read, validated and saved.
    StopMonitor();
    ReadSettingsFromControls();
    if (!ValidateSettings()) return;
    SaveSettings();
    const std::string& prefs = IniRec.UserPrefs;
    QPlainTextEdit* editor = SpamAssassin.JvMemo1;
    // The editor is written back only when the file exists and the editor has been enabled, which
    // dxButton7Click does. prefs_latin1_ holds the encoding found on loading, so the text goes
    // back in that encoding.
    if (platform::FileExists(prefs) && editor->isEnabled()) {
      if (!platform::ReplaceFileContent(prefs, PrefsBytesFromText(editor->document()->toRawText(), prefs_latin1_)))
        throw std::runtime_error("Unable to write to " + prefs);
    }
    StartMonitor();
    CurrentDisplay().ShowStatusLine("Settings have been saved and applied.");
    TellApplied("Settings have been saved and applied.");
  } catch (const std::exception& e) {
    // Any failure, including a failed write of the preferences file, ends in a message box.
    ShowMessageBox(window_, Text(e.what()));
  }
}

// Enabling the editor also allows ApplyNow to write its text to the preferences file.
void TSettingsPages::dxButton7Click() { SpamAssassin.JvMemo1->setEnabled(true); }

void TSettingsPages::JvFilenameEdit3Change() {
  // While ShowSettingsInControls sets the path, showing_ suppresses this load; that method loads
  // the file itself afterwards.
  if (!showing_) LoadUserPrefs();
}

void TSettingsPages::LoadUserPrefs() {
  std::string path = SpamAssassin.JvFilenameEdit3->Path();
  // A missing file leaves the editor holding its current text.
  if (!platform::FileExists(path)) return;
  std::string bytes;
  try {
    bytes = platform::ReadWholeFile(path);
  } catch (const std::exception&) {
    return;  // unreadable: the editor keeps what it holds, as for a missing file
  }
  // Also records in prefs_latin1_ whether the bytes had to be taken as Latin-1, for the write in
  // ApplyNow.
  SpamAssassin.JvMemo1->setPlainText(PrefsTextFromBytes(bytes, &prefs_latin1_));
}

void TSettingsPages::ConfigureOpenDialog(QFileDialog& dialog, const std::string& folder,
                                         const std::string& extension) {
  dialog.setWindowTitle("Import messages");
  dialog.setDirectory(Text(folder));
  // The default extension is given with its dot; the dialog wants it without.
  dialog.setDefaultSuffix(Text(extension.starts_with('.') ? extension.substr(1) : extension));
  // "*.*" matches every file name, also one without a dot.
  dialog.setNameFilter("All files (*)");
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Qt's own dialog: resizable, no places bar, and nothing added to the desktop's
  // list of recent documents.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setSizeGripEnabled(true);
  dialog.setSidebarUrls({});
  // The sidebar is found by its object name; when no such child exists, nothing is hidden.
  if (QWidget* sidebar = dialog.findChild<QWidget*>("sidebar")) sidebar->hide();
}

void TSettingsPages::dxButton6Click() {
  QFileDialog dialog(window_);
  ConfigureOpenDialog(dialog, IniRec.DirToMonitor, IniRec.MessageExtention);
  // Each chosen file is queued in the dialog's order, its name converted to local 8-bit bytes.
  for (const QString& file : RunOpenDialog(dialog)) EnqueueMessage(Bytes(file));
}

void TSettingsPages::JvLinkLabel1LinkClick(const QString& link) {
  SpamAssassin.JvLinkLabel1->MarkVisited();
  // fromUserInput takes a link without a scheme as a web address.
  OpenUrl(QUrl::fromUserInput(link));
}

}  // namespace trawlex::ui
