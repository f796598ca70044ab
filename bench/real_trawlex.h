// The real trawlex program for benchmarks: a folder of its own holding a copy of the
// binary, its settings beside it and a trivial classifier that marks every message as
// spam, started headless; with the figures read from /proc about that process alone.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common.h"

namespace bench {

// The peak resident memory of a running process, in KiB.
inline long PeakKib(pid_t pid) {
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// CPU time (user + system) a running process has used itself, without its children.
inline double CpuSeconds(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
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

// root/prog/{trawlex, trawlex.ini, user_prefs.txt}, root/spool/, root/tmp/, root/classifier;
// the activity log is root/trawlex.log. Everything is removed again at the end.
class RealTrawlex {
 public:
  explicit RealTrawlex(const std::string& name)
      : root(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid())) / ""),
        prog(root + "prog/"),
        spool(root + "spool/"),
        log(root + "trawlex.log"),
        classifier(root + "classifier") {
    std::filesystem::create_directories(prog);
    std::filesystem::create_directories(spool);
    std::filesystem::create_directories(root + "tmp");
    std::filesystem::copy_file(TRAWLEX_BINARY, prog + "trawlex");
    WriteFile(prog + "user_prefs.txt", "");
    WriteMarkingClassifier(classifier);
  }
  ~RealTrawlex() { std::filesystem::remove_all(root); }

  // Writes trawlex.ini: the spool, the log and the classifier (the trivial one unless
  // exe_path is given), then further settings lines of [settings] and of [spamassassin].
  void Configure(const std::string& settings, const std::string& spamassassin = "",
                 const std::string& exe_path = "") const {
    WriteFile(prog + "trawlex.ini", "[settings]\nDirToMonitor=" + spool + "\nLogFile=" + log + "\n" + settings +
                                        "[spamassassin]\nExePath=" + (exe_path.empty() ? classifier : exe_path) +
                                        "\n" + spamassassin);
  }

  // Starts trawlex headless with TMPDIR in root/tmp; launcher words (for example a
  // user switch) go before the program.
  pid_t Start(const std::vector<std::string>& launcher = {}) const {
    std::string tmpdir = "TMPDIR=" + root + "tmp", path = "PATH=/usr/bin:/bin", state = "XDG_STATE_HOME=" + root + "state";
    char* env[] = {tmpdir.data(), path.data(), state.data(), nullptr};
    std::vector<std::string> words = launcher;
    words.push_back(prog + "trawlex");
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env) != 0) std::exit(1);
    return pid;
  }

  static void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }

  const std::string root, prog, spool, log, classifier;
};

}  // namespace bench
