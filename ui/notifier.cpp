/*
 * Tell counts the events allowed by the DesktopNotify bits and starts a single-shot timer. When it
 * fires, Send turns the counts into one notification and resets them. Each reply's id is kept, so
 * the next notification replaces the one on screen.
 */
#include "ui/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "engine/settings.h"
#include "ui/queue_model.h"

namespace trawlex::ui {

TDesktopNotifier::TDesktopNotifier(QObject* parent) : QObject(parent) {
  gather_.setSingleShot(true);
  gather_.setInterval(1500);
  connect(&gather_, &QTimer::timeout, this, &TDesktopNotifier::Send);
}

void TDesktopNotifier::Tell(Event event, const QString& what) {
  // Each Event is one bit of the setting: with DesktopNotify 1, failed scans are dropped here.
  if (!(IniRec.DesktopNotify & event)) return;
  (event == kSpam ? spam_ : failed_)++;
  last_ = what;
  // Only the first event of a batch starts the timer, and later ones do not restart it. A steady
  // stream therefore still gives one notification every 1.5 s.
  if (!gather_.isActive()) gather_.start();
}

void TDesktopNotifier::Send() {
  QStringList parts;
  if (spam_ == 1) parts << "spam message";
  if (spam_ > 1) parts << CountText(spam_) + " spam messages";
  if (failed_ == 1) parts << "scan failed";
  if (failed_ > 1) parts << CountText(failed_) + " scans failed";
  const QString summary = "Trawlex: " + parts.join(", ");
  // For example, two spam messages and one failed scan give a summary naming both and the body
  // "Last: " plus the latest text.
  const QString body = spam_ + failed_ > 1 ? "Last: " + last_ : last_;
  // The counts are cleared before the bus is checked, so a batch that cannot be sent is dropped.
  spam_ = failed_ = 0;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  // The arguments follow the Notify method: shown_ as the id to replace (0 asks for a new one), no
  // actions, no hints, and -1 for the server's timeout.
  call << QString("Trawlex") << shown_ << QString("trawlex") << summary << body << QStringList() << QVariantMap()
       << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    // A failed or invalid reply leaves the previous id in place.
    if (reply.isValid()) shown_ = reply.value();
    w->deleteLater();
  });
}

}  // namespace trawlex::ui
