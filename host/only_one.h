// TKelOnlyOne: keeps a second copy of a program from running next to the first, per
// user. The first process to run the check takes a kernel lock named by Unique and
// listens on a local socket of that name; a later process finds the lock held,
// connects to the socket, which makes the first one bring its window forward
// (OnAnotherInstance), and asks its own event loop to end.
#pragma once

#include <QObject>

#include <functional>
#include <string>

#include "platform/instance_lock.h"

class QLocalServer;

namespace trawlex {

class TKelOnlyOne : public QObject {
 public:
  explicit TKelOnlyOne(QObject* owner = nullptr);
  // Stops listening (removing the socket), then lets the lock go.
  ~TKelOnlyOne() override;

  // The name of the lock. Empty means the executable's full path. CheckInstance
  // rewrites it to the name actually used (see UniqueName).
  std::string Unique;

  // Called in the first instance, from its event loop, each time a later instance
  // with the same Unique starts: restore the window if minimised, show and raise it.
  std::function<void()> OnAnotherInstance;

  // Runs CheckInstance; call once the owner's components are set up and before its
  // creation handler runs.
  void Loaded();

  // The test. When no other instance holds the lock, this process takes it and
  // listens. When one does, it is told to come forward, AnotherInstanceRunning()
  // becomes true and the end of the application's event loop is posted (queued, so
  // the creation under way goes on and exec() returns 0 as soon as it starts). When
  // the lock cannot be taken for another reason, this process runs as the first and
  // the reason goes to syslog and stderr.
  void CheckInstance();

  // True after CheckInstance found another instance: this process must end (status 0).
  bool AnotherInstanceRunning() const { return another_; }

  // Unique as used: the executable's path when unique is empty, then every " ", "\\"
  // and "/" replaced by "_".
  static std::string UniqueName(const std::string& unique, const std::string& executable_path);

 private:
  void Listen(const std::string& path);
  void CallFirstInstance(const std::string& path);
  void OnNewConnection();

  platform::InstanceLock lock_;
  QLocalServer* server_ = nullptr;
  bool another_ = false;
};

}  // namespace trawlex
