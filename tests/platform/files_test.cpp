#include "platform/files.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/folder.h"
#include "platform/paths.h"
#include "platform/private_folder.h"
#include "tests/host/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace platform;
using testing_support::Exists;
using testing_support::ScopedEnv;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

TEST(Files, Crc32OfKnownContents) {
  TempDir dir;
  struct Case {
    std::string content;
    uint32_t crc;
  } cases[] = {
      {"", 0},
      {"123456789", 0xCBF43926u},
      {"a", 0xE8B7BE43u},
      // Longer than one 32768-byte block, so blocks are chained correctly.
      {std::string(100000, 'x'), 0xFE071171u},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "f", c.content);
    EXPECT_EQ(FileCrc32(dir / "f"), c.crc) << c.content.size() << " bytes";
  }
  EXPECT_THROW(FileCrc32(dir / "missing"), IoError);
  EXPECT_THROW(FileSizeOf(dir / "missing"), IoError);
}

TEST(Files, CopyReplacesWholeFileAndNeverWritesThroughALink) {
  TempDir dir;
  WriteFile(dir / "src", "new content");
  WriteFile(dir / "victim", "must stay");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "dst").c_str()), 0);

  ASSERT_TRUE(CopyFileReplacing(dir / "src", dir / "dst"));
  EXPECT_EQ(ReadFile(dir / "dst"), "new content");
  EXPECT_EQ(ReadFile(dir / "victim"), "must stay");
  struct stat st;
  ASSERT_EQ(lstat((dir / "dst").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  ASSERT_TRUE(CopyFileReplacing(dir / "src", dir / "a/b/c.txt"));  // folders are created
  EXPECT_EQ(ReadFile(dir / "a/b/c.txt"), "new content");
  EXPECT_FALSE(CopyFileReplacing(dir / "missing", dir / "x"));
  EXPECT_FALSE(Exists(dir / "x"));
}

TEST(Files, CopyFailureLeavesNoTemporaryBehind) {
  TempDir dir;
  WriteFile(dir / "src", "content");
  ASSERT_EQ(mkdir((dir / "target").c_str(), 0755), 0);
  // A directory in the way: the final rename fails.
  ASSERT_EQ(mkdir((dir / "target/dst").c_str(), 0755), 0);
  WriteFile(dir / "target/dst/inside", "");
  EXPECT_FALSE(CopyFileReplacing(dir / "src", dir / "target/dst"));
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(dir / "target")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"dst"});
}

// Without /proc (a container, a chroot) an unnamed file cannot be given a name by a
// user without privileges: the copy is written under a temporary name instead.
TEST(Files, CopiesAreWrittenWithoutProc) {
  if (geteuid() != 0) GTEST_SKIP() << "hiding /proc needs root";
  TempDir dir;
  WriteFile(dir / "source", "the message\n");
  WriteFile(dir / "m.msg", "old\n");
  chmod(dir.path().c_str(), 0755);
  chown(dir.path().c_str(), 23402, 23402);
  pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      _exit(2);
    int source = open((dir / "source").c_str(), O_RDONLY);
    if (setresgid(23402, 23402, 23402) != 0 || setresuid(23402, 23402, 23402) != 0) _exit(2);
    Folder folder = Folder::Open(dir.path());
    bool first = folder.WriteCopy(source, "m.msg", FileOwner{.mode = 0640});
    bool second = CopyFileReplacing(dir / "source", dir / "copy.msg");
    _exit(first && second ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(dir / "m.msg"), "the message\n");
  EXPECT_EQ(ReadFile(dir / "copy.msg"), "the message\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);  // no temporary left
}

TEST(Files, InUseWhileAnyDescriptorIsOpen) {
  TempDir dir;
  std::string f = dir / "msg";
  WriteFile(f, "x");
  EXPECT_FALSE(IsFileInUse(f));
  EXPECT_FALSE(IsFileInUse(dir / "missing"));
  {
    int fd = open(f.c_str(), O_WRONLY);
    EXPECT_TRUE(IsFileInUse(f));
    close(fd);
  }
  EXPECT_FALSE(IsFileInUse(f));
  // Held by another process.
  pid_t child = fork();
  if (child == 0) {
    int fd = open(f.c_str(), O_RDONLY);
    (void)fd;
    sleep(30);
    _exit(0);
  }
  for (int i = 0; i < 200 && !IsFileInUse(f); ++i) usleep(10000);
  EXPECT_TRUE(IsFileInUse(f));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(IsFileInUse(f));
}

// IsFileInUse(path) in a child that is `nobody` holding only CAP_LEASE: 1 in use,
// 0 free, 2 when the child could not become that user.
int InUseAsNobodyWithLeaseCapability(const std::string& path) {
  pid_t child = fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].effective = data[0].permitted = 1u << CAP_LEASE;
    if (setgroups(0, nullptr) != 0 || prctl(PR_SET_KEEPCAPS, 1) != 0 || setgid(65534) != 0 || setuid(65534) != 0 ||
        syscall(SYS_capset, &header, data) != 0)
      _exit(2);
    _exit(IsFileInUse(path) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// A user who does not own the message takes the lease too when given CAP_LEASE, and
// so sees holders it could not see in /proc, such as a process of root.
TEST(Files, NonOwnerWithLeaseCapabilitySeesEveryHolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  std::string f = dir / "msg";
  WriteFile(f, "x");
  EXPECT_EQ(InUseAsNobodyWithLeaseCapability(f), 0);
  int fd = open(f.c_str(), O_RDONLY);
  EXPECT_EQ(InUseAsNobodyWithLeaseCapability(f), 1);
  close(fd);
  EXPECT_EQ(InUseAsNobodyWithLeaseCapability(f), 0);
}

TEST(Files, AppendsFromManyWritersNeverInterleaveWithinALine) {
  TempDir dir;
  std::string log = dir / "log";
  const int writers = 4, lines = 2000;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      std::string line = std::string(200, char('a' + w)) + "\r\n";
      for (int i = 0; i < lines; ++i) AppendWhole(log, line);
    });
  for (auto& t : threads) t.join();
  std::istringstream in(ReadFile(log));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.size(), 201u);
    ASSERT_EQ(line.find_first_not_of(line[0]), 200u);
    ++count;
  }
  EXPECT_EQ(count, writers * lines);
  EXPECT_FALSE(AppendWhole(dir / "no/such/dir/log", "x"));
}

