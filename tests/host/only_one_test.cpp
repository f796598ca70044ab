// TKelOnlyOne: the name rules, the lock and socket files, and real processes (the
// only_one_probe helper) racing for one name in a private runtime folder.
#include "host/only_one.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "tests/host/scoped_env.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace trawlex {
namespace {

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFile;

// Generous guard against a hang; no test relies on timing.
constexpr int kHangGuardSeconds = 30;

// ---- Name rules ----

TEST(OnlyOneNames, UniqueName) {
  struct Case {
    std::string unique, exe, expected;
  };
  const Case cases[] = {
      {"1", "/opt/x/trawlex", "1"},
      {"", "/opt/my programs/trawlex", "_opt_my_programs_trawlex"},
      {"a b\\c/d", "/x", "a_b_c_d"},
      {"C:\\Program Files\\Trawlex\\trawlex.exe", "/x", "C:_Program_Files_Trawlex_trawlex.exe"},
      {"  ", "/x", "__"},
      {"tab\there", "/x", "tab\there"},  // only the three characters are replaced
  };
  for (const Case& c : cases)
    EXPECT_EQ(TKelOnlyOne::UniqueName(c.unique, c.exe), c.expected) << "unique \"" << c.unique << "\"";
}

TEST(OnlyOneNames, FileStems) {
  const std::string folder = "/run/user/1000/only-one/";
  const std::string long_name(200, 'x');
  struct Case {
    std::string name;
    bool plain;
  };
  const Case cases[] = {
      {"1", true},
      {"_usr_bin_trawlex", true},
      {"Trawlex-2.0_beta+1", true},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"#1", false},  // would collide with the hashed names
      {"a b", false},
      {"a/b", false},
      {"tab\t", false},
      {"caf\xc3\xa9", false},
      {long_name, false},
  };
  std::set<std::string> stems;
  for (const Case& c : cases) {
    std::string stem = platform::InstanceFileStem(folder, c.name);
    if (c.plain) {
      EXPECT_EQ(stem, c.name);
    } else {
      EXPECT_EQ(stem.size(), 17u) << c.name;
      EXPECT_EQ(stem[0], '#') << c.name;
      EXPECT_EQ(stem, platform::InstanceFileStem(folder, c.name)) << "the same in every call";
    }
    EXPECT_EQ(stem.find('/'), std::string::npos);
    stems.insert(stem);
  }
  EXPECT_EQ(stems.size(), std::size(cases)) << "distinct names give distinct stems";

  // A name that fits in a short folder is hashed in a long one, so the socket fits.
  std::string name(60, 'n');
  EXPECT_EQ(platform::InstanceFileStem("/r/", name), name);
  std::string deep = "/" + std::string(60, 'd') + "/";
  platform::InstanceFiles files = platform::InstanceFilesFor(deep, name);
  EXPECT_EQ(files.lock, deep + platform::InstanceFileStem(deep, name) + ".lock");
  EXPECT_EQ(files.socket, deep + platform::InstanceFileStem(deep, name) + ".sock");
  EXPECT_LE(files.socket.size(), platform::MaxSocketPath());
  // No stem fits a folder that long: no socket, the lock still has a name.
  std::string deeper = "/" + std::string(120, 'd') + "/";
  files = platform::InstanceFilesFor(deeper, name);
  EXPECT_TRUE(files.socket.empty());
  EXPECT_EQ(files.lock.rfind(deeper, 0), 0u);
}

// ---- The per-user folder ----

