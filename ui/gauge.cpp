#include "ui/gauge.h"

#include <QPainter>
#include <algorithm>

namespace trawlex::ui {

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
  QFont f = font();
  f.setBold(true);
  setFont(f);
}

void TGauge::SetProgress(int value) {
  progress_ = std::clamp(value, 0, 100);
  update();
}

QString TGauge::Text() const { return QString::number(progress_) + "%"; }

void TGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A 1-pixel black border; the bar fills the inside from the bottom up.
  const QRect inner = rect().adjusted(1, 1, -1, -1);
  p.fillRect(rect(), Qt::black);
  p.fillRect(inner, back_);
  const int filled = inner.height() * progress_ / 100;
  p.fillRect(QRect(inner.left(), inner.bottom() + 1 - filled, inner.width(), filled), fore_);
  p.setPen(Qt::black);
  p.drawText(inner, Qt::AlignCenter, Text());
}

}  // namespace trawlex::ui
