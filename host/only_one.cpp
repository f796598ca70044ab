#include "host/only_one.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include "platform/event_log.h"
#include "platform/paths.h"

namespace trawlex {
namespace {

// How long a later instance keeps trying to reach the first one, which may hold the
// lock but not yet listen.
constexpr int kConnectTryMs = 3000;
constexpr int kConnectRetryMs = 50;

void Report(const std::string& text) {
  platform::LogSystemError(text);
  platform::WriteStderr(text);
}

}  // namespace

TKelOnlyOne::TKelOnlyOne(QObject* owner) : QObject(owner) {}

TKelOnlyOne::~TKelOnlyOne() {
  // Closing removes the socket file; it goes before the lock so that the next holder
  // never finds a socket of ours.
  delete server_;
  server_ = nullptr;
  lock_.Release();
}

std::string TKelOnlyOne::UniqueName(const std::string& unique, const std::string& executable_path) {
  std::string name = unique.empty() ? executable_path : unique;
  for (char& c : name)
    if (c == ' ' || c == '\\' || c == '/') c = '_';
  return name;
}

void TKelOnlyOne::Loaded() { CheckInstance(); }

void TKelOnlyOne::CheckInstance() {
  Unique = UniqueName(Unique, platform::ExecutablePath());
  std::string folder;
  try {
    folder = platform::InstanceLockFolder();
  } catch (const std::exception& e) {
    Report(std::string("Single-instance check skipped: ") + e.what());
    return;
  }
  platform::InstanceFiles files = platform::InstanceFilesFor(folder, Unique);
  std::string error;
  switch (lock_.Take(files.lock, &error)) {
    case platform::TakeResult::Taken:
      Listen(files.socket);
      return;
    case platform::TakeResult::Failed:
      Report("Single-instance lock " + files.lock + " cannot be taken (" + error + "); running anyway");
      return;
    case platform::TakeResult::HeldElsewhere:
      another_ = true;
      CallFirstInstance(files.socket);
      if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
      return;
  }
}

void TKelOnlyOne::Listen(const std::string& path) {
  if (path.empty()) {
    Report("Single-instance socket for \"" + Unique + "\": the folder's path is too long; running without it");
    return;
  }
  // Holding the lock makes whatever is at the path a leftover: a socket of a killed
  // instance, or a file that took its name.
  std::string error;
  if (!platform::ClearSocketPath(path, &error)) {
    Report("Single-instance socket " + path + " cannot be made (" + error + "); running without it");
    return;
  }
  server_ = new QLocalServer(this);
  connect(server_, &QLocalServer::newConnection, this, &TKelOnlyOne::OnNewConnection);
  if (!server_->listen(QFile::decodeName(path.c_str()))) {
    Report("Single-instance socket " + path + " cannot be made (" + server_->errorString().toStdString() +
           "); running without it");
    delete server_;
    server_ = nullptr;
  }
}

void TKelOnlyOne::CallFirstInstance(const std::string& path) {
  if (path.empty()) return;
  // The connection itself is the request; nothing is sent.
  QElapsedTimer elapsed;
  elapsed.start();
  while (true) {
    QLocalSocket socket;
    socket.connectToServer(QFile::decodeName(path.c_str()));
    if (socket.waitForConnected(kConnectTryMs)) {
      socket.disconnectFromServer();
      return;
    }
    if (elapsed.elapsed() >= kConnectTryMs) {
      Report("Another instance of \"" + Unique + "\" runs but cannot be reached at " + path + " (" +
             socket.errorString().toStdString() + ")");
      return;
    }
    QThread::msleep(kConnectRetryMs);
  }
}

void TKelOnlyOne::OnNewConnection() {
  bool called = false;
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    socket->disconnectFromServer();
    socket->deleteLater();
    called = true;
  }
  if (called && OnAnotherInstance) OnAnotherInstance();
}

}  // namespace trawlex
