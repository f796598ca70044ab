// A real spamd of the test's own on 127.0.0.1 at a free port: started in the
// foreground (not daemonized) so that it is stopped by its own process id, with
// local rules only and no per-user configuration. As root it serves as "nobody".
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace testing_support {

class SpamdServer {
 public:
  // log: the file that receives spamd's own messages.
  explicit SpamdServer(std::string log) : log_(std::move(log)) {}
  ~SpamdServer() { Stop(); }
  SpamdServer(const SpamdServer&) = delete;
  SpamdServer& operator=(const SpamdServer&) = delete;

  int port() const { return port_; }
  std::string Log() const { return ReadFile(log_); }

  // Starts spamd (on the port of an earlier start when there was one) and waits
  // until it answers a PING. False when it ended or never answered.
  bool Start() {
    if (port_ == 0) port_ = FreePort();
    std::vector<std::string> words = {"spamd", "--listen=127.0.0.1:" + std::to_string(port_), "--max-children=2",
                                      "--local", "--nouser-config", "--syslog=stderr"};
    if (geteuid() == 0) words.push_back("--username=nobody");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawnp(&pid_, "spamd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    // Loading the rules takes a few seconds; a slow machine gets generous time.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
         std::chrono::steady_clock::now() < end;) {
      if (Ping()) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Stops spamd by its process id (it ends its children) and waits until the
  // port no longer takes connections.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end && Connects();)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // True when spamd answers spamc's protocol PING with PONG.
  bool Ping() const {
    int fd = Connect();
    if (fd < 0) return false;
    const char request[] = "PING SPAMC/1.5\r\n\r\n";
    std::string reply;
    if (write(fd, request, sizeof request - 1) == ssize_t(sizeof request - 1)) {
      char buffer[256];
      for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, std::size_t(got));
    }
    close(fd);
    return reply.find("PONG") != std::string::npos;
  }

  bool Connects() const {
    int fd = Connect();
    if (fd >= 0) close(fd);
    return fd >= 0;
  }

 private:
  int Connect() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
  }

  // A port the kernel hands out as free on 127.0.0.1.
  static int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
  }

  std::string log_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace testing_support
