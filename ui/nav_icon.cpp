/*
 * TNavIcon is a button drawn from three pictures, chosen on each repaint from its state. Mouse
 * entry and exit trigger repaints, and Return or Enter press it.
 */
#include "ui/nav_icon.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace trawlex::ui {

TNavIcon::TNavIcon(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed, const QString& hint,
                   QWidget* parent)
    : QAbstractButton(parent), normal_(normal), hover_(hover), pressed_(pressed) {
  setFixedSize(sizeHint());
  setCursor(Qt::PointingHandCursor);
  setToolTip(hint);
  setAccessibleName(hint);
  // Tab reaches it; a mouse click does not take the focus away from a box that is
  // being edited.
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QAbstractButton::clicked, this, &TNavIcon::Click);
}

void TNavIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The pressed picture needs both a held button and a picture to show; otherwise the mouse
  // decides. For example, held down without a pressed picture and with the mouse over it, the
  // hover picture shows.
  const QPixmap& picture = isDown() && !pressed_.isNull() ? pressed_ : underMouse() ? hover_ : normal_;
  painter.drawPixmap(rect(), picture);
  // The style's focus frame goes over the picture, so a keyboard user sees which icon Tab reached.
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }
}

// The picture depends on underMouse(), so entering and leaving repaint it.
void TNavIcon::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  update();
}

void TNavIcon::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

void TNavIcon::keyPressEvent(QKeyEvent* event) {
  // Return and Enter give the same short pressed look and click as Space; every other key goes to
  // the base class.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

}  // namespace trawlex::ui
