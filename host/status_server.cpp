/*
 * Publishes this process's status on a local socket. Each client that connects gets one snapshot
 * line of the whole state, then a JSON line for every display-style call made here. The last
 * indicator, caption, status line and result are kept in members so later snapshots carry them;
 * counters, queue and activity are read from the engine's globals. clients_ maps each client to
 * the most unwritten bytes it may hold, and Send drops a client that goes past it.
 */
#include "host/status_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/activity_log.h"
#include "engine/queue.h"
#include "engine/settings.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"

namespace trawlex {
namespace {

QString Text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The socket's name for a program folder: one trawlex.ini, one socket.
std::string SocketName(const std::string& program_dir) {
  // The same folder string always gives the same name, so a second trawlex of one folder finds the
  // first; any difference in the string gives another name. The result is "status-", 16 hex digits
  // and ".sock": 28 characters, within the 40-byte buffer.
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : program_dir) hash = (hash ^ c) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "status-%016llx.sock", static_cast<unsigned long long>(hash));
  return name;
}

const char* StateName(Indicator i) {
  switch (i) {
    case Indicator::Red: return "paused";
    case Indicator::Green: return "idle";
    case Indicator::Yellow: return "processing";
  }
  // Reached only for a value outside the enum, which is treated like red.
  return "paused";
}

// Only path and status go out; the follower fills its other queue member itself.
QJsonObject EntryJson(const QueueEntry& e) { return {{"path", Text(e.path)}, {"status", Text(e.status)}}; }

QJsonObject EntryJson(const ActivityEntry& e) {
  return {{"date", Text(e.Date)},       {"message", Text(e.Message)}, {"points", Text(e.Points)},
          {"action", Text(e.Action)},   {"from", Text(e.From)},       {"to", Text(e.To)},
          {"subject", Text(e.Subject)}, {"spam", e.IsSpam}};
}

QJsonArray QueueJson(const std::deque<QueueEntry>& queue) {
  QJsonArray a;
  for (const QueueEntry& e : queue) a.append(EntryJson(e));
  return a;
}

QJsonArray ActivityJson(const std::deque<ActivityEntry>& list) {
  QJsonArray a;
  for (const ActivityEntry& e : list) a.append(EntryJson(e));
  return a;
}

QJsonObject CountersJson(const Statistics& s) {
  return {{"processed", s.processed}, {"skipped", s.skipped}, {"spam", s.spam},
          {"non_spam", s.non_spam},   {"ignored", s.ignored}};
}

Statistics CurrentStatistics() {
  const TIniRec& r = IniRec;
  // The spam meter is derived from the spam and processed counts, not stored.
  return {r.ProcessedCount, r.SkippedCount, r.SpamCount, r.NonSpamCount, r.IgnoredCount,
          SpamMeter(r.SpamCount, r.ProcessedCount)};
}

std::string Line(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

}  // namespace

std::string UserStatusSocket(const std::string& program_dir, bool create) {
  // create is passed through to the folder lookup; the query passes false, so asking never creates
  // a folder.
  return platform::UserRuntimeFolder("trawlex", create) + SocketName(program_dir);
}

std::vector<std::string> UserStatusSockets(const std::string& program_dir) {
  std::vector<std::string> paths{UserStatusSocket(program_dir, false)};
  std::string without_xdg = platform::StateFolder("trawlex", false) + "run/" + SocketName(program_dir);
  // The state-folder place becomes a second candidate only when it differs, so no path is tried
  // twice.
  if (without_xdg != paths.front()) paths.push_back(without_xdg);
  return paths;
}

std::string ServiceStatusSocket(bool check) { return platform::ServiceRuntimeFolder("trawlex", check) + "status.sock"; }

StatusServer::StatusServer(std::string mode) : mode_(std::move(mode)) {}

StatusServer::~StatusServer() {
  // Each client is disconnected from this object before abort, so its disconnected signal cannot
  // run Drop and erase from clients_ while this loop walks it.
  for (auto& [client, limit] : clients_) {
    client->disconnect(this);
    client->abort();
    delete client;
  }
  // Closing removes the socket file.
  server_.reset();
}

