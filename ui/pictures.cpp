#include "ui/pictures.h"

#include <QFont>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>

namespace trawlex::ui {
namespace {

const QColor kSky(166, 202, 240);
const QColor kMid(90, 140, 205);
const QColor kDeep(40, 90, 160);
const QColor kInk(25, 55, 105);
const QColor kStop(205, 45, 45);

// A transparent picture that the window shows w x h pixels large. It is drawn at the
// screens' pixel density (ratio 1 for the program icon, whose sizes are the icon
// theme's pixels), so that it stays sharp when the desktop scales the window.
QPixmap Blank(int w, int h, bool scaled = true) {
  const qreal ratio = scaled && qGuiApp ? std::max<qreal>(1, qGuiApp->devicePixelRatio()) : 1;
  QPixmap pm(QSize(w, h) * ratio);
  pm.setDevicePixelRatio(ratio);
  pm.fill(Qt::transparent);
  return pm;
}

void Smooth(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
}

QFont Sans(int pixels, bool bold) {
  QFont f("Liberation Sans");
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// A white envelope with its flap, in the rectangle r.
void Envelope(QPainter& p, const QRectF& r, const QColor& line, qreal pen) {
  p.setPen(QPen(line, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  p.drawRoundedRect(r, r.width() * 0.06, r.width() * 0.06);
  QPainterPath flap;
  flap.moveTo(r.left() + pen, r.top() + pen);
  flap.lineTo(r.center().x(), r.top() + r.height() * 0.58);
  flap.lineTo(r.right() - pen, r.top() + pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(flap);
}

// A red round stop sign with a white bar, centred at c with radius rad.
void StopBadge(QPainter& p, QPointF c, qreal rad) {
  p.setPen(QPen(Qt::white, std::max<qreal>(1, rad * 0.18)));
  p.setBrush(kStop);
  p.drawEllipse(c, rad, rad);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(c.x() - rad * 0.55, c.y() - rad * 0.17, rad * 1.1, rad * 0.34));
}

// The emblem in an s x s square at (x, y).
void Emblem(QPainter& p, qreal x, qreal y, qreal s) {
  QLinearGradient tile(x, y, x, y + s);
  tile.setColorAt(0, kMid);
  tile.setColorAt(1, kDeep);
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(x, y, s, s), s * 0.18, s * 0.18);
  Envelope(p, QRectF(x + s * 0.14, y + s * 0.24, s * 0.64, s * 0.44), kDeep, std::max<qreal>(1, s * 0.045));
  StopBadge(p, QPointF(x + s * 0.72, y + s * 0.70), s * 0.2);
}

// A wavy line along y from left to at least right: one crest and one trough of
// height each per period.
QPainterPath Wave(qreal left, qreal right, qreal y, qreal period, qreal height) {
  QPainterPath wave;
  wave.moveTo(left, y);
  for (qreal x = left; x < right; x += period) {
    wave.quadTo(x + period / 4, y - height, x + period / 2, y);
    wave.quadTo(x + period * 3 / 4, y + height, x + period, y);
  }
  return wave;
}

// A net bag hanging from rope ends at (left, top) and (right, top), down to bottom.
QPainterPath NetBag(qreal left, qreal right, qreal top, qreal bottom) {
  QPainterPath bag;
  bag.moveTo(left, top);
  bag.cubicTo(left + 4, bottom, right - 4, bottom, right, top);
  bag.closeSubpath();
  return bag;
}

void NavGlyphStatus(QPainter& p) {
  // A dial: white face, ticks, needle in the warning red.
  const QPointF c(24, 24);
  p.setPen(QPen(kDeep, 3));
  p.setBrush(Qt::white);
  p.drawEllipse(c, 19.5, 19.5);
  p.setPen(QPen(kMid, 2, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i <= 6; ++i) {
    const qreal a = qDegreesToRadians(210.0 - i * 40.0);
    p.drawLine(c + QPointF(qCos(a) * 13, -qSin(a) * 13), c + QPointF(qCos(a) * 16.5, -qSin(a) * 16.5));
  }
  const qreal a = qDegreesToRadians(50.0);
  p.setPen(QPen(kStop, 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c, c + QPointF(qCos(a) * 14, -qSin(a) * 14));
  p.setPen(Qt::NoPen);
  p.setBrush(kDeep);
  p.drawEllipse(c, 3.5, 3.5);
}

void NavGlyphSettings(QPainter& p) {
  // A gear with eight teeth.
  const QPointF c(24, 24);
  QPainterPath gear;
  gear.addEllipse(c, 14, 14);
  for (int i = 0; i < 8; ++i) {
    QPainterPath tooth;
    tooth.addRoundedRect(QRectF(-4, -20, 8, 10), 1.5, 1.5);
    QTransform t;
    t.translate(c.x(), c.y());
    t.rotate(i * 45.0);
    gear = gear.united(t.map(tooth));
  }
  QPainterPath hole;
  hole.addEllipse(c, 6, 6);
  gear = gear.subtracted(hole);
  p.setPen(QPen(kInk, 1.5));
  p.setBrush(kDeep);
  p.drawPath(gear);
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, 9.5, 9.5);
}

void NavGlyphSpamAssassin(QPainter& p) {
  // A shield with "SA" on it.
  QPainterPath shield;
  shield.moveTo(24, 4);
  shield.cubicTo(31, 8, 37, 9, 41, 9);
  shield.cubicTo(41, 28, 35, 38, 24, 44);
  shield.cubicTo(13, 38, 7, 28, 7, 9);
  shield.cubicTo(11, 9, 17, 8, 24, 4);
  p.setPen(QPen(kDeep, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  p.drawPath(shield);
  p.setPen(kStop);
  p.setFont(Sans(15, true));
  p.drawText(QRectF(7, 9, 34, 26), Qt::AlignCenter, "SA");
}

void NavGlyphRecentActivity(QPainter& p) {
  // A list sheet with a folded corner and a small clock.
  QPainterPath sheet;
  sheet.moveTo(9, 4);
  sheet.lineTo(30, 4);
  sheet.lineTo(37, 11);
  sheet.lineTo(37, 43);
  sheet.lineTo(9, 43);
  sheet.closeSubpath();
  p.setPen(QPen(kDeep, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  p.drawPath(sheet);
  p.drawLine(QPointF(30, 4), QPointF(30, 11));
  p.drawLine(QPointF(30, 11), QPointF(37, 11));
  p.setPen(QPen(kMid, 2.5, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 5; ++i) p.drawLine(QPointF(14, 16 + i * 5), QPointF(i % 2 ? 27 : 32, 16 + i * 5));
  const QPointF c(35, 36);
  p.setPen(QPen(kDeep, 2));
  p.setBrush(kSky.lighter(115));
  p.drawEllipse(c, 9, 9);
  p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c, c + QPointF(0, -6));
  p.drawLine(c, c + QPointF(4.5, 0));
}

}  // namespace

QPixmap ProgramIconPicture(int size) {
  QPixmap pm = Blank(size, size, false);
  QPainter p(&pm);
  Smooth(p);
  Emblem(p, 0, 0, size);
  return pm;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int s : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(ProgramIconPicture(s));
  return icon;
}

QIcon TrayIcon(TrayState state) {
  static const QColor kLamp[] = {QColor(0, 255, 0), QColor(255, 255, 0), QColor(255, 0, 0), QColor(255, 0, 0)};
  QIcon icon;
  for (int s : {16, 22, 24, 32, 48, 64}) {
    QPixmap pm = ProgramIconPicture(s);
    QPainter p(&pm);
    Smooth(p);
    const qreal r = s * 0.2;
    const QPointF c(s - r - 0.5, r + 0.5);
    p.setPen(QPen(QColor(30, 30, 30), std::max<qreal>(1, s / 24.0)));
    p.setBrush(kLamp[int(state)]);
    p.drawEllipse(c, r, r);
    if (state == TrayState::Failed) {
      p.setPen(QPen(Qt::white, std::max<qreal>(1, s / 16.0), Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(c.x(), c.y() - r * 0.55), QPointF(c.x(), c.y() + r * 0.15));
      p.drawPoint(QPointF(c.x(), c.y() + r * 0.5));
    }
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

QPixmap HeaderPicture() {
  QPixmap pm = Blank(128, 128);
  QPainter p(&pm);
  Smooth(p);
  // A pale disc behind a large envelope; the lower half falls below the header.
  p.setPen(QPen(QColor(255, 255, 255, 150), 2));
  p.setBrush(QColor(255, 255, 255, 70));
  p.drawEllipse(QPointF(64, 64), 60, 60);
  p.setPen(QPen(QColor(255, 255, 255, 90), 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(64, 64), 48, 48);
  Envelope(p, QRectF(30, 12, 64, 42), kDeep, 2.5);
  StopBadge(p, QPointF(92, 48), 13);
  return pm;
}

QPixmap LeftColumnPicture() {
  QPixmap pm = Blank(128, 128);
  QPainter p(&pm);
  Smooth(p);
  // Two tow ropes come down from above the column to a trawl net under the waves,
  // with two caught envelopes.
  p.setPen(QPen(QColor(255, 255, 255, 200), 2));
  p.drawLine(QPointF(40, 0), QPointF(28, 80));
  p.drawLine(QPointF(88, 0), QPointF(100, 80));
  for (int k = 0; k < 3; ++k) {
    p.setPen(QPen(QColor(255, 255, 255, 220 - k * 50), 2));
    p.drawPath(Wave(6, 122, 66 + k * 6, 16, 4));
  }
  const QPainterPath bag = NetBag(28, 100, 80, 134);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 90));
  p.drawPath(bag);
  Envelope(p, QRectF(44, 92, 22, 15), kMid, 1.5);
  Envelope(p, QRectF(64, 100, 22, 15), kMid, 1.5);
  p.save();
  p.setClipPath(bag);
  p.setPen(QPen(kDeep, 1));
  for (int d = -60; d < 140; d += 8) {
    p.drawLine(QPointF(d, 80), QPointF(d + 48, 128));
    p.drawLine(QPointF(d + 48, 80), QPointF(d, 128));
  }
  p.restore();
  p.setPen(QPen(kDeep, 2.5));
  p.setBrush(Qt::NoBrush);
  p.drawPath(bag);
  return pm;
}

QPixmap ProductNamePicture() {
  QPixmap pm = Blank(137, 20);
  QPainter p(&pm);
  Smooth(p);
  Emblem(p, 1, 1, 18);
  p.setPen(kDeep);
  p.setFont(Sans(17, true));
  const QRect name(23, 0, 70, 20);
  p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter, "Trawlex");
  const int after = 23 + QFontMetrics(p.font()).horizontalAdvance("Trawlex") + 5;
  p.setPen(QColor(110, 130, 160));
  p.setFont(Sans(10, false));
  if (after + QFontMetrics(p.font()).horizontalAdvance("spam filter") <= 137)
    p.drawText(QRect(after, 0, 137 - after, 17), Qt::AlignLeft | Qt::AlignBottom, "spam filter");
  return pm;
}

QPixmap NavigationPicture(NavIcon icon, IconState state) {
  QPixmap pm = Blank(48, 48);
  QPainter p(&pm);
  Smooth(p);
  // Hover lights a white tile behind the glyph; pressed darkens it and moves the
  // glyph down and right by a pixel.
  if (state == IconState::Hover) {
    p.setPen(QPen(QColor(255, 255, 255, 230), 1));
    p.setBrush(QColor(255, 255, 255, 120));
    p.drawRoundedRect(QRectF(0.5, 0.5, 47, 47), 8, 8);
  } else if (state == IconState::Pressed) {
    p.setPen(QPen(QColor(25, 55, 105, 160), 1));
    p.setBrush(QColor(40, 90, 160, 80));
    p.drawRoundedRect(QRectF(0.5, 0.5, 47, 47), 8, 8);
    p.translate(1, 1);
  }
  switch (icon) {
    case NavIcon::Status: NavGlyphStatus(p); break;
    case NavIcon::Settings: NavGlyphSettings(p); break;
    case NavIcon::SpamAssassin: NavGlyphSpamAssassin(p); break;
    case NavIcon::RecentActivity: NavGlyphRecentActivity(p); break;
  }
  return pm;
}

QPixmap AboutPicture() {
  QPixmap pm = Blank(300, 200);
  QPainter p(&pm);
  Smooth(p);
  QLinearGradient sky(0, 0, 0, 200);
  sky.setColorAt(0, kSky);
  sky.setColorAt(1, Qt::white);
  p.fillRect(QRect(0, 0, 300, 200), sky);
  // Waves along the foot, the emblem and the name.
  for (int k = 0; k < 3; ++k) {
    p.setPen(QPen(QColor(90, 140, 205, 160 - k * 40), 2));
    p.drawPath(Wave(0, 300, 168 + k * 9, 30, 5));
  }
  Emblem(p, 22, 38, 88);
  p.setPen(kDeep);
  p.setFont(Sans(36, true));
  p.drawText(QRect(126, 40, 170, 44), Qt::AlignLeft | Qt::AlignVCenter, "Trawlex");
  p.setPen(kInk);
  p.setFont(Sans(13, false));
  p.drawText(QRect(128, 86, 170, 18), Qt::AlignLeft | Qt::AlignVCenter, "Spam filter for mail spools");
  p.setPen(QColor(80, 100, 130));
  p.setFont(Sans(11, false));
  p.drawText(QRect(128, 106, 170, 16), Qt::AlignLeft | Qt::AlignVCenter, "Every message checked");
  p.drawText(QRect(128, 121, 170, 16), Qt::AlignLeft | Qt::AlignVCenter, "by SpamAssassin");
  return pm;
}

}  // namespace trawlex::ui
