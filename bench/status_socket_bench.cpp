// The cost of being watched: the real trawlex filtering a burst of messages (trivial
// classifier) while one client streams its status socket and a scraper reads /metrics
// once a second, against the same burst with nobody watching and no metrics served.
// The two sides alternate in pairs, A B B A, after a warm-up of each; every run gets
// the same messages. Prints the rate of each run and the ratio watched / unwatched
// per pair, with its median and spread. Target: ratio at least 0.95.
//
//   status_socket_bench [messages=1000] [blocks=2]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bench/real_trawlex.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::RealTrawlex;

namespace {

constexpr int kPort = 19731;

int ConnectUnix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

// One GET /metrics; the bytes of the answer.
std::size_t Scrape() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::size_t total = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const char request[] = "GET /metrics HTTP/1.1\r\nHost: bench\r\n\r\n";
    send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char buffer[16384];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) total += std::size_t(n);
  }
  close(fd);
  return total;
}

// The status socket of the trawlex in t (no XDG_RUNTIME_DIR: beside its record).
std::string SocketOf(const RealTrawlex& t) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(t.root + "state/trawlex/run", ec))
    if (e.path().extension() == ".sock") return e.path().string();
  return "";
}

struct Run {
  double rate = 0;            // messages a second
  std::size_t streamed = 0;   // bytes the client read
  int scrapes = 0;
};

Run Burst(const RealTrawlex& t, int count, bool watched) {
  fs::remove_all(t.spool);
  fs::remove(t.log);
  fs::create_directories(t.spool);
  t.Configure("SpamAction=3\n" + (watched ? "MetricsListen=127.0.0.1:" + std::to_string(kPort) + "\n" : std::string()));
  pid_t pid = t.Start();
  std::string socket_path;
  for (int i = 0; i < 200 && (socket_path = SocketOf(t)).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::atomic<bool> running{true};
  Run run;
  std::thread stream, scraper;
  if (watched) {
    int fd = ConnectUnix(socket_path);
    if (fd < 0) {
      std::fprintf(stderr, "no status socket at %s\n", socket_path.c_str());
      std::exit(1);
    }
    stream = std::thread([&, fd] {
      char buffer[65536];
      pollfd p{fd, POLLIN, 0};
      while (running)
        if (poll(&p, 1, 100) > 0) {
          ssize_t n = read(fd, buffer, sizeof buffer);
          if (n <= 0) break;
          run.streamed += std::size_t(n);
        }
      close(fd);
    });
    scraper = std::thread([&] {
      while (running) {
        if (Scrape() > 0) ++run.scrapes;
        for (int i = 0; i < 10 && running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::string tmp = t.root + "m.tmp";
    bench::WriteFile(tmp, "Subject: burst " + std::to_string(i) + "\n\nbody of the message\n");
    fs::rename(tmp, t.spool + "m" + std::to_string(i) + ".msg");
  }
  bench::LineCounter lines(t.log);
  while (lines.Count() < count && Clock::now() - start < std::chrono::minutes(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  run.rate = count / bench::SecondsSince(start);
  running = false;
  if (stream.joinable()) stream.join();
  if (scraper.joinable()) scraper.join();
  RealTrawlex::Stop(pid);
  if (lines.Count() != count) {
    std::fprintf(stderr, "%ld of %d messages were logged\n", lines.Count(), count);
    std::exit(1);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int blocks = argc > 2 ? std::atoi(argv[2]) : 2;
  RealTrawlex t("trawlex-status-bench");
  Burst(t, count / 4, true);  // warm-up of each side
  Burst(t, count / 4, false);
  std::printf("%-6s %-10s %14s %14s %8s\n", "pair", "side", "messages/s", "streamed KiB", "scrapes");
  std::vector<double> ratios;
  for (int b = 0; b < blocks; ++b) {
    // A B B A: two pairs per block, each side first once.
    double rate[2][2];
    for (int i = 0; i < 4; ++i) {
      const bool watched = i == 0 || i == 3;
      Run r = Burst(t, count, watched);
      rate[i / 2][watched ? 0 : 1] = r.rate;
      std::printf("%-6d %-10s %14.1f %14.1f %8d\n", 2 * b + i / 2 + 1, watched ? "watched" : "unwatched", r.rate,
                  r.streamed / 1024.0, r.scrapes);
    }
    for (auto& pair : rate) ratios.push_back(pair[0] / pair[1]);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("rate ratio watched/unwatched over %zu pairs of %d messages: median %.3f, min %.3f, max %.3f "
              "(target >= 0.95)\n",
              ratios.size(), count, bench::Median(ratios), ratios.front(), ratios.back());
  return 0;
}