std::string StatusServer::Listen(const std::string& path, bool share_with_group) {
  // A path above the platform's socket address limit is refused before anything is touched.
  if (path.size() > platform::MaxSocketPath()) return "the path " + path + " is too long for a socket";
  int err = 0;
  // Probes the path first: only a missing path, or a stale one that can be removed, lets listening
  // go on, so a live trawlex is never displaced.
  switch (platform::ConnectSocket(path, nullptr, &err)) {
    case platform::SocketState::kMissing:
      break;
    case platform::SocketState::kLive:
      return "another trawlex serves " + path;
    case platform::SocketState::kStale:
      // Left by a trawlex that was killed. The folder is ours alone, so nobody else
      // can have put it there.
      if (!platform::RemoveOwnSocket(path)) return "cannot remove the stale socket " + path;
      break;
    case platform::SocketState::kDenied:
    case platform::SocketState::kOther:
      return "cannot use " + path + ": " + std::strerror(err);
  }
  server_ = std::make_unique<QLocalServer>();
  // UserAccessOption limits the socket to its owner; group access is added below only when asked
  // for.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  server_->setMaxPendingConnections(kMaxStatusClients);
  if (!server_->listen(QString::fromLocal8Bit(path.c_str()))) {
    std::string why = server_->errorString().toStdString();
    // On failure server_ is released, so no half-set-up server stays behind.
    server_.reset();
    return "cannot listen on " + path + ": " + why;
  }
  // path_ is set only after listening worked.
  path_ = path;
  if (share_with_group) {
    // Members of the group may connect (a Unix socket needs write permission for
    // that) and reach the socket through its folder; nobody else.
    platform::ShareWithGroup(platform::ExtractFilePath(path), kStatusGroup, 0750);
    platform::ShareWithGroup(path, kStatusGroup, 0660);
  }
  // Clients are accepted only once every step above has succeeded.
  connect(server_.get(), &QLocalServer::newConnection, this, &StatusServer::Accept);
  return "";
}

std::string StatusServer::Snapshot() const {
  const Statistics s = CurrentStatistics();
  // One line holds everything a new client needs: queue and activity in full, plus queue_length,
  // so --status can print a count without walking the list.
  QJsonObject o{{"event", "snapshot"},
                {"version", 1},
                {"pid", qint64(getpid())},
                {"mode", Text(mode_)},
                {"program_dir", Text(ProgramDir)},
                {"state", StateName(indicator_)},
                {"monitor_active", MonitorActive()},
                {"folder", Text(IniRec.DirToMonitor)},
                {"monitor_caption", Text(caption_)},
                {"status_line", Text(status_line_)},
                {"counters", CountersJson(s)},
                {"spam_meter", s.spam_meter},
                {"last_result", Text(last_result_)},
                {"queue_length", qint64(MessageQueue.size())},
                {"queue", QueueJson(MessageQueue)},
                {"activity", ActivityJson(RecentActivity())}};
  return Line(o);
}

void StatusServer::Accept() {
  while (QLocalSocket* client = server_->nextPendingConnection()) {
    // Connections past the limit are closed at once and deleted later.
    if (int(clients_.size()) >= kMaxStatusClients) {
      client->abort();
      client->deleteLater();
      continue;
    }
    // What a client sends is not read: it is thrown away so that it cannot pile up.
    connect(client, &QLocalSocket::readyRead, this, [client] { client->readAll(); });
    // Drop also handles a disconnect that a failing write in Send causes.
    connect(client, &QLocalSocket::disconnected, this, [this, client] { Drop(client); });
    std::string snapshot = Snapshot();
    // The limit lets the whole snapshot and its newline wait, plus a backlog: a 10000-byte
    // snapshot gives 10001 plus kClientBacklogBytes. It is stored before Send, which ignores
    // clients that are not in the map.
    clients_[client] = snapshot.size() + 1 + kClientBacklogBytes;
    Send(client, snapshot);
  }
}

void StatusServer::Drop(QLocalSocket* client) {
  // erase returns 0 for a client already dropped, so a second call deletes nothing twice.
  if (!clients_.erase(client)) return;
  client->disconnect(this);
  client->abort();
  // deleteLater is used because Drop can run inside one of the client's own signals.
  client->deleteLater();
}

void StatusServer::Send(QLocalSocket* client, const std::string& line) {
  // QLocalSocket writes without blocking: what the kernel does not take waits in the
  // socket's buffer, which a client that stops reading lets grow up to its limit.
  // The cycle may run on for a while before the event loop writes: flush hands the
  // kernel what it takes now, without blocking. A failing write drops the client on
  // the spot (disconnected), so it is looked up after each step.
  QByteArray bytes(line.data(), qsizetype(line.size()));
  bytes += '\n';
  if (!clients_.count(client)) return;
  client->write(bytes);
  if (!clients_.count(client)) return;
  client->flush();
  auto it = clients_.find(client);
  // Once the kernel has taken what it will, more left over than the client's limit means it
  // stopped reading, and it is dropped.
  if (it != clients_.end() && std::size_t(client->bytesToWrite()) > it->second) Drop(client);
}

