// Several scans at once against one, and against xargs -P doing the same work, on
// the real trawlex:
// - a latency-bound classifier (it sleeps 0.2 s a message, as a spamd on another
//   host makes trawlex wait), 40 messages: ScanWorkers 8 against 1 (target at least
//   6 times faster) and against `xargs -P8` (target at least 0.9 of its rate);
// - a real spamd with 2 children, 50 real messages (Debian's spam and non-spam
//   samples, each made unique) through trawlex-spamc: ScanWorkers 2 against 1
//   (target at least 1.7) and against an `xargs -P2` spamc loop (target at least 0.95).
// Every side takes the same messages in rounds, the order of the sides turned round
// from one round to the next (ABC, CBA, ...), after a warm-up round of each. A round
// of trawlex runs from the moment the messages are moved into its spool to its last
// log line (CycleInterval=50, so the tick adds little); xargs does the same file work
// per message: a copy in a private folder, the classifier on it through sh, the
// header block read, the marked copy written beside the message and renamed over it.
//
//   workers_bench [rounds=4] [latency|spamd|both=both]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/real_trawlex.h"
#include "tests/support/spamd_server.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::RealTrawlex;

namespace {

// The messages of one round, written afresh into staging.
void Stage(const std::string& staging, const std::vector<std::string>& contents) {
  fs::remove_all(staging);
  fs::create_directories(staging);
  for (std::size_t i = 0; i < contents.size(); ++i)
    bench::WriteFile(staging + "m" + std::to_string(i) + ".msg", contents[i]);
}

// One round of trawlex, already running on its spool: the staged messages are moved
// in; seconds until the log has all of them.
double TrawlexRound(const RealTrawlex& t, const std::string& staging, std::size_t count) {
  fs::remove(t.log);
  bench::LineCounter lines(t.log);
  auto start = Clock::now();
  for (const auto& e : fs::directory_iterator(staging)) fs::rename(e.path(), t.spool + e.path().filename().string());
  while (lines.Count() < long(count)) {
    if (Clock::now() - start > std::chrono::minutes(10)) {
      std::fprintf(stderr, "trawlex logged %ld of %zu messages\n", lines.Count(), count);
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  double seconds = bench::SecondsSince(start);
  for (const auto& e : fs::directory_iterator(t.spool))
    if (e.path().extension() == ".msg") fs::remove(e.path());
  return seconds;
}

// One round of xargs -P<jobs> on the staged messages with the same file work; seconds.
double XargsRound(const std::string& staging, const std::string& classifier, int jobs) {
  const std::string work =
      "d=$(mktemp -d) && cp \"$1\" \"$d/message.tmp\" && "
      "/bin/sh -c \"$0 < '$d/message.tmp' > '$d/sa.tmp'\"; "
      "sed '/^$/q' \"$d/sa.tmp\" > /dev/null && cp \"$d/sa.tmp\" \"$1.sa\" && mv \"$1.sa\" \"$1\"; rm -rf \"$d\"";
  const std::string line = "cd '" + staging + "' && ls | xargs -P" + std::to_string(jobs) + " -n1 sh -c '" +
                           [&] {
                             std::string quoted;
                             for (char c : work) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
                             return quoted;
                           }() +
                           "' '" + classifier + "'";
  auto start = Clock::now();
  if (std::system(line.c_str()) != 0) std::exit(1);
  return bench::SecondsSince(start);
}

struct Side {
  const char* name;
  std::function<double()> round;  // stages its messages and runs one round
  std::vector<double> seconds = {};
};

// Warm-up round of each side, then rounds with the order turned round each time.
void RunRounds(std::vector<Side>& sides, int rounds) {
  for (Side& s : sides) s.round();
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < sides.size(); ++k) {
      Side& s = sides[r % 2 == 0 ? k : sides.size() - 1 - k];
      s.seconds.push_back(s.round());
      std::printf("  round %d %-28s %8.3f s\n", r + 1, s.name, s.seconds.back());
      std::fflush(stdout);
    }
  }
}

// trawlex with workers scans, on the spool, started and stopped around the rounds.
struct Running {
  Running(RealTrawlex& t, const std::string& exe_path, const std::string& spamassassin) : t(t) {
    t.Configure("SpamAction=1\nCycleInterval=50\n", spamassassin, exe_path);
    pid = t.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  ~Running() { RealTrawlex::Stop(pid); }
  RealTrawlex& t;
  pid_t pid;
};

void Latency(int rounds) {
  RealTrawlex t("trawlex-workers-latency");
  const std::string classifier = t.root + "slow-classifier";
  bench::WriteFile(classifier,
                   "#!/bin/sh\nsleep 0.2\nprintf 'X-Spam-Flag: YES\\nX-Spam-Status: Yes, score=5.0 required=5.0\\n'\n"
                   "exec cat\n");
  fs::permissions(classifier, fs::perms::owner_all);
  std::vector<std::string> contents;
  for (int i = 0; i < 40; ++i)
    contents.push_back("Subject: latency " + std::to_string(i) + "\n\n" + std::string(4000, 'x') + "\n");
  const std::string staging = t.root + "staging/";
  std::vector<Side> sides;
  for (int workers : {1, 8}) {
    sides.push_back({workers == 1 ? "trawlex, ScanWorkers=1" : "trawlex, ScanWorkers=8", [&, workers] {
                       Running run(t, classifier, "ScanWorkers=" + std::to_string(workers) + "\n");
                       Stage(staging, contents);
                       return TrawlexRound(t, staging, contents.size());
                     }});
  }
  sides.push_back({"xargs -P8", [&] {
                     Stage(staging, contents);
                     return XargsRound(staging, classifier, 8);
                   }});
  std::printf("latency-bound classifier (0.2 s a message), 40 messages, %d rounds\n", rounds);
  RunRounds(sides, rounds);
  bench::PrintRatio("speed-up, ScanWorkers 8 against 1", bench::PairedRatio(sides[0].seconds, sides[1].seconds),
                    "target >= 6");
  bench::PrintRatio("rate, ScanWorkers 8 / xargs -P8", bench::PairedRatio(sides[2].seconds, sides[1].seconds),
                    "target >= 0.9");
}

void Spamd(int rounds) {
  RealTrawlex t("trawlex-workers-spamd");
  testing_support::SpamdServer spamd(t.root + "spamd.log");
  if (!spamd.Start()) {
    std::fprintf(stderr, "spamd did not start:\n%s\n", spamd.Log().c_str());
    std::exit(1);
  }
  const std::string options = "-d 127.0.0.1 -p " + std::to_string(spamd.port());
  // The bare side's classifier: spamc as trawlex-spamc runs it.
  const std::string spamc = t.root + "spamc-classifier";
  bench::WriteFile(spamc, "#!/bin/sh\nexec spamc -x " + options + "\n");
  fs::permissions(spamc, fs::perms::owner_all);
  const std::string examples = "/usr/share/doc/spamassassin/examples/";
  const std::string samples[] = {bench::ReadFile(examples + "sample-spam.txt"),
                                 bench::ReadFile(examples + "sample-nonspam.txt")};
  int serial = 0;  // every message of every round is unique
  auto fresh = [&] {
    std::vector<std::string> contents;
    for (int i = 0; i < 50; ++i, ++serial)
      contents.push_back("X-Bench-Id: " + std::to_string(serial) + "\n" + samples[i % 2] + "\nline " +
                         std::to_string(serial) + " of the benchmark\n");
    return contents;
  };
  // The sides of one round take the same messages: a round's set is made by the
  // first side that runs in it.
  std::vector<std::string> contents;
  int used = 0;
  auto round_contents = [&] {
    if (used++ % 3 == 0) contents = fresh();
    return contents;
  };
  const std::string staging = t.root + "staging/";
  std::vector<Side> sides;
  for (int workers : {1, 2}) {
    sides.push_back({workers == 1 ? "trawlex, ScanWorkers=1" : "trawlex, ScanWorkers=2", [&, workers] {
                       Running run(t, TRAWLEX_SPAMC_BINARY,
                                   "Options=" + options + "\nScanWorkers=" + std::to_string(workers) + "\nScanTimeout=0\n");
                       Stage(staging, round_contents());
                       return TrawlexRound(t, staging, 50);
                     }});
  }
  sides.push_back({"xargs -P2 spamc", [&] {
                     Stage(staging, round_contents());
                     return XargsRound(staging, spamc, 2);
                   }});
  std::printf("spamd with 2 children, 50 real messages, %d rounds\n", rounds);
  RunRounds(sides, rounds);
  bench::PrintRatio("speed-up, ScanWorkers 2 against 1", bench::PairedRatio(sides[0].seconds, sides[1].seconds),
                    "target >= 1.7");
  bench::PrintRatio("rate, ScanWorkers 2 / xargs -P2 spamc", bench::PairedRatio(sides[2].seconds, sides[1].seconds),
                    "target >= 0.95");
  spamd.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  std::string which = argc > 2 ? argv[2] : "both";
  if (which != "spamd") Latency(rounds);
  if (which != "latency") Spamd(rounds);
  return 0;
}
