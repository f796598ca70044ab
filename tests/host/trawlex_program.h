// The real trawlex program in a temporary program folder, on a spool folder of its
// own: real inotify, real files, the real SpamAssassin or a trivial classifier.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "tests/host/scoped_env.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace trawlex_program {

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::WriteFile;
namespace fs = std::filesystem;

inline const std::string kExamples = "/usr/share/doc/spamassassin/examples/";

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find("\r\n", pos);
    if (nl == std::string::npos) break;
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 2;
  }
  return lines;
}

inline bool WaitFor(const std::function<bool()>& done, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Waits up to seconds for child to end and reaps it; false when it still runs.
inline bool EndsWithin(pid_t child, int seconds, int* status) {
  return WaitFor([&] { return waitpid(child, status, WNOHANG) == child; }, seconds);
}

class TrawlexProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    prog = root / "prog/";
    spool = root / "spool/";
    fs::create_directories(prog);
    fs::create_directories(spool);
    fs::create_directories(root / "tmp");
    fs::copy_file(TRAWLEX_BINARY, prog + "trawlex");
    WriteFile(prog + "user_prefs.txt", "");
    InstallFakeSystemctl();
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    path_env.reset();
  }

  // trawlex asks systemctl for the service's state at every start: a stand-in first
  // on PATH (for this process and every program it starts) records each call as a
  // line of systemctl.calls and answers "show" with systemctl.show, or with a unit
  // that does not exist; other commands fail with the text of systemctl.fail when
  // that file exists. The real systemctl is never run.
  void InstallFakeSystemctl() {
    fs::create_directories(root / "bin");
    std::string exe = root / "bin/systemctl";
    WriteFile(exe, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + root / "systemctl.calls" + "'\n"
                   "if [ \"$1\" = show ]; then\n"
                   "  cat '" + root / "systemctl.show" + "' 2>/dev/null ||\n"
                   "    printf 'LoadState=not-found\\nActiveState=inactive\\nSubState=dead\\nFreezerState=running\\n'\n"
                   "  exit 0\nfi\n"
                   "if [ -f '" + root / "systemctl.fail" + "' ]; then cat '" + root / "systemctl.fail" + "' >&2; exit 1; fi\n");
    chmod(exe.c_str(), 0755);
    const char* path = std::getenv("PATH");
    path_env.emplace("PATH", (root / "bin:" + (path ? path : "")).c_str());
  }

  void WriteIni(const std::string& extra, bool debug = true) {
    WriteFile(prog + "trawlex.ini", std::string("[settings]\nDebug=") + (debug ? "1" : "0") + "\nDirToMonitor=" +
                                        spool + "\nLogFile=" + root.path() + "trawlex.log\n" + extra);
  }
  // A stand-in classifier: two headers, then the message.
  std::string TrivialClassifier(const std::string& before = "") {
    std::string exe = root / "classifier";
    WriteFile(exe, "#!/bin/sh\n" + before +
                       "printf 'X-Spam-Flag: YES\\nX-Spam-Status: Yes, score=5.0 required=5.0\\n'\nexec cat\n");
    chmod(exe.c_str(), 0755);
    return "[spamassassin]\nExePath=" + exe + "\n";
  }

  // Starts the trawlex of the program folder dir (a copy of the binary with its own
  // trawlex.ini) with the test's TMPDIR; returns its process id.
  pid_t Launch(const std::string& dir, const std::vector<std::string>& extra_env = {},
               const std::vector<std::string>& args = {}) {
    std::string tmpdir = "TMPDIR=" + root / "tmp";
    // The record of filtered messages: one per test, never the user's own.
    std::string state = "XDG_STATE_HOME=" + root / "state";
    std::vector<char*> env;
    // Headless: no display for it to open a window on, and not the service even when
    // the tests themselves run under systemd. The per-user files of the
    // single-instance guard go to the test's TMPDIR, so tests never meet.
    for (char** e = environ; *e; ++e) {
      std::string var(*e);
      bool dropped = false;
      for (const char* name : {"TMPDIR=", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR=",
                               "INVOCATION_ID=", "NOTIFY_SOCKET=", "XDG_STATE_HOME=", "STATE_DIRECTORY="})
        dropped = dropped || var.rfind(name, 0) == 0;
      for (const std::string& x : extra_env)  // a variable given again is replaced
        dropped = dropped || var.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
      if (!dropped) env.push_back(*e);
    }
    env.push_back(tmpdir.data());
    env.push_back(state.data());
    std::vector<std::string> extra = extra_env;
    for (std::string& e : extra) env.push_back(e.data());
    env.push_back(nullptr);
    std::string exe = dir + "trawlex";
    std::vector<std::string> words = args;
    std::vector<char*> argv = {exe.data()};
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, (output + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&actions, 2, (output + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    EXPECT_EQ(posix_spawn(&child, exe.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return child;
  }

  // Runs the trawlex of dir with args to its end; its exit status (-1 when it hung
  // or died by a signal), with what it wrote in out and err.
  int RunToEnd(const std::string& dir, const std::vector<std::string>& args, std::string* out = nullptr,
               std::string* err = nullptr, int seconds = 60) {
    output = root / "run";
    pid_t child = Launch(dir, {}, args);
    output.clear();
    int status = 0;
    if (!EndsWithin(child, seconds, &status)) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return -1;
    }
    if (out) *out = ReadFile(root / "run.out");
    if (err) *err = ReadFile(root / "run.err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Start() {
    fs::remove(prog + "debug.log");
    pid = Launch(prog);
    ASSERT_GT(pid, 0);
    // Started once the watcher reports: a probe file shows up in the debug log or,
    // without debugging, the process is simply given a moment.
    ASSERT_TRUE(ReadFile(prog + "trawlex.ini").find("Debug=0") != std::string::npos || MonitorStarted(20))
        << "trawlex did not start";
    if (Debug().empty()) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  int Stop() {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits for the program's end; its exit status, or -1 when it hung or died by a
  // signal.
  int WaitExit(int seconds = 60) {
    int status = 0;
    if (!EndsWithin(pid, seconds, &status)) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Debug() { return ReadFile(prog + "debug.log"); }
  // Waits until the debug log shows the monitor started.
  bool MonitorStarted(int seconds) {
    return WaitFor([&] { return Debug().find("<< Start monitor >>") != std::string::npos; }, seconds);
  }
  std::vector<std::string> LogLines() { return Lines(ReadFile(root / "trawlex.log")); }
  bool LogHas(std::size_t lines) { return LogLines().size() >= lines; }
  // Message path of each log line, with the number of lines it has.
  std::map<std::string, int> LoggedMessages() {
    std::map<std::string, int> count;
    for (const std::string& line : LogLines()) {
      std::size_t start = line.find('\t') + 1;
      ++count[line.substr(start, line.find('\t', start) - start)];
    }
    return count;
  }
  testing_support::TempDir root;
  std::string prog, spool;
  std::string output;  // when set, Launch sends stdout and stderr to output + ".out" and ".err"
  pid_t pid = -1;
  std::optional<testing_support::ScopedEnv> path_env;  // the stand-in systemctl first on PATH
};

}  // namespace trawlex_program
