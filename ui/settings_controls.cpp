#include "ui/settings_controls.h"

#include <QFileDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStringConverter>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "engine/queue.h"
#include "ui/anchor.h"
#include "ui/message_box.h"

namespace trawlex::ui {

// ---- TSpinEdit ----

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
  // The box itself takes every 32-bit value, so that an out-of-range entry stays in
  // the box for the leave check instead of being silently corrected.
  setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  setFont(CaptionFont());
}

void TSpinEdit::SetFieldName(const QString& name) {
  field_name_ = name;
  setAccessibleName(name);
}

void TSpinEdit::SetBounds(int minimum, int maximum) {
  bounded_ = true;
  minimum_ = minimum;
  maximum_ = maximum;
  SetValue(value());
}

void TSpinEdit::SetValue(int value) { setValue(std::clamp(value, minimum_, maximum_)); }

int TSpinEdit::Value() const { return std::clamp(value(), minimum_, maximum_); }

bool TSpinEdit::CheckRange() {
  check_pending_ = false;
  interpretText();
  if (!bounded_ || (value() >= minimum_ && value() <= maximum_)) return true;
  if (refusing_) return false;
  refusing_ = true;
  QString message = QString::asprintf("Value must be between %d and %d", minimum_, maximum_);
  if (!field_name_.isEmpty()) message = field_name_ + ": " + message;
  ShowMessageBox(window(), message);
  emit Refused(this);
  selectAll();
  setFocus(Qt::OtherFocusReason);
  refusing_ = false;
  return false;
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  QSpinBox::focusOutEvent(event);
  // Only leaving the box for another control counts; the window losing activation
  // (a message box, another program) does not.
  if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
  // Checked once the focus has moved: a change of page that took the focus away has
  // then ended, and the refusal can take the user back to the box. A check made in
  // between (Apply) makes this one unneeded.
  check_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (check_pending_ && window()->isVisible()) CheckRange();
        check_pending_ = false;
      },
      Qt::QueuedConnection);
}

void TSpinEdit::stepBy(int steps) {
  interpretText();
  long long next = static_cast<long long>(value()) + steps * static_cast<long long>(singleStep());
  setValue(static_cast<int>(std::clamp<long long>(next, minimum_, maximum_)));
  selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
  StepEnabled enabled = StepNone;
  if (value() < maximum_) enabled |= StepUpEnabled;
  if (value() > minimum_) enabled |= StepDownEnabled;
  return enabled;
}

// ---- TPathEdit ----

TPathEdit::TPathEdit(Kind kind, QWidget* parent)
    : QWidget(parent), kind_(kind), edit_(new QLineEdit(this)), browse_(new QToolButton(this)) {
  edit_->setFont(CaptionFont());
  browse_->setText("...");
  browse_->setFocusPolicy(Qt::StrongFocus);
  browse_->setToolTip(kind == Kind::Folder ? "Browse for a folder" : "Browse for a file");
  browse_->setAccessibleName(browse_->toolTip());
  browse_->installEventFilter(this);
  connect(edit_, &QLineEdit::textChanged, this, &TPathEdit::textChanged);
  connect(browse_, &QToolButton::clicked, this, &TPathEdit::Browse);
}

void TPathEdit::SetFieldName(const QString& name) {
  edit_->setAccessibleName(name);
  browse_->setAccessibleName(browse_->toolTip() + ": " + name);
}

std::string TPathEdit::Path() const { return edit_->text().toLocal8Bit().toStdString(); }

void TPathEdit::SetPath(const std::string& path) {
  QString text = QString::fromLocal8Bit(path);
  if (text != edit_->text()) edit_->setText(text);
}

