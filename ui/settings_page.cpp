/*
 * Builds the controls of the Settings page, and of the Recent activity log page's top panel, into
 * panels the caller provides. Each control goes at a fixed pixel position, with its caption beside
 * it. TSettingsPage fills three panels: the monitoring fields in top, the spam actions and logging
 * fields in middle, and the Apply button in bottom. The four spam-action radio buttons are joined
 * by SpamActionGroup under ids 1 to 4, which is how a numeric spam action finds its button. Every
 * control is created with a panel as parent.
 */
#include "ui/settings_page.h"

#include <QButtonGroup>

namespace trawlex::ui {

TSettingsPage::TSettingsPage(QWidget* top, QWidget* middle, QWidget* bottom) {
  AddHeading(top, "Where should Trawlex look for new message files?", 8, 8);
  JvDirectoryEdit1 = new TPathEdit(TPathEdit::Kind::Folder, top);
  Place(JvDirectoryEdit1, 144, 32, 417, 21);
  JvDirectoryEdit1->SetFieldName("Directory to monitor");
  // The caption is right-justified and ends 4 pixels before the box at x 144.
  AddCaptionBefore(top, "Directory to monitor:", 144, 32);
  JvCheckBox1 = new QCheckBox("Also monitor subdirectories.", top);
  Place(JvCheckBox1, 145, 56, 368, 17);
  JvEdit1 = new QLineEdit(".msg", top);
  Place(JvEdit1, 144, 82, 65, 21);
  JvEdit1->setAccessibleName("Message extension");
  AddCaptionBefore(top, "Message extension:", 144, 82);
  // No bounds are set, so any 32-bit value is accepted and never refused.
  JvSpinEdit1 = new TSpinEdit(top);
  Place(JvSpinEdit1, 144, 105, 65, 21);
  JvSpinEdit1->SetFieldName("Maximum file size");
  AddCaptionBefore(top, "Maximum file size:", 144, 105);
  // The unit sits 4 pixels right of the 65-wide box: 144 + 65 + 4 = 213.
  AddCaptionAt(top, "Kb.", 144 + 65 + 4, 105);

  AddHeading(middle, "What should Trawlex do when spam has been detected by SpamAssassin?", 8, 8);
  JvRadioButton1 = new QRadioButton("Mark message as spam,", middle);
  Place(JvRadioButton1, 16, 30, 545, 17);
  JvRadioButton1->setChecked(true);
  JvCheckBox2 = new QCheckBox("and delete message when spam points are greather then:", middle);
  Place(JvCheckBox2, 34, 51, 367, 17);
  JvSpinEdit2 = new TSpinEdit(middle);
  Place(JvSpinEdit2, 405, 52, 52, 21);
  // Leaving this box holding, say, 600 brings the refusal "Spam points: Value must be between 0
  // and 500".
  JvSpinEdit2->SetBounds(0, 500);
  JvSpinEdit2->SetFieldName("Spam points");
  JvRadioButton2 = new QRadioButton("Delete the message.", middle);
  Place(JvRadioButton2, 16, 73, 561, 17);
  JvRadioButton3 = new QRadioButton("Ignore messages and do only logging.", middle);
  Place(JvRadioButton3, 16, 94, 561, 17);
  JvRadioButton4 = new QRadioButton("Move the message to directory:", middle);
  Place(JvRadioButton4, 16, 115, 209, 17);
  JvDirectoryEdit2 = new TPathEdit(TPathEdit::Kind::Folder, middle);
  Place(JvDirectoryEdit2, 237, 116, 324, 21);
  JvDirectoryEdit2->SetFieldName("Move the message to directory");
  // The radio buttons' text boxes are wider than their captions; the box after
  // "Move the message to directory:" sits above them.
  JvDirectoryEdit2->raise();
  JvSpinEdit2->raise();
  // Ids 1 to 4 are the numbers that the settings pages look up with button() when they show a
  // stored spam action.
  SpamActionGroup = new QButtonGroup(middle);
  SpamActionGroup->addButton(JvRadioButton1, 1);
  SpamActionGroup->addButton(JvRadioButton2, 2);
  SpamActionGroup->addButton(JvRadioButton3, 3);
  SpamActionGroup->addButton(JvRadioButton4, 4);

  AddHeading(middle, "And how about logging?", 8, 144);
  JvCheckBox3 = new QCheckBox("keep a log file:", middle);
  Place(JvCheckBox3, 17, 168, 119, 17);
  JvFilenameEdit2 = new TPathEdit(TPathEdit::Kind::File, middle);
  Place(JvFilenameEdit2, 136, 168, 425, 21);
  JvFilenameEdit2->SetFieldName("Log file");

  // Slot 0 is the rightmost place: x is the bar's width minus 8 minus 97.
  dxButton1 = AddBarButton(bottom, "&Apply settings", 0);
}

TRecentLogItemsBox::TRecentLogItemsBox(QWidget* top) {
  JvSpinEdit3 = new TSpinEdit(top);
  Place(JvSpinEdit3, 136, 8, 65, 21);
  // SetBounds already clamps the spin box's starting 0 up to 1; the SetValue below sets the same
  // value explicitly.
  JvSpinEdit3->SetBounds(1, 1000);
  JvSpinEdit3->SetFieldName("Keep maximimum");
  JvSpinEdit3->SetValue(1);
  AddCaptionBefore(top, "Keep maximimum", 136, 8);
  AddCaptionAt(top, "items in the recent activity log.", 136 + 65 + 4, 8);
}

}  // namespace trawlex::ui
