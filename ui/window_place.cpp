#include "ui/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <limits>

namespace trawlex::ui {
namespace {

// Squared distance from point to the nearest point of rect (0 inside it).
long long Distance(const QRect& rect, const QPoint& point) {
  long long dx = std::max({rect.left() - point.x(), 0, point.x() - rect.right()});
  long long dy = std::max({rect.top() - point.y(), 0, point.y() - rect.bottom()});
  return dx * dx + dy * dy;
}

}  // namespace

QPoint TitleBarOnScreen(const QRect& frame, int title_height, const QList<QRect>& screens) {
  const QRect title(frame.topLeft(), QSize(frame.width(), title_height));
  const int grip = std::min(kTitleGrip, frame.width());
  for (const QRect& screen : screens) {
    const bool full_height = title.top() >= screen.top() && title.bottom() <= screen.bottom();
    if (full_height && title.intersected(screen).width() >= grip) return frame.topLeft();
  }
  const QRect* nearest = nullptr;
  long long best = std::numeric_limits<long long>::max();
  for (const QRect& screen : screens) {
    long long d = Distance(screen, title.center());
    if (d < best) best = d, nearest = &screen;
  }
  if (!nearest) return frame.topLeft();
  // As far inside as the frame's size allows; a frame larger than the screen keeps
  // its top-left corner (and so its title bar) on it.
  const QRect& s = *nearest;
  const int x = std::clamp(frame.left(), s.left(), std::max(s.left(), s.right() + 1 - frame.width()));
  const int y = std::clamp(frame.top(), s.top(), std::max(s.top(), s.bottom() + 1 - frame.height()));
  return {x, y};
}

QMargins FrameMargins(const QWidget* window) {
  const QRect client = window->geometry(), frame = window->frameGeometry();
  if (frame != client)
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
  if (QGuiApplication::platformName() == "xcb") return {1, kAssumedTitleHeight, 1, 6};
  return {};
}

void MoveFrameTo(QWidget* window, const QPoint& frame_top_left) {
  const bool frame_known = window->frameGeometry() != window->geometry();
  const QMargins margins = FrameMargins(window);
  const QSize frame = window->size().grownBy(margins);
  QList<QRect> screens;
  for (QScreen* screen : QGuiApplication::screens()) screens << screen->availableGeometry();
  // Without a frame (a platform that draws none) a strip at the top still has to be
  // on a screen.
  const QPoint at = TitleBarOnScreen(QRect(frame_top_left, frame),
                                     std::max(margins.top(), kAssumedTitleHeight / 2), screens);
  // QWidget::move takes a frame position, but turns it into the client area's
  // position by the frame's size; with the frame not yet known that would put the
  // client area at the place. The native window is then told that the position is
  // the frame's, so that the window manager puts the frame there.
  window->move(at);
  if (!frame_known && window->windowHandle()) window->windowHandle()->setFramePosition(at);
}

}  // namespace trawlex::ui
