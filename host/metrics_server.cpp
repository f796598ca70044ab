/*
 * Serves Prometheus metrics over a small HTTP/1.x server built on Qt sockets. MetricsText turns a
 * copy of the recorded work counters, the monitor state, the pending retries and the queue length
 * into the text exposition format. MetricsServer::Listen binds a QTcpServer to a parsed host:port.
 * Accept limits how many connections are open at once and gives each one a deadline. Answer
 * collects a socket's bytes in its "request" property until the headers end, then writes one reply
 * and closes the connection. The open_ counter goes up in Accept and comes down when a socket is
 * destroyed, whichever path destroys it.
 */
#include "host/metrics_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

#include "engine/queue.h"
#include "engine/record.h"
#include "engine/settings.h"
#include "engine/settings_check.h"
#include "engine/work_counters.h"
#include "host/options.h"

namespace trawlex {
namespace {

// %.15g gives at most 15 significant digits with no trailing zeros, so 0.5 prints as "0.5" and
// 10.0 as "10"; 32 bytes is enough for any such text.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// Writes the HELP and TYPE lines, which must come before a family's samples.
void Family(std::string* out, const char* name, const char* type, const char* help) {
  *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// name may carry a label set, as in trawlex_messages_total{verdict="spam"}.
void Sample(std::string* out, const std::string& name, int64_t value) {
  *out += name + " " + std::to_string(value) + "\n";
}

// An HTTP answer that closes the connection; the metrics in the exposition format's
// content type, anything else as plain text.
std::string Response(const char* status, const std::string& body, bool metrics = false, const char* extra = "") {
  // Content-Length counts the body's bytes. extra must end with its own CRLF, as "Allow: GET\r\n"
  // does.
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " +
         (metrics ? "text/plain; version=0.0.4; charset=utf-8" : "text/plain; charset=utf-8") +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

}  // namespace

std::string MetricsText() {
  // One copy of the counters feeds every counter sample below, so all of them come from the same
  // moment.
  const WorkCounters w = RecordedWorkCounters();
  std::string out;
  Family(&out, "trawlex_up", "gauge", "1 while trawlex runs.");
  Sample(&out, "trawlex_up", 1);
  Family(&out, "trawlex_build_info", "gauge", "The version of trawlex, as a label.");
  Sample(&out, std::string("trawlex_build_info{version=\"") + ProgramVersion() + "\"}", 1);
  Family(&out, "trawlex_monitor_active", "gauge", "1 while the spool folder is watched, 0 while the monitor is paused.");
  Sample(&out, "trawlex_monitor_active", MonitorActive() ? 1 : 0);
  Family(&out, "trawlex_messages_total", "counter", "Messages the classifier gave a verdict on, by verdict.");
  Sample(&out, "trawlex_messages_total{verdict=\"spam\"}", w.spam);
  Sample(&out, "trawlex_messages_total{verdict=\"nonspam\"}", w.non_spam);
  Family(&out, "trawlex_messages_skipped_total", "counter",
         "Messages left unchanged without a verdict (failed scans given up, files that are no message).");
  Sample(&out, "trawlex_messages_skipped_total", w.skipped);
  Family(&out, "trawlex_messages_ignored_total", "counter", "Messages not scanned for their size.");
  Sample(&out, "trawlex_messages_ignored_total", w.ignored);
  Family(&out, "trawlex_scan_failures_total", "counter",
         "Scans that gave no verdict, each attempt counted (retried or not).");
  Sample(&out, "trawlex_scan_failures_total", w.scan_failures);
  Family(&out, "trawlex_retries_pending", "gauge", "Messages waiting to be scanned again after a failed scan.");
  Sample(&out, "trawlex_retries_pending", RetriesPending());
  Family(&out, "trawlex_queue_length", "gauge", "Entries in the queue of message files.");
  Sample(&out, "trawlex_queue_length", int64_t(MessageQueue.size()));
  Family(&out, "trawlex_scan_duration_seconds", "histogram", "Time the classifier took per scan.");
  // Prometheus buckets are cumulative, so each bucket's count is added to a running sum. For
  // example, per-bucket counts {3, 1, 0, 2} with three bounds give 3, 4 and 4 for the bounds and 6
  // for +Inf.
  int64_t cumulative = 0;
  for (std::size_t i = 0; i < w.scan_buckets.size(); ++i) {
    cumulative += w.scan_buckets[i];
    // An entry past the end of kScanSecondsBuckets is labelled +Inf.
    std::string le = i < std::size(kScanSecondsBuckets) ? Number(kScanSecondsBuckets[i]) : "+Inf";
    Sample(&out, "trawlex_scan_duration_seconds_bucket{le=\"" + le + "\"}", cumulative);
  }
  // The sum is in seconds: 2500000 microseconds gives 2.5.
  out += "trawlex_scan_duration_seconds_sum " + Number(double(w.scan_micros) / 1e6) + "\n";
  Sample(&out, "trawlex_scan_duration_seconds_count", w.scans);
  return out;
}

MetricsServer::MetricsServer() = default;
MetricsServer::~MetricsServer() = default;

// Also 0 after a failed Listen, because server_ is reset there.
int MetricsServer::Port() const { return server_ ? server_->serverPort() : 0; }

std::string MetricsServer::Listen(const std::string& address) {
  // Nothing changes when the address is the same and a server runs, or when it is the same empty
  // address. The same non-empty address after a failure is tried again, because server_ is then
  // null.
  if (address == address_ && (server_ || address.empty())) return "";
  // The old server is dropped before the new address is checked, so a bad address leaves nothing
  // serving, and address_ keeps the bad text.
  server_.reset();
  address_ = address;
  if (address.empty()) return "";
  std::string host;
  int port = 0;
  if (!ParseListenAddress(address, &host, &port))
    return "MetricsListen=" + address + " is not host:port (for example 127.0.0.1:9325)";
  QHostAddress bind;
  // "localhost" is the only name accepted; any other host must be a literal IPv4 or IPv6 address.
  if (host == "localhost")
    bind = QHostAddress::LocalHost;
  else if (!bind.setAddress(QString::fromStdString(host)))
    return "MetricsListen=" + address + ": the host must be an IP address or localhost";
  server_ = std::make_unique<QTcpServer>();
  // This limits only Qt's backlog of pending connections; Accept enforces the limit on open
  // connections.
  server_->setMaxPendingConnections(kMaxMetricsConnections);
  if (!server_->listen(bind, quint16(port))) {
    std::string why = server_->errorString().toStdString();
    // Resetting makes Port report 0 and lets the next Listen with the same address try again.
    server_.reset();
    return "cannot serve metrics on " + address + ": " + why;
  }
  // Connected only after a successful listen, so Accept always finds server_ set.
  connect(server_.get(), &QTcpServer::newConnection, this, &MetricsServer::Accept);
  return "";
}

void MetricsServer::Accept() {
  // One newConnection signal may stand for several clients, so the loop takes all of them.
  while (QTcpSocket* client = server_->nextPendingConnection()) {
    // Beyond the limit a client is dropped at once and gets no answer.
    if (open_ >= kMaxMetricsConnections) {
      client->abort();
      client->deleteLater();
      continue;
    }
    ++open_;
    // Qt reads no more than a request may hold ahead of us.
    client->setReadBufferSize(kMaxRequestBytes + 1);
    // Whatever happens, the connection is gone after the time limit.
    auto* deadline = new QTimer(client);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, client, [client] {
      client->abort();
      client->deleteLater();
    });
    deadline->start(kRequestTimeMs);
    // Each of the three ways a socket ends (timeout, disconnect, being over the limit) deletes it.
    // Only sockets that got this far are counted, so the decrement matches the increment.
    connect(client, &QObject::destroyed, this, [this] { --open_; });
    connect(client, &QTcpSocket::readyRead, this, [this, client] { Answer(client); });
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    // Bytes that were already buffered before readyRead was connected are answered now instead of
    // waiting for more data.
    if (client->bytesAvailable() > 0) Answer(client);
  }
}

void MetricsServer::Answer(QTcpSocket* client) {
  // Any later bytes are thrown away so that the read buffer cannot fill while the reply drains.
  if (client->property("answered").toBool()) {
    client->read(client->bytesAvailable());  // nothing more is read after the answer
    return;
  }
  // A partial request survives between readyRead calls in a dynamic property on the socket.
  QByteArray request = client->property("request").toByteArray();
  // The total never goes past kMaxRequestBytes + 1. For example, with 4000 bytes stored, at most
  // 97 more are read.
  request += client->read(kMaxRequestBytes + 1 - request.size());
  std::string reply;
  qsizetype end = request.indexOf("\r\n\r\n");
  // A bare LF LF is accepted as the end of the headers as well as CRLF CRLF.
  if (end < 0) end = request.indexOf("\n\n");
  // An unfinished request within the limit waits for more data; the deadline timer ends it if it
  // never completes.
  if (end < 0 && request.size() <= kMaxRequestBytes) {
    client->setProperty("request", request);
    return;
  }
  if (end < 0) {
    reply = Response("431 Request Header Fields Too Large", "request too large\n");
  } else {
    // The end of the headers was found, so the request contains a '\n'. trimmed() removes the
    // '\r', and splitting on single spaces turns "GET /metrics HTTP/1.1" into three words. A
    // doubled space gives an empty word and a 400.
    QList<QByteArray> words = request.left(request.indexOf('\n')).trimmed().split(' ');
    if (words.size() != 3 || !words[2].startsWith("HTTP/1.")) {
      reply = Response("400 Bad Request", "bad request\n");
    } else {
      // The query string is ignored: "/metrics?x=1" is served as "/metrics".
      const qsizetype query = words[1].indexOf('?');
      const QByteArray path = query < 0 ? words[1] : words[1].left(query);
      // The path is tested before the method, so POST to another path gets 404 rather than 405.
      if (path != "/metrics")
        reply = Response("404 Not Found", "only /metrics is served here\n");
      else if (words[0] != "GET")
        reply = Response("405 Method Not Allowed", "only GET\n", false, "Allow: GET\r\n");
      else
        reply = Response("200 OK", MetricsText(), true);
    }
  }
  // The socket is marked before writing, so any readyRead from now on only drains.
  client->setProperty("answered", true);
  client->write(reply.data(), qint64(reply.size()));
  client->disconnectFromHost();  // after what is written has gone out
}

}  // namespace trawlex
