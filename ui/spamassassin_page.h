// The SpamAssassin page (index 2): where SpamAssassin is, its options, and the editor
// of its user preferences file. Built into panels the main window provides.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/settings_controls.h"

namespace trawlex::ui {

// The link label of the bottom bar: "See also: " + the SpamAssassin project's web site
// + " for more information."; the link is blue and underlined, red once clicked.
class TSeeAlsoLabel : public QLabel {
  Q_OBJECT
 public:
  static constexpr char kSite[] = "spamassassin.apache.org";
  explicit TSeeAlsoLabel(QWidget* parent);
  void MarkVisited();

 private:
  void SetLinkColour(const char* colour);
};

// top: the 137-high light blue panel; middle: filled by the editor; bottom: the
// 40-high bar.
class TSpamAssassinPage {
 public:
  static constexpr int kTopHeight = 137;

  TSpamAssassinPage(QWidget* top, QWidget* middle, QWidget* bottom);

  TPathEdit* JvFilenameEdit1;   // ExePath
  TPathEdit* JvDirectoryEdit3;  // ConfigDir
  QLineEdit* JvEdit2;           // Options
  TSpinEdit* WorkersSpinEdit;   // ScanWorkers, 1 to 64, right of the options
  TPathEdit* JvFilenameEdit3;   // UserPrefs
  QPlainTextEdit* JvMemo1;      // the user preferences editor, disabled until "Edit SA User prefs"
  TSeeAlsoLabel* JvLinkLabel1;
  QPushButton* dxButton7;  // "Edit SA User prefs"
  QPushButton* dxButton2;  // "Apply settings"
};

}  // namespace trawlex::ui
