#include "ui/tray_icon.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>

#include "ui/pictures.h"

namespace trawlex::ui {

TKelTray::TKelTray(QObject* owner, QMenu* popup_menu, const QString& hint)
    : QObject(owner), hint_(hint.isEmpty() ? QGuiApplication::applicationDisplayName() : hint) {
  icon_ = std::make_unique<QSystemTrayIcon>(ProgramIcon());
  icon_->setToolTip(hint_);
  SetPopupMenu(popup_menu);
  connect(icon_.get(), &QSystemTrayIcon::activated, this, &TKelTray::TrayMessage);
  // On X11 Qt embeds the icon in a tray that appears later, too; elsewhere (the
  // offscreen platform) a missing tray means no icon, silently.
  if (QSystemTrayIcon::isSystemTrayAvailable() || QGuiApplication::platformName() == "xcb") icon_->show();
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TKelTray::~TKelTray() { icon_->hide(); }

bool TKelTray::eventFilter(QObject* watched, QEvent* event) {
  // The application's quit is refused while a top-level window stays visible, and on
  // X11 the icon is one: it goes first, so that the quit ends the program.
  if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) icon_->hide();
  return QObject::eventFilter(watched, event);
}

void TKelTray::SetTip(const QString& tip) {
  if (icon_->toolTip() != tip) icon_->setToolTip(tip);
}

void TKelTray::SetPicture(const QIcon& picture) { icon_->setIcon(picture); }

void TKelTray::SetPopupMenu(QMenu* menu) {
  popup_menu_ = menu;
  icon_->setContextMenu(menu);
}

void TKelTray::TrayMessage(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::DoubleClick) return;
  if (popup_menu_) {
    if (QAction* item = popup_menu_->defaultAction()) item->trigger();
  }
  if (OnDblClick) OnDblClick(this);
}

}  // namespace trawlex::ui
