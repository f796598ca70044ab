// Where the main window goes on the desktop. The stored position is the top-left
// corner of the window's frame (title bar and border included), and it is restored
// as the frame's top-left corner; a position that would leave the title bar off
// every screen is brought back onto the nearest one, so that the window can always
// be grabbed and closed.
#pragma once

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>

class QWidget;

namespace trawlex::ui {

// Height assumed for the title bar while the window manager has not yet told the
// frame's size (before the window is first mapped).
inline constexpr int kAssumedTitleHeight = 24;

// The frame around the top-level window: as the window manager made it, or, before it
// has framed the window, a usual title bar and border on X11 (where the frame comes
// after the window is shown) and nothing elsewhere.
QMargins FrameMargins(const QWidget* window);

// frame: the frame's rectangle at the wanted place; title_height: its title bar's
// height; screens: the available areas of the screens. Returns frame's top-left when
// at least kTitleGrip pixels of the title bar (or all of a narrower one) lie on one
// screen with its full height; otherwise the top-left that puts the frame on the
// screen nearest to the title bar, as far inside it as the frame's size allows.
inline constexpr int kTitleGrip = 100;
QPoint TitleBarOnScreen(const QRect& frame, int title_height, const QList<QRect>& screens);

// Moves the top-level window so that its frame's top-left corner lands at
// frame_top_left (kept on a screen as above). Works before the window is first
// mapped as well, when the frame's size is not known yet.
void MoveFrameTo(QWidget* window, const QPoint& frame_top_left);

}  // namespace trawlex::ui
