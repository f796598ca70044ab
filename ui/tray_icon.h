// TKelTray: the program's icon in the desktop's notification area, present for as
// long as the object exists. A right click opens its pop-up menu; a double-click
// runs the menu's default item and then OnDblClick; single clicks, the middle
// button and moves do nothing.
//
// It is one of the main window's components and is built on QSystemTrayIcon and
// QMenu, which need Qt Widgets; so it lives in ui/, the one library that links them,
// rather than beside the rest of the host shell.
#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QMenu;

namespace trawlex::ui {

class TKelTray : public QObject {
  Q_OBJECT

 public:
  // Adds the icon with the tip Hint: hint, or the application's title when hint is
  // empty. The tip is read once here; later changes of the title are not shown.
  // Where the desktop has no tray the program runs without an icon and without an
  // error; a tray that appears later may receive the icon then.
  explicit TKelTray(QObject* owner, QMenu* popup_menu = nullptr, const QString& hint = QString());
  // Removes the icon.
  ~TKelTray() override;

  QString Hint() const { return hint_; }
  // What the icon tells: its tip and its picture (the state, the folder, the counters).
  void SetTip(const QString& tip);
  void SetPicture(const QIcon& picture);
  QMenu* PopupMenu() const { return popup_menu_; }
  void SetPopupMenu(QMenu* menu);
  // Always "1.00"; writing it has no effect.
  QString Version() const { return QStringLiteral("1.00"); }
  void SetVersion(const QString&) {}

  // Called after a double-click on the icon, with the tray component.
  std::function<void(TKelTray* sender)> OnDblClick;

  // What a mouse action on the icon does: a double-click runs the menu's default
  // item, then OnDblClick. Everything else is ignored here; the right click's menu
  // is opened by the icon itself.
  void TrayMessage(QSystemTrayIcon::ActivationReason reason);

  // The icon, for tests; it is shown only where the desktop had a tray.
  QSystemTrayIcon* Icon() const { return icon_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString hint_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QMenu* popup_menu_ = nullptr;
};

}  // namespace trawlex::ui
