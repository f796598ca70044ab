// The real trawlex program answering about itself: its status socket (snapshot and
// stream, headless and as the service), trawlex --status with its exit statuses, and
// the Prometheus endpoint read by the Prometheus client library.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <memory>

#include "tests/host/notify_socket.h"
#include "tests/host/trawlex_program.h"

using namespace trawlex_program;

namespace {

// One client of a status socket, reading its lines as JSON.
class StatusClient {
 public:
  ~StatusClient() { Close(); }
  // Connects, trying while the socket is not there yet.
  bool Connect(const std::string& path, int seconds = 20) {
    return WaitFor(
        [&] {
          Close();
          fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_un a{};
          a.sun_family = AF_UNIX;
          std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
          return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        },
        seconds);
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // The next line as an object; an empty object at the end of the stream or after
  // seconds without one.
  QJsonObject Next(int seconds = 30) {
    std::string line;
    if (!NextLine(&line, seconds)) return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
  }
  bool NextLine(std::string* line, int seconds) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);;) {
      std::size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        *line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return true;
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char buffer[65536];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending_.append(buffer, std::size_t(n));
    }
  }
  // Reads events until one satisfies done; every event read is kept in seen.
  bool ReadUntil(const std::function<bool(const QJsonObject&)>& done, int seconds = 60) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < end;) {
      QJsonObject o = Next(5);
      if (o.isEmpty()) continue;
      seen.push_back(o);
      if (done(o)) return true;
    }
    return false;
  }
  std::vector<std::string> Events() const {
    std::vector<std::string> names;
    for (const QJsonObject& o : seen) names.push_back(o.value("event").toString().toStdString());
    return names;
  }
  int fd() const { return fd_; }
  std::vector<QJsonObject> seen;

 private:
  int fd_ = -1;
  std::string pending_;
};

int Counter(const QJsonObject& o, const char* name) { return o.value("counters").toObject().value(name).toInt(-1); }

// Position of name in names from index from on; names.size() when absent.
std::size_t IndexOf(const std::vector<std::string>& names, const std::string& name, std::size_t from = 0) {
  for (std::size_t i = from; i < names.size(); ++i)
    if (names[i] == name) return i;
  return names.size();
}