mode_t Mode(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(OnlyOneFolder, RuntimeFolderElseStateFolder) {
  TempDir root;
  mkdir((root / "run").c_str(), 0700);
  mkdir((root / "tmp").c_str(), 0700);
  const std::string uid = std::to_string(geteuid());
  struct Case {
    const char* runtime;
    std::string expected;
  };
  const std::string missing = root / "missing";
  const std::string run = root / "run";
  const std::string relative = "run";
  const Case cases[] = {
      {run.c_str(), root / "run/only-one/"},
      {nullptr, root / "state/only-one/"},
      {missing.c_str(), root / "state/only-one/"},
      {relative.c_str(), root / "state/only-one/"},
  };
  // Without a runtime folder, never a shared one: whatever another user made in
  // /tmp (here the old fixed name) is not used.
  ScopedEnv tmpdir("TMPDIR", (root / "tmp").c_str());
  mkdir((root / ("tmp/only-one-" + uid)).c_str(), 0777);
  ScopedEnv state("XDG_STATE_HOME", (root / "state").c_str());
  for (const Case& c : cases) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(platform::InstanceLockFolder(), c.expected) << (c.runtime ? c.runtime : "(unset)");
    EXPECT_EQ(Mode(c.expected), 0700u);
  }
  // A folder of ours opened to others is closed again; a symlink is refused.
  chmod((root / "run/only-one").c_str(), 0755);
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", run.c_str());
    platform::InstanceLockFolder();
    EXPECT_EQ(Mode(root / "run/only-one"), 0700u);
    std::filesystem::remove(root / "run/only-one");
    symlink((root / "tmp").c_str(), (root / "run/only-one").c_str());
    EXPECT_THROW(platform::InstanceLockFolder(), platform::UnsafeFolderError);
  }
}

// ---- The lock and the socket path ----

TEST(OnlyOneLock, ExclusiveUntilReleased) {
  TempDir root;
  const std::string path = root / "1.lock";
  platform::InstanceLock a, b;
  std::string error;
  EXPECT_EQ(a.Take(path, &error), platform::TakeResult::Taken);
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(ReadFile(path), std::to_string(getpid()) + "\n");
  // A second open of the file conflicts, also within one process.
  EXPECT_EQ(b.Take(path, &error), platform::TakeResult::HeldElsewhere);
  EXPECT_FALSE(b.Held());
  a.Release();
  EXPECT_EQ(b.Take(path, &error), platform::TakeResult::Taken);
  EXPECT_TRUE(b.Held());
  // Not inherited by a program this process starts.
  int flags = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == path) {
      int fd = std::stoi(e.path().filename().string());
      flags = fcntl(fd, F_GETFD);
    }
  }
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(OnlyOneLock, FailsWhenNoFileCanBeMade) {
  TempDir root;
  mkdir((root / "dir.lock").c_str(), 0700);
  symlink((root / "target").c_str(), (root / "link.lock").c_str());
  for (const std::string& path : {root / "dir.lock", root / "link.lock", root / "missing/1.lock"}) {
    platform::InstanceLock lock;
    std::string error;
    EXPECT_EQ(lock.Take(path, &error), platform::TakeResult::Failed) << path;
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(lock.Held());
  }
  EXPECT_FALSE(Exists(root / "target")) << "never created through a symlink";
}

void MakeSocketFile(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);  // the file stays, as after a killed process
}

TEST(OnlyOneLock, ClearSocketPath) {
  TempDir root;
  WriteFile(root / "file.sock", "x");
  MakeSocketFile(root / "stale.sock");
  symlink("/nonexistent", (root / "link.sock").c_str());
  mkdir((root / "dir.sock").c_str(), 0700);
  struct Case {
    std::string name;
    bool cleared;
  };
  for (const Case& c : {Case{"missing.sock", true}, Case{"file.sock", true}, Case{"stale.sock", true},
                        Case{"link.sock", true}, Case{"dir.sock", false}}) {
    std::string error;
    EXPECT_EQ(platform::ClearSocketPath(root / c.name, &error), c.cleared) << c.name;
    EXPECT_EQ(Exists(root / c.name), !c.cleared) << c.name;
    EXPECT_EQ(error.empty(), c.cleared) << c.name;
  }
}

// ---- Real processes ----

