// The Prometheus endpoint: GET /metrics on MetricsListen, in the text exposition
// format. Small and bounded: a few connections at once, a short request within a
// time limit, one path; anything else gets 400, 404 or 405 and the connection closes.
#pragma once

#include <QObject>

#include <memory>
#include <string>

class QTcpServer;
class QTcpSocket;

namespace trawlex {

inline constexpr int kMaxMetricsConnections = 4;
inline constexpr int kMaxRequestBytes = 4096;
inline constexpr int kRequestTimeMs = 5000;

// The /metrics text for the current state of the engine and the record.
std::string MetricsText();

class MetricsServer : public QObject {
 public:
  MetricsServer();
  ~MetricsServer() override;
  // Serves at address (MetricsListen: host:port), or stops serving when it is empty.
  // The same address again keeps the server as it is. Returns empty text or why it
  // does not serve.
  std::string Listen(const std::string& address);
  // The port listened on, 0 when none.
  int Port() const;

 private:
  void Accept();
  void Answer(QTcpSocket* client);
  std::unique_ptr<QTcpServer> server_;
  std::string address_;
  int open_ = 0;  // connections being served
};

}  // namespace trawlex
