// Cost of the in-use test for a user who does not own the message files: the real
// trawlex runs as `nobody` on a spool of root's files, with and without the file
// capability CAP_LEASE, while 0 or many idle processes of that user exist. Without
// the capability the kernel refuses the write lease to a non-owner and trawlex reads
// every process's open files per message; with it the lease answers at once. Prints
// trawlex's own CPU time per message (medians) and the ratios; the owner of the files
// (the lease path) is the reference. Needs root: it switches users and sets the capability.
//
//   in_use_bench [messages=1000] [idle processes=1000] [rounds=3]
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/real_trawlex.h"

namespace fs = std::filesystem;
using bench::RealTrawlex;
using bench::Clock;

namespace {

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};

int ProcessCount() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) n += std::isdigit(e.path().filename().string()[0]) != 0;
  return n;
}

// Idle processes of `nobody`, in a process group of their own.
class IdleProcesses {
 public:
  explicit IdleProcesses(int count) {
    if (count == 0) return;
    int before = ProcessCount();
    std::vector<std::string> words = kAsNobody;
    words.insert(words.end(), {"sh", "-c", "i=0; while [ $i -lt " + std::to_string(count) +
                                               " ]; do sleep 3600 & i=$((i+1)); done; wait"});
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawnp(&pid_, args[0], nullptr, &attr, args.data(), environ) != 0) std::exit(1);
    posix_spawnattr_destroy(&attr);
    while (ProcessCount() < before + count) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~IdleProcesses() {
    if (pid_ == 0) return;
    killpg(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = 0;
};

// One run: the messages arrive after start-up; returns trawlex's CPU milliseconds per message.
double Run(const RealTrawlex& t, int messages, bool nobody_owns) {
  fs::remove_all(t.spool);
  fs::remove(t.log);
  fs::create_directories(t.spool);
  fs::permissions(t.spool, fs::perms::all | fs::perms::sticky_bit);
  passwd* nobody = getpwnam("nobody");
  pid_t pid = t.Start(kAsNobody);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double before = bench::CpuSeconds(pid);
  for (int i = 0; i < messages; ++i) {
    std::string path = t.spool + "m" + std::to_string(i) + ".msg";
    bench::WriteFile(path, "Subject: in use?\n\nx\n");
    if (nobody_owns && chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) std::exit(1);
  }
  bench::LineCounter lines(t.log);
  auto start = Clock::now();
  while (lines.Count() < messages && Clock::now() - start < std::chrono::minutes(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double cpu = bench::CpuSeconds(pid) - before;
  RealTrawlex::Stop(pid);
  if (lines.Count() != messages) {
    std::fprintf(stderr, "%ld of %d messages were logged\n", lines.Count(), messages);
    std::exit(1);
  }
  return 1000 * cpu / messages;
}

double MedianRun(const RealTrawlex& t, int messages, bool nobody_owns, int rounds) {
  std::vector<double> v;
  for (int r = 0; r < rounds; ++r) v.push_back(Run(t, messages, nobody_owns));
  return bench::Median(v);
}

bool SetLeaseCapability(const std::string& exe, bool on) {
  std::string command = on ? "setcap cap_lease=ep '" + exe + "'" : "setcap -r '" + exe + "' 2>/dev/null";
  return std::system(command.c_str()) == 0 || !on;
}

}  // namespace

int main(int argc, char** argv) {
  int messages = argc > 1 ? std::atoi(argv[1]) : 1000;
  int idle = argc > 2 ? std::atoi(argv[2]) : 1000;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (geteuid() != 0 || !getpwnam("nobody") || !getgrnam("nogroup")) {
    std::fprintf(stderr, "in_use_bench needs root and the user nobody: it runs trawlex as nobody on root's files\n");
    return 2;
  }
  int host_processes = ProcessCount();
  RealTrawlex t("trawlex-in-use");
  fs::permissions(t.root, fs::perms::all | fs::perms::sticky_bit);  // the log file, by nobody
  fs::permissions(t.root + "tmp", fs::perms::all | fs::perms::sticky_bit);
  t.Configure("SpamAction=3\n");
  std::string exe = t.prog + "trawlex";

  struct Case {
    const char* name;
    bool capability;
    bool nobody_owns;
  };
  const Case cases[] = {{"owner (lease)", false, true},
                        {"non-owner, CAP_LEASE", true, false},
                        {"non-owner, no capability", false, false}};
  double ms[3][2];
  Run(t, messages / 4, false);  // warm-up
  for (int with_idle = 0; with_idle < 2; ++with_idle) {
    IdleProcesses processes(with_idle ? idle : 0);
    for (int c = 0; c < 3; ++c) {
      if (!SetLeaseCapability(exe, cases[c].capability)) {
        std::fprintf(stderr, "setcap failed: no file capabilities here\n");
        return 2;
      }
      ms[c][with_idle] = MedianRun(t, messages, cases[c].nobody_owns, rounds);
    }
  }
  std::printf("messages: %d, rounds: %d (medians); trawlex's own CPU time per message\n", messages, rounds);
  std::printf("%-26s %14s %20s %10s\n", "trawlex as nobody", "host as is", "+ idle processes", "ratio");
  for (int c = 0; c < 3; ++c)
    std::printf("%-26s %11.3f ms %17.3f ms %10.3f\n", cases[c].name, ms[c][0], ms[c][1], ms[c][1] / ms[c][0]);
  std::printf("(+ %d idle processes of nobody; %d processes on the host before)\n", idle, host_processes);
  std::printf("non-owner with CAP_LEASE against owner:         %.3f, %.3f\n", ms[1][0] / ms[0][0], ms[1][1] / ms[0][1]);
  std::printf("non-owner without against with CAP_LEASE:       %.3f, %.3f\n", ms[2][0] / ms[1][0], ms[2][1] / ms[1][1]);
  return 0;
}
