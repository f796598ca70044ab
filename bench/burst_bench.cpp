// The real trawlex on bursts of 10,000 and 50,000 messages with a trivial
// classifier, once with every change report delivered and once with the kernel's
// queue of reports overflowing (trawlex stopped while the files arrive, so that it
// must rescan): the time per message, from the last file of the burst to the last
// log line, should stay flat as the burst grows. Prints trawlex's own peak memory.
//
//   burst_bench [small=10000] [large=50000]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

long PeakKib(pid_t pid) {
  std::string status = Read("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// Counts the lines of a growing file, reading only what was added.
class LineCounter {
 public:
  explicit LineCounter(std::string path) : path_(std::move(path)) {}
  long Count() {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(offset_);
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i) lines_ += buffer[i] == '\n';
      offset_ += in.gcount();
    }
    return lines_;
  }

 private:
  std::string path_;
  std::streamoff offset_ = 0;
  long lines_ = 0;
};

struct Result {
  double per_message_ms = 0;
  double peak_mib = 0;
};

Result RunBurst(const std::string& root, int count, bool overflow) {
  std::string prog = root + "prog/", spool = root + "spool/", log = root + "trawlex.log";
  fs::remove_all(spool);
  fs::remove(log);
  fs::create_directories(spool);
  std::string tmpdir = "TMPDIR=" + root + "tmp";
  std::string path = "PATH=/usr/bin:/bin";
  char* env[] = {tmpdir.data(), path.data(), nullptr};
  std::string exe = prog + "trawlex";
  char* args[] = {exe.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, args, env) != 0) std::exit(1);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (overflow) kill(pid, SIGSTOP);  // nothing reads the reports while the files arrive
  for (int i = 0; i < count; ++i) std::ofstream(spool + "m" + std::to_string(i) + ".msg") << "Subject: burst\n\nx\n";
  auto start = Clock::now();
  if (overflow) kill(pid, SIGCONT);
  LineCounter lines(log);
  while (lines.Count() < count && Clock::now() - start < std::chrono::minutes(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Result r{1000 * seconds / count, PeakKib(pid) / 1024.0};
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (lines.Count() != count) {
    std::fprintf(stderr, "%ld of %d messages were logged\n", lines.Count(), count);
    std::exit(1);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int small = argc > 1 ? std::atoi(argv[1]) : 10000;
  int large = argc > 2 ? std::atoi(argv[2]) : 50000;
  std::string root = fs::temp_directory_path() / ("trawlex-burst-" + std::to_string(getpid())) / "";
  fs::create_directories(root + "prog");
  fs::create_directories(root + "tmp");
  fs::copy_file(TRAWLEX_BINARY, root + "prog/trawlex");
  std::ofstream(root + "prog/user_prefs.txt") << "";
  std::string classifier = root + "classifier";
  std::ofstream(classifier) << "#!/bin/sh\nprintf 'X-Spam-Flag: YES\\nX-Spam-Status: Yes, score=5.0 required=5.0\\n'\n"
                               "exec cat\n";
  fs::permissions(classifier, fs::perms::owner_all);
  std::ofstream(root + "prog/trawlex.ini") << "[settings]\nDirToMonitor=" << root << "spool/\nLogFile=" << root
                                           << "trawlex.log\nSpamAction=3\n[spamassassin]\nExePath=" << classifier
                                           << "\n";
  RunBurst(root, 500, false);  // warm-up
  std::printf("%-22s %10s %16s %16s\n", "reports", "messages", "ms per message", "trawlex peak");
  for (bool overflow : {false, true}) {
    const char* mode = overflow ? "lost (overflow)" : "all delivered";
    Result a = RunBurst(root, small, overflow);
    std::printf("%-22s %10d %16.3f %13.1f MiB\n", mode, small, a.per_message_ms, a.peak_mib);
    Result b = RunBurst(root, large, overflow);
    std::printf("%-22s %10d %16.3f %13.1f MiB\n", mode, large, b.per_message_ms, b.peak_mib);
    std::printf("%-22s time per message, %d against %d: %.3f (target <= 1.1)\n", mode, large, small,
                b.per_message_ms / a.per_message_ms);
  }
  fs::remove_all(root);
  return 0;
}
