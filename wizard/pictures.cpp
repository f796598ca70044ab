#include "wizard/pictures.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace verilo {

QPixmap EmblemPicture() {
  QPixmap pm(48, 48);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::white);
  p.drawRect(5, 9, 32, 32);
  p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(12, 24);
  tick.lineTo(20, 33);
  tick.lineTo(42, 6);
  p.drawPath(tick);
  return pm;
}

QPixmap CheckMarkPicture() {
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  QPainterPath tick;
  tick.moveTo(5, 12);
  tick.lineTo(10, 17);
  tick.lineTo(19, 6);
  p.drawPath(tick);
  return pm;
}

QPixmap ProgramIconPicture(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The emblem's drawing on a 48-unit grid, scaled to the size.
  const qreal u = size / 48.0;
  p.scale(u, u);
  // Pens stay at least one pixel wide at the small sizes.
  auto width = [u](qreal units, qreal least_px) { return std::max(units, least_px / u); };
  p.setPen(QPen(Qt::black, width(2.5, 1), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(4, 10, 33, 33));
  // The update: a blue arrow pointing down into the box.
  QPainterPath arrow;
  arrow.moveTo(31, 25);
  arrow.lineTo(39, 25);
  arrow.lineTo(39, 33);
  arrow.lineTo(45, 33);
  arrow.lineTo(35, 45);
  arrow.lineTo(25, 33);
  arrow.lineTo(31, 33);
  arrow.closeSubpath();
  p.setPen(QPen(Qt::white, width(1.5, 1), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(QColor(0x00, 0x66, 0xCC));
  p.drawPath(arrow);
  p.setPen(QPen(Qt::black, width(5.5, 2), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(10, 25);
  tick.lineTo(18, 34);
  tick.lineTo(42, 5);
  p.drawPath(tick);
  return pm;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int s : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(ProgramIconPicture(s));
  return icon;
}

}  // namespace verilo
