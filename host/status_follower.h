// The other end of the status socket for the window: follows a running trawlex (the
// service) and plays what it streams into this process's engine lists (the queue and
// the recent activity) and its display, as if the engine here had done the work. The
// engine here runs no monitor meanwhile.
#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QJsonObject;
class QLocalSocket;

namespace trawlex {

class StatusFollower : public QObject {
 public:
  StatusFollower();
  ~StatusFollower() override;

  // Connects to the status socket at path and applies its snapshot, waiting at most
  // timeout_ms for it; false when it cannot be reached or sends none.
  bool Attach(const std::string& path, int timeout_ms);

  // After the snapshot (and a whole list) replaced the lists behind the display's
  // back: the window shows them anew.
  std::function<void()> ListsReplaced;
  // The followed trawlex went away (or sent something that is not its protocol).
  std::function<void()> Lost;

 private:
  void ReadLines();
  // Applies one event; false when it names a queue entry that is not there.
  bool Apply(const QJsonObject& event);
  std::unique_ptr<QLocalSocket> socket_;
  QByteArray pending_;
  bool lost_ = false;
};

}  // namespace trawlex
