// Trawlex's artwork, drawn in code at run time: the program icon, the header and
// left-column pictures, the product name, the navigation icons and the About
// picture. All share the sky blue theme of the window, RGB (166, 202, 240).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace trawlex::ui {

// The program's emblem (a white envelope on a blue tile, with a red stop badge)
// at size x size pixels.
QPixmap ProgramIconPicture(int size);
// The emblem at 16, 24, 32, 48, 64, 128 and 256 pixels, for the window and the tray.
QIcon ProgramIcon();

// The tray's icon: the emblem with a lamp in its top right corner in the colours of
// the window's state indicator: lime while watching, yellow while processing, red
// while paused, and red with a white "!" after a failed scan.
enum class TrayState { Watching, Processing, Paused, Failed };
QIcon TrayIcon(TrayState state);

// 128 x 128, transparent; the header shows its upper half.
QPixmap HeaderPicture();
// 128 x 128, transparent; the left column shows its lower half.
QPixmap LeftColumnPicture();
// 137 x 20, transparent: the product name "Trawlex" beside a small emblem.
QPixmap ProductNamePicture();

enum class NavIcon { Status, Settings, SpamAssassin, RecentActivity };
enum class IconState { Normal, Hover, Pressed };
// 48 x 48, transparent: a header icon in one of its three states.
QPixmap NavigationPicture(NavIcon icon, IconState state);

// 300 x 200: the picture of the About box.
QPixmap AboutPicture();

}  // namespace trawlex::ui
