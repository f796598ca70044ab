// Peak memory of the real trawlex program while it scans and marks one large message
// (a sparse file, 1 GiB by default) with a classifier that adds two headers and
// passes the message through. Memory must not grow with the message.
//
//   large_message_bench [MiB=1024]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/real_trawlex.h"

using bench::Clock;
using bench::PeakKib;
using bench::ReadFile;

int main(int argc, char** argv) {
  long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  bench::RealTrawlex t("trawlex-large");
  t.Configure("SpamAction=1\nMaxMessageSize=2000000000\n", "ScanTimeout=0\n");
  pid_t pid = t.Start();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long idle = PeakKib(pid);

  // One header line as long as the whole message: the worst case for a line reader.
  std::string path = t.spool + "big.msg";
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    std::string head = "Subject: ";
    if (fd < 0 || write(fd, head.data(), head.size()) != ssize_t(head.size()) || ftruncate(fd, mib << 20) != 0)
      return 1;
    close(fd);
  }
  auto start = Clock::now();
  while (ReadFile(t.log).empty() && Clock::now() - start < std::chrono::minutes(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double seconds = bench::SecondsSince(start);
  long peak = PeakKib(pid);
  bench::RealTrawlex::Stop(pid);
  std::string log = ReadFile(t.log);
  std::printf("message: %ld MiB (sparse), one header line of that length\n", mib);
  std::size_t action = log.find('\t', log.find('\t', log.find('\t') + 1) + 1) + 1;
  std::printf("result:  %s\n", log.substr(action, log.find('\t', action) - action).c_str());
  std::printf("time:    %.1f s from arrival to the log line\n", seconds);
  std::printf("trawlex peak memory (VmHWM): %.1f MiB idle, %.1f MiB after the message (target < 64)\n",
              idle / 1024.0, peak / 1024.0);
  return 0;
}