// A log holds senders and subjects: created for its owner and group only, and never
// appended to through a link that someone put in its place.
TEST(Files, LogsAreNotForEveryoneAndNotWrittenThroughALink) {
  TempDir dir;
  mode_t old_mask = umask(022);
  ASSERT_TRUE(AppendWhole(dir / "trawlex.log", "line\n"));
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat((dir / "trawlex.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  WriteFile(dir / "profile", "safe\n");
  ASSERT_EQ(symlink((dir / "profile").c_str(), (dir / "debug.log").c_str()), 0);
  EXPECT_FALSE(AppendWhole(dir / "debug.log", "Subject: spam\n"));
  EXPECT_EQ(ReadFile(dir / "profile"), "safe\n");

}

// The run folder is new at every start: a name another user made in advance (the
// fixed names of the past included) is never taken, and the folders of killed runs
// are swept while those of living ones stay.
TEST(Files, RunFoldersAreNewPrivateAndSweptAfterAKill) {
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
  const std::string uid = std::to_string(geteuid());
  ASSERT_EQ(mkdir((dir / ("trawlex-" + uid)).c_str(), 0777), 0);
  ASSERT_EQ(symlink("/", (dir / "trawlex-linked").c_str()), 0);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  auto holder = [&](bool leave_marked) {
    pid_t child = fork();
    if (child == 0) {
      std::string mine = TakeRunFolder("trawlex-");
      WriteFile(mine + "sa.tmp", "left by a killed run");
      if (!leave_marked) unlink((mine + ".held").c_str());  // as if killed before it was locked
      (void)!write(ready[1], mine.c_str(), mine.size());
      pause();
      _exit(0);
    }
    char buf[4096];
    ssize_t n = read(ready[0], buf, sizeof buf);
    return std::make_pair(child, std::string(buf, std::size_t(std::max<ssize_t>(n, 0))));
  };
  auto [killed, killed_folder] = holder(true);
  auto [unmarked, unmarked_folder] = holder(false);
  auto [living, living_folder] = holder(true);
  for (pid_t p : {killed, unmarked}) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  std::string mine = TakeRunFolder("trawlex-");
  struct stat st;
  ASSERT_EQ(lstat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(mine.rfind(dir / "trawlex-", 0), 0u) << mine;
  for (const std::string& other : {killed_folder, unmarked_folder, living_folder, dir / ("trawlex-" + uid + "/")})
    EXPECT_NE(mine, other);
  EXPECT_FALSE(Exists(killed_folder));
  EXPECT_TRUE(Exists(unmarked_folder + "sa.tmp"));  // maybe a run that is just starting
  EXPECT_TRUE(Exists(living_folder + "sa.tmp"));
  EXPECT_TRUE(Exists(dir / ("trawlex-" + uid)));  // not this user's run folder: left alone
  EXPECT_TRUE(Exists(dir / "trawlex-linked"));
  ReleaseRunFolder();
  EXPECT_FALSE(Exists(mine));
  kill(living, SIGKILL);
  waitpid(living, nullptr, 0);
}

}  // namespace
