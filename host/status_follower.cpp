/*
 * Follows a running trawlex through its status socket. Attach connects, waits for the first line,
 * which must be a snapshot, and applies it. Later lines arrive through ReadLines, one JSON object
 * per line. Apply plays each one into the global MessageQueue, the recent-activity list and the
 * current display. Bytes that do not yet end in a newline wait in pending_. Once the stream is
 * given up, lost_ stops further reading.
 */
#include "host/status_follower.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include "engine/activity_log.h"
#include "engine/display.h"
#include "engine/queue.h"

namespace trawlex {
namespace {

// The longest line taken: a snapshot with a long queue is large, anything beyond is
// not a trawlex.
constexpr qsizetype kMaxLineBytes = 64 << 20;

std::string Str(const QJsonValue& v) { return v.toString().toStdString(); }

QueueEntry QueueEntryOf(const QJsonValue& v) {
  const QJsonObject o = v.toObject();
  // Only path and status travel on the socket; the third member is set to 0 here.
  return {Str(o.value("path")), Str(o.value("status")), 0};
}

ActivityEntry ActivityEntryOf(const QJsonValue& v) {
  const QJsonObject o = v.toObject();
  // A missing field becomes an empty string, and a missing spam flag becomes false.
  return {Str(o.value("date")), Str(o.value("message")), Str(o.value("points")), Str(o.value("action")),
          Str(o.value("from")), Str(o.value("to")),      Str(o.value("subject")), o.value("spam").toBool()};
}

Statistics StatisticsOf(const QJsonObject& event) {
  // The counters sit in a nested object, while spam_meter is a field of the event itself, as
  // StatusServer writes them; a missing number reads as 0.
  const QJsonObject c = event.value("counters").toObject();
  return {c.value("processed").toInt(), c.value("skipped").toInt(), c.value("spam").toInt(),
          c.value("non_spam").toInt(),  c.value("ignored").toInt(), event.value("spam_meter").toInt()};
}

Indicator IndicatorOf(const QString& state) {
  // Reverses the server's StateName: "idle" and "processing" map back, while "paused", a missing
  // state or an unknown word all show red.
  if (state == "idle") return Indicator::Green;
  if (state == "processing") return Indicator::Yellow;
  return Indicator::Red;
}

void ReplaceQueue(const QJsonArray& entries) {
  MessageQueue.clear();
  for (const QJsonValue& e : entries) MessageQueue.push_back(QueueEntryOf(e));
}

void ReplaceActivity(const QJsonArray& entries) {
  // The whole list is built first and handed over in one call.
  std::deque<ActivityEntry> list;
  for (const QJsonValue& e : entries) list.push_back(ActivityEntryOf(e));
  ReplaceRecentActivity(std::move(list));
}

}  // namespace

StatusFollower::StatusFollower() = default;
StatusFollower::~StatusFollower() {
  // Disconnecting first means the socket, destroyed after this body, cannot run the disconnected
  // lambda on a half-destroyed follower.
  if (socket_) socket_->disconnect(this);
}

bool StatusFollower::Attach(const std::string& path, int timeout_ms) {
  socket_ = std::make_unique<QLocalSocket>();
  // Read-only: the follower never writes to the server.
  socket_->connectToServer(QString::fromLocal8Bit(path.c_str()), QIODevice::ReadOnly);
  if (!socket_->waitForConnected(timeout_ms)) return false;
  QElapsedTimer clock;
  clock.start();
  // Reads until there is a whole first line, the time is up, or more than kMaxLineBytes have piled
  // up. Each wait gets only the time left: with 2000 ms given and 1500 spent, it waits 500 ms.
  while (!pending_.contains('\n') && clock.elapsed() < timeout_ms && pending_.size() <= kMaxLineBytes) {
    if (!socket_->waitForReadyRead(int(timeout_ms - clock.elapsed()))) break;
    pending_ += socket_->readAll();
  }
  const qsizetype nl = pending_.indexOf('\n');
  // No newline in time, or a line that grew too long, means no snapshot; no slot has been
  // connected yet.
  if (nl < 0) return false;
  const QJsonObject snapshot = QJsonDocument::fromJson(pending_.left(nl)).object();
  // Anything but a snapshot first fails the attach, including a line that is not JSON, which
  // yields an empty object.
  if (snapshot.value("event").toString() != "snapshot") return false;
  pending_.remove(0, nl + 1);
  Apply(snapshot);
  // Signals are connected only after the snapshot, so no event is applied before the lists it
  // changes have been filled.
  connect(socket_.get(), &QLocalSocket::readyRead, this, &StatusFollower::ReadLines);
  connect(socket_.get(), &QLocalSocket::disconnected, this, [this] {
    if (!lost_ && Lost) Lost();
    lost_ = true;
  });
  // Bytes that arrived along with the snapshot were already read, so no readyRead will come for
  // them; they are handled now.
  if (!pending_.isEmpty()) ReadLines();
  return true;
}

void StatusFollower::ReadLines() {
  pending_ += socket_->readAll();
  // A partial last line stays in pending_ until the next readyRead; once lost_ is set, no further
  // line is applied.
  for (qsizetype nl; !lost_ && (nl = pending_.indexOf('\n')) >= 0;) {
    const QJsonObject event = QJsonDocument::fromJson(pending_.left(nl)).object();
    pending_.remove(0, nl + 1);
    if (!Apply(event)) {
      // lost_ is set before abort, so the disconnected signal that abort may raise does not report
      // Lost again.
      lost_ = true;
      socket_->abort();
      if (Lost) Lost();
    }
  }
  // A remainder beyond kMaxLineBytes with no newline is not this protocol, so buffering stops
  // instead of growing.
  if (pending_.size() > kMaxLineBytes) {
    lost_ = true;
    socket_->abort();
    if (Lost) Lost();
  }
}

bool StatusFollower::Apply(const QJsonObject& e) {
  Display& d = CurrentDisplay();
  const QString kind = e.value("event").toString();
  // Turns the event's index into a position, where MessageQueue.size() means "not there". With
  // within true the index must be below the size; with false it may equal it. A missing index
  // reads as -1. Example: with 3 entries, index 3 gives 3, so a queue_status event is refused.
  const auto index = [&](bool within) -> std::size_t {
    const qint64 i = e.value("index").toInteger(-1);
    return i >= 0 && std::size_t(i) < MessageQueue.size() + (within ? 0 : 1) ? std::size_t(i) : MessageQueue.size();
  };
  // The snapshot replaces both lists before calling ListsReplaced, then sets every status control,
  // so the window starts from the server's whole state.
  if (kind == "snapshot") {
    ReplaceQueue(e.value("queue").toArray());
    ReplaceActivity(e.value("activity").toArray());
    if (ListsReplaced) ListsReplaced();
    d.ShowIndicator(IndicatorOf(e.value("state").toString()));
    d.ShowMonitorCaption(Str(e.value("monitor_caption")));
    d.ShowStatusLine(Str(e.value("status_line")));
    d.ShowLastResult(Str(e.value("last_result")));
    d.ShowStatistics(StatisticsOf(e));
  } else if (kind == "state") {
    d.ShowIndicator(IndicatorOf(e.value("state").toString()));
  } else if (kind == "monitor_caption") {
    d.ShowMonitorCaption(Str(e.value("text")));
  } else if (kind == "status_line") {
    d.ShowStatusLine(Str(e.value("text")));
  } else if (kind == "last_result") {
    d.ShowLastResult(Str(e.value("text")));
  } else if (kind == "statistics") {
    d.ShowStatistics(StatisticsOf(e));
  } else if (kind == "queue_appended") {
    MessageQueue.push_back(QueueEntryOf(e.value("entry")));
    d.QueueEntryAppended(MessageQueue);
  } else if (kind == "queue_status") {
    const std::size_t i = index(true);
    if (i == MessageQueue.size()) return false;
    MessageQueue[i].status = Str(e.value("status"));
    d.QueueEntryStatusChanged(MessageQueue, i);
  } else if (kind == "queue_removed") {
    const std::size_t i = index(true);
    if (i == MessageQueue.size()) return false;
    MessageQueue.erase(MessageQueue.begin() + std::ptrdiff_t(i));
    d.QueueEntryRemoved(MessageQueue, i);
  } else if (kind == "queue_cleared") {
    MessageQueue.clear();
    d.QueueCleared(MessageQueue);
  } else if (kind == "queue") {
    ReplaceQueue(e.value("entries").toArray());
    if (ListsReplaced) ListsReplaced();
  } else if (kind == "activity_added") {
    // A new entry goes through ShowActivity, the same path an entry made in this process takes.
    ShowActivity(ActivityEntryOf(e.value("entry")));
  } else if (kind == "activity_trimmed") {
    // A negative or missing size becomes 0.
    TrimRecentActivity(std::size_t(std::max<qint64>(0, e.value("size").toInteger())));
  } else if (kind == "activity_cleared") {
    ClearRecentActivity();
  } else if (kind == "activity") {
    ReplaceActivity(e.value("entries").toArray());
    if (ListsReplaced) ListsReplaced();
  }
  // Any other event is one of a later version, with nothing here to show it.
  return true;
}

}  // namespace trawlex
