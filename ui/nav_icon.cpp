#include "ui/nav_icon.h"

#include <QMouseEvent>

namespace trawlex::ui {

TNavIcon::TNavIcon(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed, const QString& hint,
                   QWidget* parent)
    : QLabel(parent), normal_(normal), hover_(hover), pressed_(pressed) {
  setPixmap(normal_);
  setFixedSize(normal_.size());
  setCursor(Qt::PointingHandCursor);
  setToolTip(hint);
}

void TNavIcon::enterEvent(QEnterEvent*) { setPixmap(hover_); }
void TNavIcon::leaveEvent(QEvent*) { setPixmap(normal_); }

void TNavIcon::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && !pressed_.isNull()) setPixmap(pressed_);
}

void TNavIcon::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const bool inside = rect().contains(event->position().toPoint());
  setPixmap(inside ? hover_ : normal_);
  if (inside) emit Click();
}

}  // namespace trawlex::ui