// One only_one_probe process with its stdout read line by line and stdin held open.
class Probe {
 public:
  Probe(const std::string& runtime_dir, const std::string& unique, const std::string& stderr_path,
        bool child = false) {
    int out[2], in[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env.push_back(*e);
    env.push_back("XDG_RUNTIME_DIR=" + runtime_dir);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = ONLY_ONE_PROBE, u = unique, flag = "--child";
    std::vector<char*> argv = {exe.data(), u.data()};
    if (child) argv.push_back(flag.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  ~Probe() {
    if (pid_ > 0) Kill();
    if (child_ > 0) {
      kill(child_, SIGKILL);
    }
    close(out_);
    if (in_ >= 0) close(in_);
  }

  // The next line, or "" when the probe ended or the hang guard ran out.
  std::string Line() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kHangGuardSeconds);
    while (true) {
      std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.rfind("child ", 0) == 0) child_ = std::stoi(line.substr(6));
        return line;
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                         .count());
      if (left <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return "";
      char buf[256];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, std::size_t(n));
    }
  }
  // Skips the "unique" line and returns "first" or "second".
  std::string Outcome() {
    std::string line = Line();
    if (line.rfind("unique ", 0) == 0) {
      unique_ = line.substr(7);
      line = Line();
    }
    return line;
  }
  const std::string& unique() const { return unique_; }

  // Waits for the end; the exit status, or -1 after a signal or the hang guard.
  int Wait() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kHangGuardSeconds);
    while (std::chrono::steady_clock::now() < end) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(20000);
    }
    return -1;
  }
  // Closes stdin: the probe ends its loop as a clean exit.
  int End() {
    close(in_);
    in_ = -1;
    return Wait();
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  pid_t child_ = 0;
  int out_ = -1, in_ = -1;
  std::string buffer_;
  std::string unique_;
};

class OnlyOneProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(run_.c_str(), 0700);
  }
  std::unique_ptr<Probe> Start(const std::string& unique, bool child = false) {
    return std::make_unique<Probe>(run_, unique, err_, child);
  }
  std::string Folder() const { return run_ + "/only-one/"; }
  std::string Errors() const { return ReadFile(err_); }

  TempDir root_;
  const std::string run_ = root_ / "run";
  const std::string err_ = root_ / "stderr.txt";
};

TEST_F(OnlyOneProcesses, SecondEndsWithStatusZeroAndTheFirstIsCalled) {
  auto first = Start("1");
  ASSERT_EQ(first->Outcome(), "first");
  EXPECT_EQ(first->unique(), "1");
  EXPECT_TRUE(Exists(Folder() + "1.lock"));
  EXPECT_TRUE(Exists(Folder() + "1.sock"));
  // Every later start calls the first and ends through its own event loop.
  for (int i = 0; i < 2; ++i) {
    auto second = Start("1");
    EXPECT_EQ(second->Outcome(), "second");
    EXPECT_EQ(second->Line(), "end") << "the loop ends by itself";
    EXPECT_EQ(second->Wait(), 0);
    EXPECT_EQ(first->Line(), "shown");
  }
  // A clean end removes the socket; the next start is the first again.
  EXPECT_EQ(first->End(), 0);
  EXPECT_EQ(first->Line(), "end");
  EXPECT_FALSE(Exists(Folder() + "1.sock"));
  auto next = Start("1");
  EXPECT_EQ(next->Outcome(), "first");
  EXPECT_TRUE(Errors().empty()) << Errors();
}

TEST_F(OnlyOneProcesses, KilledFirstLeavesNothingThatBlocks) {
  // The killed instance leaves a child that inherited its descriptors: neither the
  // lock nor the socket may live on in it.
  auto first = Start("1", /*child=*/true);
  ASSERT_EQ(first->Outcome(), "first");
  ASSERT_EQ(first->Line().rfind("child ", 0), 0u);
  first->Kill();
  ASSERT_TRUE(Exists(Folder() + "1.lock")) << "stale lock file";
  ASSERT_TRUE(Exists(Folder() + "1.sock")) << "stale socket";

  auto next = Start("1");
  EXPECT_EQ(next->Outcome(), "first");
  auto second = Start("1");
  EXPECT_EQ(second->Outcome(), "second");
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_EQ(next->Line(), "shown") << "the new socket replaced the stale one";
  EXPECT_TRUE(Errors().empty()) << Errors();
}

