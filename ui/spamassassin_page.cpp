/*
 * Builds the SpamAssassin page into the three panels it is given. The top panel gets the path
 * boxes, the options line, the scans-at-once box and the user preferences file box, each with its
 * caption. The middle panel is filled by the user preferences editor, which starts disabled. The
 * bottom bar gets the link label and the two buttons. The label's whole text is rebuilt by
 * SetLinkColour, so a colour change never leaves stale mark-up behind.
 */
#include "ui/spamassassin_page.h"

#include <QVBoxLayout>

#include "engine/settings.h"
#include "ui/anchor.h"

namespace trawlex::ui {

TSeeAlsoLabel::TSeeAlsoLabel(QWidget* parent) : QLabel(parent) {
  setFont(CaptionFont());
  setTextFormat(Qt::RichText);
  setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setCursor(Qt::PointingHandCursor);
  // Every label starts blue; MarkVisited rebuilds the same text in red.
  SetLinkColour("#0000ff");
}

void TSeeAlsoLabel::MarkVisited() { SetLinkColour("#ff0000"); }

void TSeeAlsoLabel::SetLinkColour(const char* colour) {
  // %1 appears twice, so the site is both the link's target and its visible text; arg(kSite,
  // colour) fills %1 with the site and %2 with the colour.
  setText(QString("See also: <a href=\"%1\" style=\"color:%2; text-decoration:underline\">%1</a>"
                  " for more information.")
              .arg(kSite, colour));
}

TSpamAssassinPage::TSpamAssassinPage(QWidget* top, QWidget* middle, QWidget* bottom) {
  AddHeading(top, "Where is the location of SpamAssassin?", 8, 8);
  JvFilenameEdit1 = new TPathEdit(TPathEdit::Kind::File, top);
  Place(JvFilenameEdit1, 192, 32, 377, 21);
  JvFilenameEdit1->SetFieldName("SpamAssassin executable");
  AddCaptionBefore(top, "SpamAssassin executable:", 192, 32);
  JvDirectoryEdit3 = new TPathEdit(TPathEdit::Kind::Folder, top);
  Place(JvDirectoryEdit3, 192, 56, 377, 21);
  JvDirectoryEdit3->SetFieldName("Configuration directory");
  AddCaptionBefore(top, "Configuration directory:", 192, 56);
  JvEdit2 = new QLineEdit(top);
  Place(JvEdit2, 192, 80, 225, 21);
  JvEdit2->setAccessibleName("Command line options");
  AddCaptionBefore(top, "Command line options:", 192, 80);
  WorkersSpinEdit = new TSpinEdit(top);
  Place(WorkersSpinEdit, 519, 80, 50, 21);
  // The lowest allowed value is 1, so the spin box can never ask for zero scans at once.
  WorkersSpinEdit->SetBounds(1, kMaxScanWorkers);
  WorkersSpinEdit->SetFieldName("Scans at once");
  AddCaptionAt(top, "Scans at once:", 427, 80);
  JvFilenameEdit3 = new TPathEdit(TPathEdit::Kind::File, top);
  JvFilenameEdit3->SetExistingFileOnly(true);
  Place(JvFilenameEdit3, 192, 104, 377, 21);
  JvFilenameEdit3->SetFieldName("User preferences file");
  AddCaptionBefore(top, "User preferences file:", 192, 104);

  JvMemo1 = new QPlainTextEdit(middle);
  QFont mono("Liberation Mono");
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(11);
  JvMemo1->setFont(mono);
  JvMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  JvMemo1->setEnabled(false);
  JvMemo1->setAccessibleName("SpamAssassin user preferences");
  // Zero margins let the editor take the middle panel's whole area and follow its size.
  auto* fill = new QVBoxLayout(middle);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(JvMemo1);

  JvLinkLabel1 = new TSeeAlsoLabel(bottom);
  dxButton2 = AddBarButton(bottom, "&Apply settings", 0);
  // The label's width comes from dxButton7's x, so both buttons must be placed before the label is
  // anchored. For example, with dxButton7 at x 400 the label is 400 - 16 = 384 wide.
  dxButton7 = AddBarButton(bottom, "&Edit SA User prefs", 1);
  // Its line begins at (8, 11) and ends before the buttons; where the bar is too
  // narrow for it (a desktop scaled up), it takes two lines.
  Anchor(JvLinkLabel1, QRect(8, 4, dxButton7->x() - 8 - 8, 32), bottom->size(),
         Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
}

}  // namespace trawlex::ui
