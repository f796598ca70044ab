// An X server of the test's own (Xvfb) with a real window manager (openbox), and
// the X tools that look at its windows and type and click as a user does (xdotool,
// xwininfo, xprop). Tests that need it skip when one of the tools is missing;
// scripts/setup.sh installs them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace x_session {

inline bool OnPath(const std::string& name) {
  std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');)
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs a shell command and returns its standard output.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
  pclose(f);
  return out;
}

// Runs an X client on display (at most 30 s, its errors dropped); its standard output.
inline std::string XOutput(const std::string& display, const std::string& command) {
  return CommandOutput("DISPLAY=" + display + " timeout 30 " + command + " 2>/dev/null");
}

// The first of the tools that is not installed, or empty text.
inline std::string Missing(const std::vector<std::string>& tools) {
  for (const std::string& tool : tools)
    if (!OnPath(tool)) return tool;
  return "";
}

// Starts a program with its output appended to log and, when keep_fd is given, that
// descriptor as its descriptor 3; returns its process id (-1 on failure).
inline pid_t Spawn(const std::vector<std::string>& words, const std::string& log, int keep_fd = -1,
                   char** env = environ) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), env) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

inline void End(pid_t& child, int signal = SIGTERM) {
  if (child <= 0) return;
  kill(child, signal);
  waitpid(child, nullptr, 0);
  child = -1;
}

// Polls done every 20 ms, for at most seconds; serve runs between the polls (a test
// with a window of its own serves its events there).
inline bool WaitUntil(const std::function<bool()>& done, double seconds,
                      const std::function<void()>& serve = nullptr) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    if (serve) serve();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
};

class XSession {
 public:
  // The tools the session needs.
  static std::vector<std::string> Tools() { return {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"}; }

  ~XSession() { Stop(); }

  // Starts Xvfb with one screen of the given size and openbox on it; logs go to
  // log_dir. Returns once openbox manages the screen.
  // A second try follows a failed first one: a display number freed by a killed
  // server can be claimed by two servers starting at once, and one of them then
  // goes away (seen with two tests starting their servers together).
  bool Start(const std::string& log_dir, const std::string& screen = "1280x1024x24") {
    if (StartOnce(log_dir, screen)) return true;
    Stop();
    return StartOnce(log_dir, screen);
  }

 private:
  bool StartOnce(const std::string& log_dir, const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    // Xvfb picks a free display number itself and writes it to the pipe.
    xvfb_ = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, log_dir + "/xvfb.log",
                  fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (xvfb_ > 0 && poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    display = ":" + number;
    std::vector<std::string> env_words;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) env_words.push_back(*e);
    env_words.push_back("DISPLAY=" + display);
    std::vector<char*> env;
    for (std::string& w : env_words) env.push_back(w.data());
    env.push_back(nullptr);
    wm_ = Spawn({"openbox", "--sm-disable"}, log_dir + "/openbox.log", -1, env.data());
    // openbox announces itself on the root window once it manages the screen.
    return wm_ > 0 &&
           WaitUntil([&] { return Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; },
                     30);
  }

 public:
  void Stop() {
    End(wm_);
    End(xvfb_);
  }

  // Runs an X client on the display; its standard output.
  std::string Run(const std::string& command) const { return XOutput(display, command); }

  std::vector<std::string> Search(const std::string& how) const {
    std::vector<std::string> ids;
    std::stringstream lines(Run("xdotool search " + how));
    for (std::string id; std::getline(lines, id);) ids.push_back(id);
    return ids;
  }

  // The client area of a window on the screen, and whether it is mapped.
  Rect Client(const std::string& id, bool* mapped = nullptr) const {
    Rect r;
    std::stringstream info(Run("xwininfo -id " + id));
    if (mapped) *mapped = false;
    for (std::string line; std::getline(info, line);) {
      auto value = [&](const std::string& key) { return std::atoi(line.substr(line.find(key) + key.size()).c_str()); };
      if (line.find("Absolute upper-left X:") != std::string::npos) r.x = value("X:");
      if (line.find("Absolute upper-left Y:") != std::string::npos) r.y = value("Y:");
      if (line.find("  Width:") != std::string::npos) r.width = value("Width:");
      if (line.find("  Height:") != std::string::npos) r.height = value("Height:");
      if (mapped && line.find("Map State: IsViewable") != std::string::npos) *mapped = true;
    }
    return r;
  }

  // The frame the window manager put around the window (title bar and borders), from
  // _NET_FRAME_EXTENTS; false while it has not framed it.
  bool Frame(const std::string& id, Rect* frame) const {
    std::string text = Run("xprop -id " + id + " _NET_FRAME_EXTENTS");
    std::size_t eq = text.find(" = ");
    if (eq == std::string::npos) return false;
    int left = 0, right = 0, top = 0, bottom = 0;
    if (std::sscanf(text.c_str() + eq + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom) != 4) return false;
    Rect client = Client(id);
    *frame = {client.x - left, client.y - top, client.width + left + right, client.height + top + bottom};
    return true;
  }

  // Saves the whole screen as a PNG (ImageMagick's import), when it is installed.
  void Screenshot(const std::string& path) const {
    if (OnPath("import")) Run("import -window root '" + path + "'");
  }

  std::string display;

 private:
  pid_t xvfb_ = -1, wm_ = -1;
};

}  // namespace x_session