TEST_F(OnlyOneProcesses, DifferentNamesRunSideBySide) {
  auto a = Start("alpha");
  auto b = Start("beta");
  ASSERT_EQ(a->Outcome(), "first");
  ASSERT_EQ(b->Outcome(), "first");
  auto b2 = Start("beta");
  EXPECT_EQ(b2->Outcome(), "second");
  EXPECT_EQ(b2->Wait(), 0);
  EXPECT_EQ(b->Line(), "shown");
  EXPECT_EQ(b->End(), 0);
  // Only beta was called.
  EXPECT_EQ(a->End(), 0);
  EXPECT_EQ(a->Line(), "end");
}

TEST_F(OnlyOneProcesses, EmptyUniqueIsTheExecutablePath) {
  auto first = Start("");
  ASSERT_EQ(first->Outcome(), "first");
  EXPECT_EQ(first->unique(), TKelOnlyOne::UniqueName("", ONLY_ONE_PROBE));
  EXPECT_EQ(first->unique().find('/'), std::string::npos);
  auto second = Start("");
  EXPECT_EQ(second->Outcome(), "second");
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_EQ(first->Line(), "shown");
}

TEST_F(OnlyOneProcesses, SimultaneousStartsLeaveExactlyOne) {
  std::vector<std::unique_ptr<Probe>> probes;
  for (int i = 0; i < 6; ++i) probes.push_back(Start("race"));
  int firsts = 0;
  Probe* winner = nullptr;
  for (auto& p : probes) {
    std::string outcome = p->Outcome();
    ASSERT_TRUE(outcome == "first" || outcome == "second") << outcome;
    if (outcome == "first") {
      ++firsts;
      winner = p.get();
    } else {
      EXPECT_EQ(p->Wait(), 0);
    }
  }
  ASSERT_EQ(firsts, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(winner->Line(), "shown");
}

TEST_F(OnlyOneProcesses, SocketNameTakenByARegularFile) {
  mkdir(Folder().substr(0, Folder().size() - 1).c_str(), 0700);
  WriteFile(Folder() + "1.sock", "not a socket");
  // The holder of the lock replaces the file with its socket and is reachable.
  auto first = Start("1");
  ASSERT_EQ(first->Outcome(), "first");
  struct stat st {};
  ASSERT_EQ(lstat((Folder() + "1.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  auto second = Start("1");
  EXPECT_EQ(second->Outcome(), "second");
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_EQ(first->Line(), "shown");
}

TEST_F(OnlyOneProcesses, SocketNameThatCannotBeFreedRunsWithoutSocket) {
  mkdir(Folder().substr(0, Folder().size() - 1).c_str(), 0700);
  mkdir((Folder() + "1.sock").c_str(), 0700);
  auto first = Start("1");
  ASSERT_EQ(first->Outcome(), "first");
  EXPECT_NE(Errors().find("running without it"), std::string::npos) << Errors();
  // The second cannot reach it and still ends.
  auto second = Start("1");
  EXPECT_EQ(second->Outcome(), "second");
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_NE(Errors().find("cannot be reached"), std::string::npos) << Errors();
}

TEST_F(OnlyOneProcesses, LockThatCannotBeTakenLetsEveryInstanceRun) {
  mkdir(Folder().substr(0, Folder().size() - 1).c_str(), 0700);
  mkdir((Folder() + "1.lock").c_str(), 0700);
  auto a = Start("1");
  auto b = Start("1");
  EXPECT_EQ(a->Outcome(), "first");
  EXPECT_EQ(b->Outcome(), "first");
  EXPECT_NE(Errors().find("running anyway"), std::string::npos) << Errors();
  EXPECT_FALSE(Exists(Folder() + "1.sock")) << "no socket without the lock";
}

}  // namespace
}  // namespace trawlex
