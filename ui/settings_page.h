// The Settings page (where to look for messages, what to do with spam, logging) and
// the one setting of the Recent activity log page. Each builds its controls into
// panels the main window provides, at the pixel positions of the window's layout.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "ui/settings_controls.h"

class QButtonGroup;

namespace trawlex::ui {

// Page index 1. top: the 137-high light blue panel; middle: the white panel that
// fills the page; bottom: the 40-high bar.
class TSettingsPage {
 public:
  static constexpr int kTopHeight = 137;

  TSettingsPage(QWidget* top, QWidget* middle, QWidget* bottom);

  // Top panel.
  TPathEdit* JvDirectoryEdit1;  // DirToMonitor
  QCheckBox* JvCheckBox1;       // MonitorSubDirs
  QLineEdit* JvEdit1;           // MessageExtention
  TSpinEdit* JvSpinEdit1;       // MaxMessageSize, no bounds
  // Middle panel.
  QRadioButton* JvRadioButton1;  // saMark
  QCheckBox* JvCheckBox2;        // DoSpamDelPoints
  TSpinEdit* JvSpinEdit2;        // SpamDelPoints, 0 to 500
  QRadioButton* JvRadioButton2;  // saDelete
  QRadioButton* JvRadioButton3;  // saIgnore
  QRadioButton* JvRadioButton4;  // saMove
  TPathEdit* JvDirectoryEdit2;   // MoveDir
  QCheckBox* JvCheckBox3;        // DoLogging
  TPathEdit* JvFilenameEdit2;    // LogFile
  QButtonGroup* SpamActionGroup;
  // Bottom bar.
  QPushButton* dxButton1;  // "Apply settings"
};

// The top panel content of the Recent activity log page (index 3, 41 high):
// "Keep maximimum", the box, "items in the recent activity log.".
class TRecentLogItemsBox {
 public:
  static constexpr int kTopHeight = 41;
  explicit TRecentLogItemsBox(QWidget* top);
  TSpinEdit* JvSpinEdit3;  // MaxRecentLogItems, 1 to 1000
};

}  // namespace trawlex::ui