bool TPathEdit::eventFilter(QObject* watched, QEvent* event) {
  // Enter presses the focused browse button, as Space does.
  if (watched == browse_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      browse_->animateClick();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TPathEdit::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  int h = height();
  edit_->setGeometry(0, 0, std::max(0, width() - h), h);
  browse_->setGeometry(width() - h, 0, h, h);
}

void TPathEdit::Browse() {
  QString start = edit_->text();
  QString chosen;
  if (kind_ == Kind::Folder) {
    chosen = QFileDialog::getExistingDirectory(window(), QString(), start);
  } else {
    QFileDialog dialog(window(), QString(), start);
    dialog.setFileMode(existing_only_ ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles().first();
  }
  if (!chosen.isEmpty()) edit_->setText(chosen);
}

// ---- fonts and placing ----

QFont CaptionFont() {
  // The window was laid out for a narrow sans of 11 pixels: "Arial" metrics fit its
  // captions, buttons and list columns.
  QFont font("Liberation Sans");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

QFont HeadingFont() {
  QFont font("Liberation Sans");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(13);
  font.setBold(true);
  return font;
}

QLabel* AddHeading(QWidget* parent, const QString& text, int x, int y) {
  auto* label = new QLabel(text, parent);
  label->setFont(HeadingFont());
  label->adjustSize();
  label->move(x, y);
  return label;
}

QLabel* AddCaptionBefore(QWidget* parent, const QString& text, int control_x, int y) {
  auto* label = new QLabel(text, parent);
  label->setFont(CaptionFont());
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setGeometry(4, y, control_x - 4 - 4, 21);
  return label;
}

QLabel* AddCaptionAt(QWidget* parent, const QString& text, int x, int y) {
  auto* label = new QLabel(text, parent);
  label->setFont(CaptionFont());
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->adjustSize();
  label->setGeometry(x, y, label->width(), 21);
  return label;
}

void Place(QWidget* control, int x, int y, int width, int height) {
  control->setFont(CaptionFont());
  control->setGeometry(x, y, width, height);
}

QPushButton* AddBarButton(QWidget* bar, const QString& caption, int slot) {
  constexpr int kWidth = 97, kHeight = 25, kTop = 8, kMargin = 8;
  auto* button = new QPushButton(caption, bar);
  button->setFont(CaptionFont());
  // A small margin lets "Edit SA User prefs" fit in 97 pixels.
  button->setStyleSheet("QPushButton { padding: 2px 1px; }");
  button->setAutoDefault(true);  // Enter presses it when it has the focus, as Space does
  // Placed for the bar's present size and kept at that distance from its right edge.
  const int x = bar->width() - kMargin - kWidth - slot * (kWidth + kMargin);
  Anchor(button, QRect(x, kTop, kWidth, kHeight), bar->size(), Qt::TopEdge | Qt::RightEdge);
  return button;
}

// ---- user preferences text ----

QString PrefsTextFromBytes(const std::string& bytes, bool* latin1) {
  // Every break becomes "\n", the editor's own line separator.
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      char pair = c == '\r' ? '\n' : '\r';
      if (i + 1 < bytes.size() && bytes[i + 1] == pair) ++i;
      text += '\n';
    } else {
      text += c;
    }
  }
  auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  *latin1 = decoder.hasError();
  if (*latin1) decoded = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  return decoded;
}

std::string PrefsBytesFromText(const QString& text, bool latin1) {
  QString lines = text;
  lines.replace(QChar::ParagraphSeparator, u'\n');
  QByteArray bytes = latin1 ? lines.toLatin1() : lines.toUtf8();
  std::string out;
  out.reserve(static_cast<std::size_t>(bytes.size()) + static_cast<std::size_t>(bytes.count('\n')));
  for (char c : bytes) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// ---- deferral ----

bool RunWhenCycleIdle(QObject* context, std::function<void()> command) {
  if (!trawlex::CycleBusy) {
    command();
    return true;
  }
  auto* timer = new QTimer(context);
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, context, [timer, command = std::move(command)] {
    if (trawlex::CycleBusy) return;
    timer->stop();
    timer->deleteLater();
    command();
  });
  timer->start();
  return false;
}

}  // namespace trawlex::ui