template <typename Build>
void StatusServer::Broadcast(Build build) {
  // Nothing is built when no client is connected.
  if (clients_.empty()) return;
  const std::string line = Line(build());
  // The keys are copied first: Send may Drop a client, which erases it from clients_ and would
  // break a walk over the map itself.
  std::vector<QLocalSocket*> all;
  for (auto& [client, limit] : clients_) all.push_back(client);
  for (QLocalSocket* client : all) Send(client, line);
}

void StatusServer::ShowIndicator(Indicator colour) {
  // The value is stored before broadcasting so a snapshot for a later client carries it; caption,
  // status line and last result are handled the same way.
  indicator_ = colour;
  Broadcast([&] { return QJsonObject{{"event", "state"}, {"state", StateName(colour)}, {"monitor_active", MonitorActive()}}; });
}

void StatusServer::ShowMonitorCaption(const std::string& text) {
  caption_ = text;
  Broadcast([&] { return QJsonObject{{"event", "monitor_caption"}, {"text", Text(text)}, {"folder", Text(IniRec.DirToMonitor)}}; });
}

void StatusServer::ShowStatusLine(const std::string& text) {
  status_line_ = text;
  Broadcast([&] { return QJsonObject{{"event", "status_line"}, {"text", Text(text)}}; });
}

void StatusServer::ShowLastResult(const std::string& text) {
  last_result_ = text;
  Broadcast([&] { return QJsonObject{{"event", "last_result"}, {"text", Text(text)}}; });
}

void StatusServer::ShowStatistics(const Statistics& s) {
  // Statistics are not stored, because a snapshot reads them from IniRec.
  Broadcast([&] { return QJsonObject{{"event", "statistics"}, {"counters", CountersJson(s)}, {"spam_meter", s.spam_meter}}; });
}

void StatusServer::QueueEntryAppended(const std::deque<QueueEntry>& queue) {
  // The new entry is taken as the queue's last, so this must be called after it is appended.
  Broadcast([&] { return QJsonObject{{"event", "queue_appended"}, {"entry", EntryJson(queue.back())}, {"queue_length", qint64(queue.size())}}; });
}

// The head is index 0, sent as the general status and removal events.
void StatusServer::QueueHeadStatusChanged(const std::deque<QueueEntry>& queue) { QueueEntryStatusChanged(queue, 0); }

void StatusServer::QueueHeadRemoved(const std::deque<QueueEntry>& queue) { QueueEntryRemoved(queue, 0); }

void StatusServer::QueueEntryStatusChanged(const std::deque<QueueEntry>& queue, std::size_t index) {
  Broadcast([&] {
    return QJsonObject{{"event", "queue_status"}, {"index", qint64(index)}, {"status", Text(queue[index].status)}};
  });
}

void StatusServer::QueueEntryRemoved(const std::deque<QueueEntry>& queue, std::size_t index) {
  Broadcast([&] { return QJsonObject{{"event", "queue_removed"}, {"index", qint64(index)}, {"queue_length", qint64(queue.size())}}; });
}

void StatusServer::QueueCleared(const std::deque<QueueEntry>&) {
  Broadcast([&] { return QJsonObject{{"event", "queue_cleared"}, {"queue_length", 0}}; });
}

void StatusServer::ActivityEntryAdded(const std::deque<ActivityEntry>& list) {
  // The newest activity entry is taken from the front of the list.
  Broadcast([&] { return QJsonObject{{"event", "activity_added"}, {"entry", EntryJson(list.front())}}; });
}

void StatusServer::ActivityTrimmed(const std::deque<ActivityEntry>& list) {
  // Only the new size is sent; the follower trims its own list to it.
  Broadcast([&] { return QJsonObject{{"event", "activity_trimmed"}, {"size", qint64(list.size())}}; });
}

void StatusServer::ActivityCleared(const std::deque<ActivityEntry>&) {
  Broadcast([&] { return QJsonObject{{"event", "activity_cleared"}}; });
}

void StatusServer::ShowQueue(const std::deque<QueueEntry>& queue) {
  // A whole list is sent in full; the follower replaces its own list and calls ListsReplaced.
  Broadcast([&] { return QJsonObject{{"event", "queue"}, {"entries", QueueJson(queue)}, {"queue_length", qint64(queue.size())}}; });
}

void StatusServer::ShowRecentActivity(const std::deque<ActivityEntry>& list) {
  Broadcast([&] { return QJsonObject{{"event", "activity"}, {"entries", ActivityJson(list)}}; });
}

}  // namespace trawlex
