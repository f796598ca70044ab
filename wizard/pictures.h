// The wizard's pictures, drawn at run time.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace verilo {

// 48 x 48 monochrome emblem: a check mark in a square box.
QPixmap EmblemPicture();

// 24 x 24 black check mark on a transparent ground.
QPixmap CheckMarkPicture();

// The program icon at size x size pixels: on a green tile, the emblem's check box,
// ticked, with a blue download badge; for the window, the desktop menu and the packages.
QPixmap ProgramIconPicture(int size);
// The icon at 16, 24, 32, 48, 64, 128 and 256 pixels.
QIcon ProgramIcon();

}  // namespace verilo
