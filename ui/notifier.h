// Desktop notifications on spam and on failed scans, through the desktop's
// notification service (org.freedesktop.Notifications on the session bus), as the
// DesktopNotify setting asks (1 spam, 2 failed scans, 3 both; 0, the default: none).
// Events that come close together are told in one notification, which replaces the
// one shown before: a flood gives one bubble, not thousands. Without a session bus or
// a notification service nothing is shown, and nothing fails.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace trawlex::ui {

class TDesktopNotifier : public QObject {
  Q_OBJECT
 public:
  enum Event { kSpam = 1, kFailedScan = 2 };

  explicit TDesktopNotifier(QObject* parent = nullptr);

  // An event; what: the message's action and path, or the failure's text.
  void Tell(Event event, const QString& what);
  // How long events are gathered into one notification (1.5 s).
  void SetGatherTime(int milliseconds) { gather_.setInterval(milliseconds); }

 private:
  void Send();

  QTimer gather_;
  int spam_ = 0, failed_ = 0;
  QString last_;
  uint shown_ = 0;  // the service's id of the notification on screen, to replace it
};

}  // namespace trawlex::ui
