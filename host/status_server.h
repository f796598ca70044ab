// The status socket: a Unix-domain socket in the runtime folder on which a running
// trawlex tells what it does. Each client gets one line of JSON with the whole state
// (the snapshot), then one line per change the engine shows (the stream), as the
// window hears them. A client that does not keep up is dropped; the engine never
// waits for one.
#pragma once

#include <QObject>

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "engine/display.h"

class QLocalServer;
class QLocalSocket;

namespace trawlex {

// The status socket of the trawlex whose program folder is program_dir, run by this
// user: in the user's runtime folder, named after the program folder, so that each
// trawlex.ini has its own. With create, the folder is made and checked (throws
// platform::UnsafeFolderError).
std::string UserStatusSocket(const std::string& program_dir, bool create);
// Every place the user's status socket of program_dir may be (the runtime folder with
// and without $XDG_RUNTIME_DIR), the likeliest first.
std::vector<std::string> UserStatusSockets(const std::string& program_dir);
// The service's status socket, in its runtime folder (checked with check).
std::string ServiceStatusSocket(bool check);

// The group whose members may read the service's status socket.
inline constexpr char kStatusGroup[] = "trawlex";

// Bytes a client may leave unread beyond its snapshot before it is dropped.
inline constexpr std::size_t kClientBacklogBytes = 1 << 20;
// Clients served at once; a further one is closed at once.
inline constexpr int kMaxStatusClients = 16;

class StatusServer : public QObject, public Display {
 public:
  // mode: "desktop", "headless" or "service", as the snapshot tells it.
  explicit StatusServer(std::string mode);
  ~StatusServer() override;

  // Serves at path, replacing a socket a dead trawlex left there; for the service the
  // socket and its folder go to kStatusGroup (when it exists). Returns empty text, or
  // why it does not serve (another trawlex serves there; the path is unusable).
  std::string Listen(const std::string& path, bool share_with_group);
  const std::string& Path() const { return path_; }

  // The snapshot line (without its line feed).
  std::string Snapshot() const;

  void ShowIndicator(Indicator colour) override;
  void ShowMonitorCaption(const std::string& text) override;
  void ShowStatusLine(const std::string& text) override;
  void ShowLastResult(const std::string& text) override;
  void ShowStatistics(const Statistics& statistics) override;
  void QueueEntryAppended(const std::deque<QueueEntry>& queue) override;
  void QueueHeadStatusChanged(const std::deque<QueueEntry>& queue) override;
  void QueueHeadRemoved(const std::deque<QueueEntry>& queue) override;
  void QueueEntryStatusChanged(const std::deque<QueueEntry>& queue, std::size_t index) override;
  void QueueEntryRemoved(const std::deque<QueueEntry>& queue, std::size_t index) override;
  void QueueCleared(const std::deque<QueueEntry>& queue) override;
  void ActivityEntryAdded(const std::deque<ActivityEntry>& list) override;
  void ActivityTrimmed(const std::deque<ActivityEntry>& list) override;
  void ActivityCleared(const std::deque<ActivityEntry>& list) override;
  void ShowQueue(const std::deque<QueueEntry>& queue) override;
  void ShowRecentActivity(const std::deque<ActivityEntry>& list) override;
  // Messages are not streamed: the current display shows them.
  void ShowMessage(const std::string&) override {}

 private:
  void Accept();
  void Drop(QLocalSocket* client);
  // Sends one line to every client; nothing is built while none listens.
  template <typename Build>
  void Broadcast(Build build);
  void Send(QLocalSocket* client, const std::string& line);

  std::string mode_;
  std::string path_;
  std::unique_ptr<QLocalServer> server_;
  std::map<QLocalSocket*, std::size_t> clients_;  // each with the bytes it may leave unread
  Indicator indicator_ = Indicator::Red;
  std::string caption_, status_line_, last_result_;
};

}  // namespace trawlex
