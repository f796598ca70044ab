/*
 * Paints the wizard's pictures in code instead of loading image files: the 48-pixel header emblem,
 * the 24-pixel stage check mark, and the program icon at any square size. Each function fills a
 * transparent pixmap and draws on it with its own QPainter, which ends when the function returns.
 * ProgramIcon gathers the program icon at seven sizes into one QIcon.
 */
#include "wizard/pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace verilo {

QPixmap EmblemPicture() {
  QPixmap pm(48, 48);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // Antialiasing is off, so the 2-pixel box and the 5-pixel tick keep hard pixel edges at this
  // fixed size.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::white);
  p.drawRect(5, 9, 32, 32);
  p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(12, 24);
  tick.lineTo(20, 33);
  // The tick runs from inside the box out past its top-right corner: the box spans x 5 to 37, and
  // the stroke ends at x 42, y 6.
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
  // Drawn on a 48-unit grid, scaled to the size.
  const qreal u = size / 48.0;
  p.scale(u, u);
  // A green tile, shaded from top to bottom.
  QLinearGradient shade(0, 2, 0, 46);
  shade.setColorAt(0, QColor(0x5C, 0xB8, 0x5F));
  shade.setColorAt(1, QColor(0x2E, 0x7D, 0x32));
  p.setPen(Qt::NoPen);
  p.setBrush(shade);
  p.drawRoundedRect(QRectF(2, 2, 44, 44), 9, 9);
  // The emblem's check box, ticked.
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(7, 7, 28, 28), 3, 3);
  p.setPen(QPen(QColor(0x1B, 0x5E, 0x20), 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(12, 21);
  tick.lineTo(18, 27);
  tick.lineTo(30, 13);
  p.drawPath(tick);
  // The update: a blue badge with a white arrow pointing down.
  const QPointF c(34, 34);
  p.setPen(QPen(Qt::white, 2.5));
  p.setBrush(QColor(0x19, 0x76, 0xD2));
  p.drawEllipse(c, 11, 11);
  p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c + QPointF(0, -7), c + QPointF(0, 2));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPolygon(QPolygonF({c + QPointF(-6, 0), c + QPointF(6, 0), c + QPointF(0, 7)}));
  return pm;
}

QIcon ProgramIcon() {
  QIcon icon;
  // Seven drawn sizes let QIcon pick the closest one for each use instead of scaling a single
  // pixmap.
  for (int s : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(ProgramIconPicture(s));
  return icon;
}

}  // namespace verilo
