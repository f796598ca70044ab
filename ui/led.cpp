#include "ui/led.h"

#include <QPainter>

namespace trawlex::ui {

TLed::TLed(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSize, kSize);
  setAttribute(Qt::WA_TranslucentBackground);
}

void TLed::SetColor(TColor c) {
  color_ = c;
  update();
}

void TLed::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor lamp = QColor(ColorToRGB(color_, palette()));
  // Dark rim, lamp face in the pure colour, a small glint at the upper left.
  p.setPen(QPen(lamp.darker(250), 1));
  p.setBrush(lamp);
  p.drawEllipse(QRectF(0.5, 0.5, kSize - 1, kSize - 1));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 170));
  p.drawEllipse(QRectF(kSize * 0.25, kSize * 0.2, kSize * 0.28, kSize * 0.22));
}

}  // namespace trawlex::ui
