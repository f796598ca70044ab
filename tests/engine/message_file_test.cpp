// Messages that are not what they seem: pipes, devices and links in the spool, and
// folders swapped for links between the scan and the action.
#include "engine/message_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "engine_fixture.h"

using namespace trawlex;
using testing_support::EngineTest;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// Content of a file in a folder outside the spool; each test checks that it is never read, copied
// or changed through a link.
const char kSecret[] = "Subject: private\n\nthe secret of someone else\n";

class MessageFileTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    alarm(120);  // a scan that blocks on a pipe or reads a device forever fails here
    IniRec.MoveDir = dir / "moved/";
    mkdir(IniRec.MoveDir.c_str(), 0755);
    outside = dir / "outside/";
    mkdir(outside.c_str(), 0700);
    WriteFile(outside + "x.msg", kSecret);
  }
  void TearDown() override {
    // Cancels the pending alarm so it cannot end the process during a later test.
    alarm(0);
    EngineTest::TearDown();
  }
  std::string outside;
};

// Each spam action is tried against each kind of non-regular entry named x.msg: the scan must
// refuse it, count one skip, leave the entry of the same type, leave the move folder empty and
// make no copy of the secret.
TEST_F(MessageFileTest, OnlyRegularFilesAreScanned) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"pipe", [](const std::string& p) { mkfifo(p.c_str(), 0644); }},
      {"link to a device", [](const std::string& p) { (void)!symlink("/dev/zero", p.c_str()); }},
      {"link to a file outside", [&](const std::string& p) { (void)!symlink((outside + "x.msg").c_str(), p.c_str()); }},
      {"folder", [](const std::string& p) { mkdir(p.c_str(), 0755); }},
  };
  for (int action : {saMark, saMove}) {
    IniRec.SpamAction = action;
    for (const Case& c : cases) {
      std::string msg = spool + "x.msg";
      // remove_all clears whatever the previous case left, including a folder, so mkfifo, symlink
      // and mkdir can create the new entry.
      fs::remove_all(msg);
      c.make(msg);
      IniRec.SkippedCount = 0;
      // symlink_status gives the entry's own type rather than its target's, so a link must still
      // be a link after the scan.
      fs::file_type kind = fs::symlink_status(msg).type();
      EXPECT_EQ(Scan(msg), "Not a regular file (a link, pipe, device or folder); message left unchanged.") << c.name;
      EXPECT_EQ(IniRec.SkippedCount, 1) << c.name;
      EXPECT_TRUE(Exists(msg)) << c.name;
      EXPECT_EQ(fs::symlink_status(msg).type(), kind) << c.name;
      EXPECT_TRUE(fs::is_empty(IniRec.MoveDir)) << c.name;
      EXPECT_EQ(ReadFile(outside + "x.msg"), kSecret) << c.name;
      EXPECT_FALSE(Exists(MessageCopyPath)) << c.name;  // the secret was never copied
    }
  }
}

// With subfolders watched, sub is a link to the outside folder, so spool/sub/x.msg resolves to the
// secret; the path must be refused before any read.
TEST_F(MessageFileTest, NothingOutsideTheSpoolIsReadThroughAFolderLink) {
  IniRec.MonitorSubDirs = true;
  ASSERT_EQ(symlink(outside.c_str(), (spool + "sub").c_str()), 0);
  EXPECT_EQ(Scan(spool + "sub/x.msg"),
            "A folder on the message's path is a link out of the watched folder; message left unchanged.");
  EXPECT_FALSE(Exists(MessageCopyPath));
  EXPECT_EQ(IniRec.SkippedCount, 1);
}

// The scan succeeds on the real folder; only the action step meets the link, and each action must
// fail or copy rather than touch the outside file.
TEST_F(MessageFileTest, ActionsNeverReachThroughAFolderSwappedForALink) {
  IniRec.MonitorSubDirs = true;
  struct Case {
    int action;
    std::string want;
  } cases[] = {
      {saMark, "Mark action: Original message not found."},
      {saDelete, "Delete action: Error deleting message file!"},
      {saMove, "Spam message copied to " + IniRec.MoveDir + "spam_0.msg; the original changed during the scan and was kept."},
  };
  for (const Case& c : cases) {
    IniRec.SpamAction = c.action;
    mkdir((spool + "sub").c_str(), 0755);
    std::string msg = Message("sub/x.msg", kSecret);
    ASSERT_EQ(RunSpamAssassin(msg), "ok");
    // Between the scan and the action the folder becomes a link to one that holds
    // a file of the same name and content.
    fs::rename(spool + "sub", spool + "sub.real");
    ASSERT_EQ(symlink(outside.c_str(), (spool + "sub").c_str()), 0);
    EXPECT_EQ(AnalyseResult(msg), c.want) << c.action;
    EXPECT_EQ(ReadFile(outside + "x.msg"), kSecret) << c.action;
    // Counts the entries in outside; 1 means only x.msg, so the move action wrote nothing there.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1) << c.action;  // nothing added there
    EXPECT_EQ(ReadFile(spool + "sub.real/x.msg"), kSecret) << c.action;
    // Clears the link and the renamed folder so the next case's mkdir and symlink succeed.
    fs::remove(spool + "sub");
    fs::remove_all(spool + "sub.real");
  }
}

}  // namespace
