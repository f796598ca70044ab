/*
 * Implements trawlex --status. QueryStatus tries the user's status sockets for this program
 * folder, then the service's socket. It reads the snapshot line from the first live one and prints
 * it through StatusReport. A socket that refuses this user is remembered, so the exit status can
 * tell "cannot ask" apart from "not running".
 */
#include "host/status_query.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/settings.h"
#include "host/status_server.h"
#include "platform/runtime_folder.h"

namespace trawlex {
namespace {

// How long a live socket gets to send its snapshot line, how large that line may be, and how many
// activity entries are printed.
constexpr int kAnswerMs = 5000;
constexpr std::size_t kMaxSnapshotBytes = 64 << 20;
constexpr std::size_t kActivityShown = 5;

std::string Str(const QJsonValue& v) { return v.toString().toStdString(); }

}  // namespace

std::string StatusReport(const std::string& line, std::size_t activity_lines) {
  QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
  // Any other first line, or one that is not JSON, gives empty text, which QueryStatus treats as
  // no answer.
  if (o.value("event").toString() != "snapshot") return "";
  const QJsonObject c = o.value("counters").toObject();
  // A missing counter prints as 0.
  auto n = [&](const char* key) { return std::to_string(c.value(key).toInteger()); };
  std::string text = "Trawlex (" + Str(o.value("mode")) + ", process " + std::to_string(o.value("pid").toInteger()) +
                     ") of " + Str(o.value("program_dir")) + "trawlex.ini\n";
  text += "State:        " + Str(o.value("state")) +
          (o.value("monitor_active").toBool() ? ", monitor active" : ", monitor paused") + "\n";
  text += "Folder:       " + Str(o.value("folder")) + "\n";
  text += "Processed:    " + n("processed") + " (spam " + n("spam") + ", non spam " + n("non_spam") + ", skipped " +
          n("skipped") + ", ignored " + n("ignored") + "); spam meter " +
          std::to_string(o.value("spam_meter").toInteger()) + "%\n";
  std::string last = Str(o.value("last_result"));
  text += "Last result:  " + (last.empty() ? std::string("(none yet)") : last) + "\n";
  text += "Queue:        " + std::to_string(o.value("queue_length").toInteger()) + " message(s)\n";
  const QJsonArray activity = o.value("activity").toArray();
  // The heading counts every entry sent, while at most activity_lines are listed: with 12 entries
  // and 5 lines, it shows "(12)" and the first five.
  text += "Recent activity (" + std::to_string(activity.size()) + "):\n";
  for (qsizetype i = 0; i < activity.size() && std::size_t(i) < activity_lines; ++i) {
    const QJsonObject e = activity[i].toObject();
    text += "  " + Str(e.value("date")) + "  " + Str(e.value("action")) + "  " + Str(e.value("message")) + "\n";
  }
  // A name in the spool may hold any byte: nothing reaches the terminal as a control.
  for (char& ch : text)
    if ((unsigned char)ch < 0x20 && ch != '\n') ch = '?';
  return text;
}

int QueryStatus() {
  // The user's own trawlex for this folder is asked before the service.
  std::vector<std::string> places = UserStatusSockets(ProgramDir);
  places.push_back(ServiceStatusSocket(false));
  std::string denied;
  for (const std::string& path : places) {
    int fd = -1, err = 0;
    platform::SocketState state = platform::ConnectSocket(path, &fd, &err);
    if (state == platform::SocketState::kDenied) {
      // Only the first refusal is kept for the message; the loop goes on in case a later socket
      // answers.
      if (denied.empty()) denied = path + ": " + std::strerror(err);
      continue;
    }
    // Missing, stale or otherwise unusable sockets are skipped without a message.
    if (state != platform::SocketState::kLive) continue;
    std::string pending, line;
    bool answered = platform::ReadLine(fd, &pending, &line, kAnswerMs, kMaxSnapshotBytes);
    close(fd);
    // The first live socket decides: if it gives no snapshot, the later places are not tried.
    std::string report = answered ? StatusReport(line, kActivityShown) : "";
    if (report.empty()) {
      std::fprintf(stderr, "trawlex runs (%s) but did not answer with its status\n", path.c_str());
      return kStatusCannotAsk;
    }
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    return kStatusRunning;
  }
  // Nothing answered, but a socket refused this user, so the result is "cannot ask" rather than
  // "not running".
  if (!denied.empty()) {
    std::fprintf(stderr,
                 "trawlex runs but this user may not ask it (%s). The service answers root and the members "
                 "of the group %s.\n",
                 denied.c_str(), kStatusGroup);
    return kStatusCannotAsk;
  }
  std::printf("No trawlex runs for %strawlex.ini, and no Trawlex service.\n", ProgramDir.c_str());
  std::fflush(stdout);
  return kStatusNotRunning;
}

}  // namespace trawlex
