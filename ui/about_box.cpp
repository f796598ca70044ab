#include "ui/about_box.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/pictures.h"
#include "ui/settings_controls.h"

namespace trawlex::ui {
namespace {

const char kLicence[] =
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this software and "
    "associated documentation files (the \"Software\"), to deal in the Software without restriction, "
    "including without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, "
    "and/or sell copies of the Software, and to permit persons to whom the Software is furnished to do so, "
    "subject to the following conditions:\n\n"
    "The above copyright notice and this permission notice shall be included in all copies or substantial "
    "portions of the Software.\n\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT "
    "LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO "
    "EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER "
    "IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE "
    "USE OR OTHER DEALINGS IN THE SOFTWARE.";

}  // namespace

std::unique_ptr<QDialog> MakeAboutBox(QWidget* parent, const QString& version) {
  // Title bar with the close box only: no minimise, no maximise.
  auto about = std::make_unique<QDialog>(
      parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  about->setWindowTitle("About");
  about->setFont(CaptionFont());
  const QPixmap picture = AboutPicture();
  auto* column = new QVBoxLayout(about.get());
  // With no top or side margins, the picture reaches the dialog's edges. The inner layout at 623
  // adds 8 pixels at the sides for the text.
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(6);
  auto* image = new QLabel(about.get());
  image->setPixmap(picture);
  // Using deviceIndependentSize keeps a high-DPI pixmap at its logical size: a 2x pixmap 800
  // pixels wide takes 400.
  image->setFixedSize(picture.deviceIndependentSize().toSize());
  image->setAccessibleName("Trawlex");
  column->addWidget(image);
  auto* text = new QVBoxLayout;
  text->setContentsMargins(8, 0, 8, 0);
  auto* version_label = new QLabel("Version " + version, about.get());
  QFont bold = CaptionFont();
  bold.setBold(true);
  version_label->setFont(bold);
  text->addWidget(version_label);
  text->addWidget(new QLabel("Copyright 2026 Trawlex developers. MIT (Expat) licence:", about.get()));
  auto* licence = new QPlainTextEdit(QString::fromUtf8(kLicence), about.get());
  licence->setReadOnly(true);
  licence->setFixedHeight(110);
  licence->setAccessibleName("Licence");
  text->addWidget(licence);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, about.get());
  for (QAbstractButton* b : buttons->buttons()) b->setIcon(QIcon());  // a plain button, as in the message boxes
  // The Close button has the reject role, so its rejected signal closes the dialog through reject.
  QObject::connect(buttons, &QDialogButtonBox::rejected, about.get(), &QDialog::reject);
  text->addWidget(buttons);
  column->addLayout(text);
  // expandedTo with height 0 can only widen: a hint of 380x300 with a 420-wide picture gives a
  // fixed 420x300.
  about->setFixedSize(about->sizeHint().expandedTo(QSize(picture.deviceIndependentSize().toSize().width(), 0)));
  return about;
}

}  // namespace trawlex::ui
