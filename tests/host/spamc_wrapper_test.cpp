// trawlex-spamc between Trawlex's command line and spamc: a stand-in spamc first on
// PATH records the words it is given, passes the message through and ends as told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "engine/settings.h"
#include "engine/spamassassin_run.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

struct Outcome {
  int status = -1;  // waitpid status
  std::string out, err;
};

class SpamcWrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir / "bin").c_str(), 0755);
    // Each word on a line of its own between brackets; the message passed through;
    // FAKE_END says how it ends: an exit status, or "signal" for SIGTERM.
    InstallFake("#!/bin/sh\nfor w in \"$@\"; do printf '[%s]\\n' \"$w\"; done > '" + dir / "argv" +
                "'\n/bin/cat\nif [ \"$FAKE_END\" = signal ]; then kill -TERM $$; fi\nexit ${FAKE_END:-0}\n");
    WriteFile(dir / "in", "Subject: hello\n\nbody\n");
  }
  void InstallFake(const std::string& script) {
    WriteFile(dir / "bin/spamc", script);
    chmod((dir / "bin/spamc").c_str(), 0755);
  }

  // Runs argv with PATH = path (and extra environment) on the message "in".
  Outcome Spawn(const std::vector<std::string>& args, const std::string& path, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> words = args, env = extra;
    env.push_back("PATH=" + path);
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (dir / "in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    Outcome run;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    waitpid(pid, &run.status, 0);
    run.out = ReadFile(dir / "out");
    run.err = ReadFile(dir / "err");
    return run;
  }
  std::string SpamcWords() { return ReadFile(dir / "argv"); }

  TempDir dir;
  const std::string wrapper = TRAWLEX_SPAMC_BINARY;
};

std::string Bracketed(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += "[" + w + "]\n";
  return text;
}

// The command exactly as the engine builds and runs it through sh: spamc gets the
// words of Options and nothing of ConfigDir and UserPrefs.
// spamc always gets -x first: with no spamd it fails instead of echoing the message.
std::string WithFailFlag(std::vector<std::string> words) {
  words.insert(words.begin(), "-x");
  return Bracketed(words);
}

TEST_F(SpamcWrapper, SpamcGetsTheOptionsWordsOfTheEnginesCommand) {
  struct Case {
    std::string options, config_dir, user_prefs;
    std::vector<std::string> spamc;
  } cases[] = {
      {"-d 127.0.0.1 -p 783", "/usr/share/spamassassin", "/opt/trawlex/user_prefs.txt", {"-d", "127.0.0.1", "-p", "783"}},
      {"-d host1,host2 -t 60", "/usr/share/spamassassin", "/u p.txt", {"-d", "host1,host2", "-t", "60"}},
      {"", "/etc/spam assassin", "/x/user_prefs.txt", {}},
      // spamc's own -c (check only) and -p (port) in Options stay; only the pair at the end goes.
      {"-c -d h -p 10783", "/c", "/p", {"-c", "-d", "h", "-p", "10783"}},
      // Paths that look like options, or hold quotes and $(...), are still the dropped pair.
      {"-x", "-c", "-p", {"-x"}},
      {"-d h", "/it's $(touch pwned)", "/`id`", {"-d", "h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Options=" + c.options + " ConfigDir=" + c.config_dir + " UserPrefs=" + c.user_prefs);
    trawlex::IniRec.ExePath = wrapper;
    trawlex::IniRec.Options = c.options;
    trawlex::IniRec.ConfigDir = c.config_dir;
    trawlex::IniRec.UserPrefs = c.user_prefs;
    std::remove((dir / "argv").c_str());
    std::string command = trawlex::SpamAssassinCommand() + " < " + (dir / "in") + " > " + (dir / "out");
    Outcome run = Spawn({"/bin/sh", "-c", command}, dir / "bin");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
    EXPECT_EQ(SpamcWords(), WithFailFlag(c.spamc));
    EXPECT_EQ(ReadFile(dir / "out"), "Subject: hello\n\nbody\n");
  }
}

// Called with other words than the engine's: only a trailing "-c X -p Y" is taken.
TEST_F(SpamcWrapper, OnlyATrailingConfigAndPrefsPairIsDropped) {
  struct Case {
    std::vector<std::string> words, spamc;
  } cases[] = {
      {{}, {}},
      {{"-d", "h"}, {"-d", "h"}},
      {{"-c", "C", "-p", "P"}, {}},
      {{"-p", "783", "-c", "C"}, {"-p", "783", "-c", "C"}},
      {{"-c", "C", "-p"}, {"-c", "C", "-p"}},
      {{"-d", "h", "-c", "C", "-x", "P"}, {"-d", "h", "-c", "C", "-x", "P"}},
      {{"-c", "C", "-p", "P", "-c", "C2", "-p", "P2"}, {"-c", "C", "-p", "P"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Bracketed(c.words));
    std::vector<std::string> argv = {wrapper};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    Outcome run = Spawn(argv, dir / "bin");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
    EXPECT_EQ(SpamcWords(), WithFailFlag(c.spamc));
  }
}

// spamc replaces the wrapper: its output, exit status and death by a signal are
// what the engine sees.
TEST_F(SpamcWrapper, SpamcsOutputStatusAndSignalReachTheCaller) {
  InstallFake("#!/bin/sh\nprintf 'X-Spam-Flag: YES\\n'\n/bin/cat\nif [ \"$FAKE_END\" = signal ]; then kill -TERM $$; fi\n"
              "exit ${FAKE_END:-0}\n");
  for (const char* end : {"0", "1", "69", "signal"}) {
    SCOPED_TRACE(end);
    Outcome run = Spawn({wrapper, "-c", "C", "-p", "P"}, dir / "bin", {std::string("FAKE_END=") + end});
    EXPECT_EQ(run.out, "X-Spam-Flag: YES\nSubject: hello\n\nbody\n");
    if (std::string(end) == "signal") {
      EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM);
    } else {
      EXPECT_TRUE(WIFEXITED(run.status));
      EXPECT_EQ(WEXITSTATUS(run.status), std::stoi(end));
    }
  }
}

TEST_F(SpamcWrapper, SpamcMissingOrNotRunnableEndsLikeAShell) {
  mkdir((dir / "empty").c_str(), 0755);
  Outcome missing = Spawn({wrapper, "-d", "h", "-c", "C", "-p", "P"}, dir / "empty");
  EXPECT_TRUE(WIFEXITED(missing.status) && WEXITSTATUS(missing.status) == 127);
  EXPECT_NE(missing.err.find("trawlex-spamc: spamc not found on PATH"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");

  chmod((dir / "bin/spamc").c_str(), 0644);
  Outcome denied = Spawn({wrapper, "-c", "C", "-p", "P"}, dir / "bin");
  EXPECT_TRUE(WIFEXITED(denied.status) && WEXITSTATUS(denied.status) == 126);
  EXPECT_NE(denied.err.find("trawlex-spamc: cannot run spamc"), std::string::npos) << denied.err;
}

// Without PATH, spamc is looked for where Debian installs it.
TEST_F(SpamcWrapper, WithoutPathDebiansSpamcIsRun) {
  std::vector<std::string> argv = {wrapper, "-V", "-c", "/usr/share/spamassassin", "-p", "P"};
  std::vector<char*> words;
  for (std::string& w : argv) words.push_back(w.data());
  words.push_back(nullptr);
  char* no_env[] = {nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, wrapper.c_str(), &actions, nullptr, words.data(), no_env), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(ReadFile(dir / "out").find("SpamAssassin Client version"), std::string::npos) << ReadFile(dir / "out");
}

}  // namespace