// Runs command through sh; its exit status, with its standard output in *out.
int Shell(const std::string& command, std::string* out = nullptr) {
  std::string text;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return -1;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  int status = pclose(f);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class TrawlexStatus : public TrawlexProgram {
 protected:
  void SetUp() override {
    TrawlexProgram::SetUp();
    run_dir = root / "run/";
    fs::create_directories(run_dir);
    chmod(run_dir.c_str(), 0700);
  }

  // A classifier that calls a message with SPAMWORD spam, one with FAILSCAN gets no
  // verdict (no output), any other one no spam.
  std::string SortingClassifier() {
    std::string exe = root / "classifier";
    WriteFile(exe,
              "#!/bin/sh\n"
              "t=$(mktemp)\ncat > \"$t\"\n"
              "if grep -q FAILSCAN \"$t\"; then rm -f \"$t\"; exit 3; fi\n"
              "if grep -q SPAMWORD \"$t\"; then printf 'X-Spam-Flag: YES\\nX-Spam-Status: Yes, score=9.0 required=5.0\\n';\n"
              "else printf 'X-Spam-Status: No, score=0.1 required=5.0\\n'; fi\n"
              "cat \"$t\"\nrm -f \"$t\"\n");
    chmod(exe.c_str(), 0755);
    return "[spamassassin]\nExePath=" + exe + "\nRetryFailedScans=0\n";
  }
  void Drop(const std::string& name, const std::string& body, const std::string& subject = "test") {
    std::string tmp = root / ("drop-" + name);
    WriteFile(tmp, "From: a@example.org\nTo: b@example.org\nSubject: " + subject + "\n\n" + body + "\n");
    fs::rename(tmp, spool + name);
  }
  std::vector<std::string> UserEnv() { return {"XDG_RUNTIME_DIR=" + run_dir}; }
  // The status socket the trawlex of prog serves for this user.
  std::string UserSocket() {
    std::string found;
    WaitFor(
        [&] {
          std::error_code ec;
          for (const auto& e : fs::directory_iterator(run_dir + "trawlex", ec))
            if (e.path().extension() == ".sock") found = e.path().string();
          return !found.empty();
        },
        20);
    return found;
  }
  // trawlex --status of prog with env; its exit status and output.
  int Status(const std::vector<std::string>& env, std::string* out) {
    std::string words = "env -u XDG_RUNTIME_DIR -u RUNTIME_DIRECTORY";
    for (const std::string& e : env) words += " " + Quote(e);
    return Shell(words + " " + Quote(prog + "trawlex") + " --status 2>&1", out);
  }
  std::string run_dir;
};

// The snapshot tells the state; then, once drop put a message in the spool, every
// change of its walk arrives in its order: queued, in work, its activity entry, its
// result, off the queue, counted.
void ExpectWalkOfOneMessage(StatusClient& client, const std::string& spool, const std::string& mode,
                            const std::function<void()>& drop) {
  QJsonObject snapshot = client.Next();
  ASSERT_EQ(snapshot.value("event").toString(), "snapshot");
  EXPECT_EQ(snapshot.value("mode").toString().toStdString(), mode);
  EXPECT_EQ(snapshot.value("state").toString(), "idle");
  EXPECT_TRUE(snapshot.value("monitor_active").toBool());
  EXPECT_EQ(snapshot.value("folder").toString().toStdString(), spool);
  EXPECT_EQ(snapshot.value("queue_length").toInt(-1), 0);
  EXPECT_EQ(Counter(snapshot, "processed"), 0);
  drop();

  ASSERT_TRUE(client.ReadUntil([](const QJsonObject& o) { return o.value("event") == "statistics"; }))
      << "no statistics event";
  const std::vector<std::string> events = client.Events();
  std::size_t appended = IndexOf(events, "queue_appended");
  std::size_t in_work = IndexOf(events, "queue_status", appended);
  std::size_t activity = IndexOf(events, "activity_added", in_work);
  std::size_t result = IndexOf(events, "last_result", activity);
  std::size_t removed = IndexOf(events, "queue_removed", result);
  ASSERT_LT(removed, events.size()) << ::testing::PrintToString(events);
  EXPECT_EQ(client.seen[appended].value("entry").toObject().value("path").toString().toStdString(),
            spool + "one.eml");
  EXPECT_EQ(client.seen[in_work].value("status").toString(), "Processing");
  QJsonObject entry = client.seen[activity].value("entry").toObject();
  EXPECT_TRUE(entry.value("spam").toBool());
  EXPECT_EQ(entry.value("subject").toString(), "hello");
  EXPECT_EQ(client.seen[result].value("text").toString(), "Message marked as spam.");
  EXPECT_EQ(Counter(client.seen.back(), "processed"), 1);
  EXPECT_EQ(Counter(client.seen.back(), "spam"), 1);
  EXPECT_EQ(client.seen.back().value("spam_meter").toInt(), 100);
}

TEST_F(TrawlexStatus, HeadlessSocketGivesSnapshotThenStreamAndIsThisUsersAlone) {
  WriteIni("MessageExtention=.eml\n" + TrivialClassifier());
  pid = Launch(prog, UserEnv());
  ASSERT_TRUE(MonitorStarted(20));
  std::string path = UserSocket();
  ASSERT_FALSE(path.empty());
  struct stat folder, sock;
  ASSERT_EQ(lstat((run_dir + "trawlex").c_str(), &folder), 0);
  ASSERT_EQ(lstat(path.c_str(), &sock), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_TRUE(S_ISSOCK(sock.st_mode));
  EXPECT_EQ(sock.st_mode & 077, 0u) << "others may connect";

  StatusClient client;
  ASSERT_TRUE(client.Connect(path));
  StatusClient late;  // a second client sees the state after the message
  ExpectWalkOfOneMessage(client, spool, "headless", [&] { Drop("one.eml", "body", "hello"); });

  ASSERT_TRUE(late.Connect(path));
  QJsonObject snapshot = late.Next();
  EXPECT_EQ(Counter(snapshot, "processed"), 1);
  EXPECT_EQ(snapshot.value("last_result").toString(), "Message marked as spam.");
  ASSERT_EQ(snapshot.value("activity").toArray().size(), 1);
  EXPECT_EQ(snapshot.value("activity").toArray()[0].toObject().value("message").toString().toStdString(),
            spool + "one.eml");

  std::string out;
  EXPECT_EQ(Status(UserEnv(), &out), 0) << out;
  EXPECT_NE(out.find("Folder:       " + spool + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Processed:    1 (spam 1"), std::string::npos) << out;
  EXPECT_NE(out.find("Last result:  Message marked as spam."), std::string::npos) << out;
  EXPECT_NE(out.find("Queue:        0"), std::string::npos) << out;
  EXPECT_NE(out.find("Message marked as spam.  " + spool + "one.eml"), std::string::npos) << out;

  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(Exists(path)) << "a clean end leaves no socket";
  EXPECT_EQ(Status(UserEnv(), &out), 3) << out;
}

// kill -9 leaves the socket file behind: --status says none runs, and the next start
// replaces it and serves again.
TEST_F(TrawlexStatus, StaleSocketOfAKilledTrawlexIsReplaced) {
  WriteIni("MessageExtention=.eml\n" + TrivialClassifier());
  pid = Launch(prog, UserEnv());
  std::string path = UserSocket();
  StatusClient client;
  ASSERT_TRUE(client.Connect(path));
  ASSERT_FALSE(client.Next().isEmpty());
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
  ASSERT_TRUE(Exists(path));
  std::string out;
  EXPECT_EQ(Status(UserEnv(), &out), 3) << out;

  pid = Launch(prog, UserEnv());
  StatusClient again;
  ASSERT_TRUE(again.Connect(path));
  QJsonObject snapshot = again.Next();
  EXPECT_EQ(snapshot.value("pid").toInteger(), pid);
  EXPECT_EQ(Status(UserEnv(), &out), 0) << out;
}

// Another user made the runtime folder first (or left a link there): trawlex does
// not serve into it, and filters all the same.
TEST_F(TrawlexStatus, RuntimeFolderNotOursIsRefused) {
  for (bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "a link" : "a folder of another user");
    fs::remove_all(run_dir + "trawlex");
    fs::create_directories(root / "elsewhere");
    if (as_link) {
      fs::create_directory_symlink(root / "elsewhere", run_dir + "trawlex");
    } else {
      fs::create_directories(run_dir + "trawlex");
      ASSERT_EQ(chown((run_dir + "trawlex").c_str(), 65534, 65534), 0);
    }
    WriteIni("MessageExtention=.eml\n" + TrivialClassifier());
    fs::remove(root / "trawlex.log");
    output = root / "refused";
    pid = Launch(prog, UserEnv());
    output.clear();
    ASSERT_TRUE(MonitorStarted(20));
    Drop("m.eml", "body");
    EXPECT_TRUE(WaitFor([&] { return LogHas(1); }, 30)) << "filtering stopped";
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    EXPECT_EQ(Stop(), 0);
    EXPECT_NE(ReadFile(root / "refused.err").find("No status socket"), std::string::npos);
    fs::remove(spool + "m.eml");
  }
}

// A client that connects and never reads is dropped once its backlog is full; the
// messages are all filtered meanwhile, and a client that reads gets every change.
TEST_F(TrawlexStatus, ClientThatStopsReadingIsDroppedWithoutStallingFiltering) {
  WriteIni("MessageExtention=.eml\n" + TrivialClassifier(), false);
  pid = Launch(prog, UserEnv());
  std::string path = UserSocket();
  StatusClient stalled, reader;
  ASSERT_TRUE(stalled.Connect(path));
  int small = 4096;  // the kernel's buffer as small as it goes
  setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(reader.Connect(path));
  ASSERT_FALSE(reader.Next().isEmpty());
  // Long subjects make long activity entries: the stream outgrows the backlog fast.
  const int messages = 120;
  const std::string subject(20000, 's');
  for (int i = 0; i < messages; ++i) Drop("m" + std::to_string(i) + ".eml", "body", subject);
  int removed = 0;
  EXPECT_TRUE(reader.ReadUntil(
      [&](const QJsonObject& o) { return o.value("event") == "statistics" && Counter(o, "processed") == messages; },
      120));
  for (const QJsonObject& o : reader.seen) removed += o.value("event") == "queue_removed";
  EXPECT_EQ(removed, messages);
  EXPECT_TRUE(WaitFor([&] { return LogHas(messages); }, 60));
  // The stalled client gets what was buffered for it, then the end of the stream.
  std::string line;
  bool ended = false;
  for (int lines = 0; lines < 100000; ++lines)
    if (!stalled.NextLine(&line, 10)) {
      ended = true;
      break;
    }
  EXPECT_TRUE(ended);
  char byte;
  EXPECT_EQ(recv(stalled.fd(), &byte, 1, MSG_DONTWAIT), 0) << "the stalled client was not dropped";
  EXPECT_EQ(Stop(), 0);
}

class TrawlexStatusService : public TrawlexStatus {
 protected:
  void SetUp() override {
    TrawlexStatus::SetUp();
    notify = std::make_unique<testing_support::NotifySocket>(root / "notify");
    ASSERT_TRUE(notify->bound());
    service_run = root / "service-run/";
    fs::create_directories(service_run);
    chmod(service_run.c_str(), 0750);  // as RuntimeDirectoryMode= makes it
    fs::create_directories(root / "service-state");
  }
  std::vector<std::string> ServiceEnv() {
    return {"NOTIFY_SOCKET=" + root / "notify", "INVOCATION_ID=6f1c2a0d9e8b4c7a", "TRAWLEX_UNIT_DIR=" + root / "units",
            "RUNTIME_DIRECTORY=" + service_run, "STATE_DIRECTORY=" + root / "service-state"};
  }
  std::unique_ptr<testing_support::NotifySocket> notify;
  std::string service_run;
};

TEST_F(TrawlexStatusService, ServiceSocketGivesSnapshotThenStream) {
  WriteIni("MessageExtention=.eml\n" + TrivialClassifier());
  pid = Launch(prog, ServiceEnv());
  ASSERT_TRUE(MonitorStarted(20));
  StatusClient client;
  ASSERT_TRUE(client.Connect(service_run + "status.sock"));
  ExpectWalkOfOneMessage(client, spool, "service", [&] { Drop("one.eml", "body", "hello"); });
  std::string out;
  EXPECT_EQ(Status({"RUNTIME_DIRECTORY=" + service_run}, &out), 0) << out;
  EXPECT_NE(out.find("Trawlex (service"), std::string::npos) << out;
  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(Exists(service_run + "status.sock"));
}

// Users made for one test and removed afterwards; the group trawlex made too when
// the machine has none.
class LocalUsers {
 public:
  LocalUsers() {
    made_group_ = getgrnam("trawlex") == nullptr;
    if (made_group_) Shell("groupadd --system trawlex");
  }
  ~LocalUsers() {
    for (const std::string& u : users_) Shell("userdel " + u + " 2>/dev/null");
    if (made_group_) Shell("groupdel trawlex 2>/dev/null");
  }
  // A new user, in the group trawlex when member.
  std::string Add(const std::string& stem, bool member) {
    std::string name = stem + std::to_string(getpid() % 100000);
    std::string groups = member ? " -G trawlex" : "";
    if (Shell("useradd -M -N -d /nonexistent -s /usr/sbin/nologin" + groups + " " + name + " 2>&1") != 0) return "";
    users_.push_back(name);
    return name;
  }

 private:
  bool made_group_ = false;
  std::vector<std::string> users_;
};

// The service's socket is root's and the group trawlex's: a member may ask (0), any
// other user may not (4); with none running, 3.
TEST_F(TrawlexStatusService, StatusExitsWith0WhenRunning3WhenNone4WhenNotAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make users";
  LocalUsers users;
  std::string member = users.Add("txmem", true), other = users.Add("txoth", false);
  ASSERT_FALSE(member.empty());
  ASSERT_FALSE(other.empty());
  // The other users may run the program copy, nothing more.
  chmod(root.path().c_str(), 0711);
  chmod(prog.c_str(), 0711);
  chmod(root.path().c_str(), 0711);
  auto status_as = [&](const std::string& user, std::string* out) {
    return Shell("runuser -u " + user + " -- env -i PATH=/usr/bin:/bin HOME=/nonexistent RUNTIME_DIRECTORY=" +
                     Quote(service_run) + " " + Quote(prog + "trawlex") + " --status 2>&1",
                 out);
  };
  // systemd makes the runtime folder at the start and removes it at the stop.
  fs::remove_all(service_run);
  std::string out;
  EXPECT_EQ(status_as(other, &out), 3) << out;

  fs::create_directories(service_run);
  chmod(service_run.c_str(), 0750);
  WriteIni("MessageExtention=.eml\n" + TrivialClassifier());
  pid = Launch(prog, ServiceEnv());
  StatusClient client;
  ASSERT_TRUE(client.Connect(service_run + "status.sock"));
  struct stat folder, sock;
  ASSERT_EQ(stat(service_run.c_str(), &folder), 0);
  ASSERT_EQ(stat((service_run + "status.sock").c_str(), &sock), 0);
  const gid_t group = getgrnam("trawlex")->gr_gid;
  EXPECT_EQ(folder.st_gid, group);
  EXPECT_EQ(folder.st_mode & 0777, 0750u);
  EXPECT_EQ(sock.st_gid, group);
  EXPECT_EQ(sock.st_mode & 0777, 0660u);

  EXPECT_EQ(status_as(member, &out), 0) << out;
  EXPECT_NE(out.find("Trawlex (service"), std::string::npos) << out;
  EXPECT_EQ(status_as(other, &out), 4) << out;
  EXPECT_NE(out.find("may not ask"), std::string::npos) << out;
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(status_as(member, &out), 3) << out;
  fs::remove_all(service_run);
  EXPECT_EQ(status_as(other, &out), 3) << out;
}

// The metrics as the Prometheus client library reads them.
class TrawlexMetrics : public TrawlexStatus {
 protected:
  std::map<std::string, double> Scrape() {
    std::string out;
    std::map<std::string, double> samples;
    int status = Shell("/usr/bin/python3 " + Quote(std::string(TEST_SOURCE_DIR) + "/host/metrics_scrape.py") +
                           " http://127.0.0.1:" + std::to_string(port) + "/metrics",
                       &out);
    EXPECT_EQ(status, 0) << out;
    std::istringstream lines(out);
    for (std::string name, value; lines >> name >> value;) samples[name] = std::stod(value);
    return samples;
  }
  int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
  }
  void StartWithMetrics() {
    WriteIni("MessageExtention=.eml\nMetricsListen=127.0.0.1:" + std::to_string(port) + "\n" + SortingClassifier(),
             false);
    pid = Launch(prog, UserEnv());
    ASSERT_FALSE(UserSocket().empty());
  }
  // Drops spam, clean and failing messages and waits until all are logged.
  void Filter(int spam, int clean, int failing, const std::string& prefix) {
    std::size_t before = LogLines().size();
    for (int i = 0; i < spam; ++i) Drop(prefix + "s" + std::to_string(i) + ".eml", "SPAMWORD");
    for (int i = 0; i < clean; ++i) Drop(prefix + "c" + std::to_string(i) + ".eml", "hello");
    for (int i = 0; i < failing; ++i) Drop(prefix + "f" + std::to_string(i) + ".eml", "FAILSCAN");
    ASSERT_TRUE(WaitFor([&] { return LogLines().size() >= before + std::size_t(spam + clean + failing); }, 120));
  }
  int port = FreePort();
};

TEST_F(TrawlexMetrics, PrometheusClientReadsCountersThatAgreeWithWhatWasFilteredAcrossRestarts) {
  StartWithMetrics();
  std::map<std::string, double> m;
  ASSERT_TRUE(WaitFor([&] { return !(m = Scrape()).empty(); }, 20));
  EXPECT_EQ(m["trawlex_up"], 1);
  EXPECT_EQ(m["trawlex_messages_total{verdict=spam}"], 0);
  EXPECT_EQ(m.count("trawlex_build_info{version=" + std::string(TRAWLEX_VERSION) + "}"), 1u);

  Filter(3, 2, 1, "a");
  m = Scrape();
  EXPECT_EQ(m["trawlex_messages_total{verdict=spam}"], 3);
  EXPECT_EQ(m["trawlex_messages_total{verdict=nonspam}"], 2);
  EXPECT_EQ(m["trawlex_messages_skipped_total"], 1);
  EXPECT_EQ(m["trawlex_scan_failures_total"], 1);
  EXPECT_EQ(m["trawlex_scan_duration_seconds_count"], 6);
  EXPECT_EQ(m["trawlex_scan_duration_seconds_bucket{le=+Inf}"], 6);
  EXPECT_GT(m["trawlex_scan_duration_seconds_sum"], 0);
  EXPECT_EQ(m["trawlex_queue_length"], 0);
  EXPECT_EQ(m["trawlex_retries_pending"], 0);

  EXPECT_EQ(Stop(), 0);
  // A skipped message would be scanned again at the start.
  fs::remove(spool + "af0.eml");
  StartWithMetrics();
  ASSERT_TRUE(WaitFor([&] { return !(m = Scrape()).empty(); }, 20));
  EXPECT_EQ(m["trawlex_messages_total{verdict=spam}"], 3) << "the counters did not survive the restart";
  EXPECT_EQ(m["trawlex_scan_duration_seconds_count"], 6);
  Filter(1, 1, 0, "b");
  m = Scrape();
  EXPECT_EQ(m["trawlex_messages_total{verdict=spam}"], 4);
  EXPECT_EQ(m["trawlex_messages_total{verdict=nonspam}"], 3);
  EXPECT_EQ(m["trawlex_scan_duration_seconds_count"], 8);
  EXPECT_EQ(Stop(), 0);
}

// A record written before the counters existed: it is read as it is (a message it
// lists as filtered is not scanned again), gets the counters table, and counts on.
TEST_F(TrawlexMetrics, RecordOfAnOlderVersionIsReadAndCountsFromZero) {
  Drop("old.eml", "SPAMWORD");  // filtered by the older version, before this start
  const std::string db = root / "old.db";
  WriteFile(root / "old_record.py",
            "import os, sqlite3, sys\n"
            "c = sqlite3.connect(sys.argv[1])\n"
            "c.executescript(\"CREATE TABLE filtered(device INTEGER NOT NULL, inode INTEGER NOT NULL,"
            " size INTEGER NOT NULL, modified_ns INTEGER NOT NULL, checksum INTEGER, path TEXT NOT NULL,"
            " result TEXT NOT NULL, at_ms INTEGER NOT NULL, PRIMARY KEY(device, inode)) WITHOUT ROWID;"
            " CREATE TABLE retries(device INTEGER NOT NULL, inode INTEGER NOT NULL, path TEXT NOT NULL,"
            " attempts INTEGER NOT NULL, first_ms INTEGER NOT NULL, next_ms INTEGER NOT NULL,"
            " last_result TEXT NOT NULL, PRIMARY KEY(device, inode)) WITHOUT ROWID;\")\n"
            "s = os.stat(sys.argv[2])\n"
            "c.execute(\"INSERT INTO filtered VALUES(?,?,?,?,NULL,?,?,0)\", (s.st_dev, s.st_ino, s.st_size,"
            " s.st_mtime_ns, sys.argv[2], \"Message marked as spam.\"))\n"
            "c.commit()\n");
  WriteFile(root / "tables.py",
            "import sqlite3, sys\n"
            "c = sqlite3.connect(sys.argv[1])\n"
            "print(sorted(r[0] for r in c.execute(\"SELECT name FROM sqlite_master WHERE type='table'\")))\n");
  ASSERT_EQ(Shell("/usr/bin/python3 " + Quote(root / "old_record.py") + " " + Quote(db) + " " +
                  Quote(spool + "old.eml")),
            0);
  WriteIni("MessageExtention=.eml\nStateFile=" + db + "\nMetricsListen=127.0.0.1:" + std::to_string(port) + "\n" +
               SortingClassifier(),
           false);
  pid = Launch(prog, UserEnv());
  std::map<std::string, double> m;
  ASSERT_TRUE(WaitFor([&] { return !(m = Scrape()).empty(); }, 20));
  EXPECT_EQ(m["trawlex_messages_total{verdict=spam}"], 0);
  Filter(1, 0, 0, "new");
  m = Scrape();
  EXPECT_EQ(m["trawlex_messages_total{verdict=spam}"], 1);
  EXPECT_EQ(LogLines().size(), 1u) << "the message the old record lists was scanned again";
  EXPECT_EQ(Stop(), 0);
  std::string tables;
  Shell("/usr/bin/python3 " + Quote(root / "tables.py") + " " + Quote(db), &tables);
  EXPECT_EQ(tables, "['counters', 'filtered', 'retries']\n");
}

// Sends request on a fresh connection; the status line of the answer (empty when the
// connection closed without one).
std::string Ask(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "";
  }
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, std::size_t(n));
  }
  close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

TEST_F(TrawlexMetrics, BadRequestsGetTheirAnswerAndAStormLeavesFilteringUnharmed) {
  StartWithMetrics();
  ASSERT_TRUE(WaitFor([&] { return Ask(port, "GET /metrics HTTP/1.1\r\n\r\n") == "HTTP/1.1 200 OK"; }, 20));
  const struct {
    std::string request, answer;
  } cases[] = {
      {"GET /metrics HTTP/1.0\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /metrics?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405 Method Not Allowed"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"GET /metrics/../etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"garbage\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /metrics HTTP/1.1\r\nX: " + std::string(8000, 'x') + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ask(port, c.request), c.answer) << c.request.substr(0, 40);

  // The storm: connections that never send hold their places until the time limit,
  // others send junk, all while messages arrive.
  std::atomic<bool> storming{true};
  std::vector<int> idle;
  for (int i = 0; i < 50; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    idle.push_back(fd);
  }
  std::vector<std::thread> junk;
  for (int t = 0; t < 4; ++t)
    junk.emplace_back([&] {
      while (storming) Ask(port, std::string(100000, 'j'));
    });
  Filter(5, 5, 0, "storm");
  storming = false;
  for (std::thread& t : junk) t.join();
  for (int fd : idle) close(fd);
  std::map<std::string, double> m;
  ASSERT_TRUE(WaitFor([&] { return !(m = Scrape()).empty(); }, 30)) << "the endpoint did not recover";
  EXPECT_EQ(m["trawlex_messages_total{verdict=spam}"], 5);
  EXPECT_EQ(m["trawlex_messages_total{verdict=nonspam}"], 5);
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
