// Peak memory of the real trawlex program while it scans and marks one large message
// (a sparse file, 1 GiB by default) with a classifier that adds two headers and
// passes the message through. Memory must not grow with the message.
//
//   large_message_bench [MiB=1024]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The peak resident memory of a running process, in KiB.
long PeakKib(pid_t pid) {
  std::string status = Read("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

}  // namespace

int main(int argc, char** argv) {
  long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  std::string root = fs::temp_directory_path() / ("trawlex-large-" + std::to_string(getpid())) / "";
  std::string prog = root + "prog/", spool = root + "spool/";
  fs::create_directories(prog);
  fs::create_directories(spool);
  fs::create_directories(root + "tmp");
  fs::copy_file(TRAWLEX_BINARY, prog + "trawlex");
  Write(prog + "user_prefs.txt", "");
  std::string classifier = root + "classifier";
  Write(classifier, "#!/bin/sh\nprintf 'X-Spam-Flag: YES\\nX-Spam-Status: Yes, score=5.0 required=5.0\\n'\nexec cat\n");
  fs::permissions(classifier, fs::perms::owner_all);
  Write(prog + "trawlex.ini", "[settings]\nDirToMonitor=" + spool + "\nLogFile=" + root + "trawlex.log\n" +
                                  "SpamAction=1\nMaxMessageSize=2000000000\n[spamassassin]\nExePath=" + classifier +
                                  "\nScanTimeout=0\n");

  std::string tmpdir = "TMPDIR=" + root + "tmp";
  char* env[] = {tmpdir.data(), nullptr};
  std::string exe = prog + "trawlex";
  char* args[] = {exe.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, args, env) != 0) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long idle = PeakKib(pid);

  // One header line as long as the whole message: the worst case for a line reader.
  std::string path = spool + "big.msg";
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    std::string head = "Subject: ";
    if (fd < 0 || write(fd, head.data(), head.size()) != ssize_t(head.size()) || ftruncate(fd, mib << 20) != 0)
      return 1;
    close(fd);
  }
  auto start = Clock::now();
  while (Read(root + "trawlex.log").empty() && Clock::now() - start < std::chrono::minutes(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  long peak = PeakKib(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::string log = Read(root + "trawlex.log");
  std::printf("message: %ld MiB (sparse), one header line of that length\n", mib);
  std::size_t action = log.find('\t', log.find('\t', log.find('\t') + 1) + 1) + 1;
  std::printf("result:  %s\n", log.substr(action, log.find('\t', action) - action).c_str());
  std::printf("time:    %.1f s from arrival to the log line\n", seconds);
  std::printf("trawlex peak memory (VmHWM): %.1f MiB idle, %.1f MiB after the message (target < 64)\n",
              idle / 1024.0, peak / 1024.0);
  fs::remove_all(root);
  return 0;
}
