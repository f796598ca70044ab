/*
 * Tests of SpoolLock, which takes the file .trawlex.lock in a spool folder so that only one holder
 * has it at a time. Take reports Taken, HeldElsewhere with a message naming the holding process,
 * or Failed, and Release lets another object take it. A link planted at the lock's name, or
 * another user's read lock on the file, does not stop a Take.
 */
#include "platform/spool_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/support/temp_dir.h"

using platform::SpoolLock;
using platform::SpoolLockResult;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

TEST(SpoolLock, OneHolderAtATimeAndNothingPlantedIsFollowed) {
  testing_support::TempDir dir;
  std::string error;
  SpoolLock first, second;
  // The first Take creates the lock file with mode 0644.
  ASSERT_EQ(first.Take(dir.path(), &error), SpoolLockResult::Taken) << error;
  const std::string file = dir / ".trawlex.lock";
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Both objects live in this process, yet the second is refused, so holding belongs to each
  // SpoolLock object and not to the process.
  EXPECT_EQ(second.Take(dir.path(), &error), SpoolLockResult::HeldElsewhere);
  EXPECT_EQ(error, "process " + std::to_string(getpid()) + " holds it");
  first.Release();
  EXPECT_EQ(second.Take(dir.path(), &error), SpoolLockResult::Taken) << error;
  second.Release();

  // A link in its place is replaced, never written through.
  const std::string target = dir / "target";
  WriteFile(target, "precious");
  std::filesystem::remove(file);
  ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
  // After a link was planted at the name, Take still succeeds, the link's target is left as it was
  // and the name ends up as a regular file.
  EXPECT_EQ(first.Take(dir.path(), &error), SpoolLockResult::Taken) << error;
  EXPECT_EQ(ReadFile(target), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(file));

  // A folder that does not exist gives Failed.
  EXPECT_EQ(second.Take(dir / "missing", &error), SpoolLockResult::Failed);
}

// A reader of another user who holds a read lock on the file (to keep trawlex from
// starting) is passed by: trawlex puts a fresh file in its place.
TEST(SpoolLock, AnotherUsersReadLockCannotKeepTrawlexOff) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing_support::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  std::string error;
  {
    // The lock goes out of scope before the fork, leaving a 0644 file that user 65534 can open to
    // read.
    SpoolLock once;  // leaves the file behind, readable by all
    ASSERT_EQ(once.Take(dir.path(), &error), SpoolLockResult::Taken);
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t intruder = fork();
  if (intruder == 0) {
    // The child becomes user and group 65534, takes a read lock on the lock file, reports 'y' or
    // 'n' through the pipe and then waits until it is killed.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    int fd = open((dir / ".trawlex.lock").c_str(), O_RDONLY);
    struct flock l;
    std::memset(&l, 0, sizeof l);
    l.l_type = F_RDLCK;
    char ok = (fd >= 0 && fcntl(fd, F_OFD_SETLK, &l) == 0) ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y') << "the intruder could not take its read lock";
  SpoolLock lock;
  // Take succeeds even while the other user's read lock is held on the file.
  EXPECT_EQ(lock.Take(dir.path(), &error), SpoolLockResult::Taken) << error;
  kill(intruder, SIGKILL);
  waitpid(intruder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
