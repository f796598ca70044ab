/*
 * Cut recomputes the shown text, the tooltip and the accessible name whenever the full text, the
 * caption, the width or the font changes.
 */
#include "ui/elided_label.h"

#include <QEvent>

namespace trawlex::ui {

TElidedLabel::TElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), full_(text), mode_(mode) {
  // Plain text, so the elided string is shown as measured and never read as markup.
  setTextFormat(Qt::PlainText);
  Cut();
}

void TElidedLabel::SetFullText(const QString& text) {
  if (text == full_) return;
  full_ = text;
  Cut();
}

void TElidedLabel::SetCaption(const QString& caption) {
  caption_ = caption;
  Cut();
}

void TElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Cut();
}

void TElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) Cut();
}

void TElidedLabel::Cut() {
  const QString shown = fontMetrics().elidedText(full_, mode_, width());
  setText(shown);
  // An empty tooltip clears it when the whole text fits.
  setToolTip(shown == full_ ? QString() : full_);
  setAccessibleName(caption_.isEmpty() ? full_ : caption_ + " " + full_);
}

}  // namespace trawlex::ui
