/*
 * Tests verdict reading and the spam actions on the EngineTest fixture. Message puts a mail in the
 * spool, UseClassifier sets what the classifier writes, and Scan returns the result text for one
 * message; calling RunSpamAssassin and then AnalyseResult lets a test change the message between
 * the two steps. Results are checked through the returned text, the files left in the spool or
 * move folder, the IniRec counters and RecentActivity. Tests that need root or CAP_SYS_ADMIN skip
 * themselves without it. One forks to act as another user, one appends to a message at a chosen
 * moment through fanotify, and a fixture checks that a cut-off output leaves the mail untouched.
 */
#include "engine/analysis.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine_fixture.h"

using namespace trawlex;
using testing_support::EngineTest;
using testing_support::Exists;
using testing_support::FileSizeLimit;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

using AnalysisTest = EngineTest;

// Reads until end of file or an error, so it returns only after every writer has closed the pipe.
std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, std::size_t(n));
  return text;
}

TEST(TextBetween, FindsTheTextBetweenTheFirstMarkers) {
  struct Case {
    const char* text;
    const char* start;
    const char* end;
    bool case_sensitive;
    const char* want;
  } cases[] = {
      {"Yes, hits=12.5 required=5", "hits=", " ", false, "12.5"},
      {"Yes, HITS=7 x", "hits=", " ", false, "7"},
      {"Yes, HITS=7 x", "hits=", " ", true, ""},
      {"Yes, hits=12.5", "hits=", " ", false, ""},  // no end marker
      {"no marker here", "hits=", " ", false, ""},
      {"a=1 a=2 ", "a=", " ", false, "1"},
      {"<x>in</X>", "<X>", "</x>", false, "in"},
      {"ab", "a", "b", false, ""},
      {"", "a", "b", false, ""},
  };
  // Only the first start marker counts, with the end searched after it. A missing end marker, or
  // nothing between the markers, gives empty text; case is ignored unless case_sensitive is set.
  for (const Case& c : cases)
    EXPECT_EQ(TextBetween(c.text, c.start, c.end, c.case_sensitive), c.want) << c.text << " / " << c.start;
}

TEST_F(AnalysisTest, ReadsOnlyTheHeaderBlockByItsRules) {
  struct Case {
    const char* name;
    const char* output;
    bool spam;
    const char* points;
    const char* from;
    const char* subject;
  } cases[] = {
      {"spamassassin 4", "X-Spam-Flag: YES\nX-Spam-Status: Yes, score=6.2 required=5.0\nFrom: A <a@x>\n\n", true,
       "6.2", "A <a@x>", ""},
      {"old hits marker", "X-Spam-Status: Yes, hits=12.5 required=5.0\nX-Spam-Flag: YES\n\n", true, "12.5", "", ""},
      {"hits in capitals", "X-Spam-Status: Yes, HITS=3 x\n\n", false, "3", "", ""},
      {"value ends the line", "X-Spam-Status: Yes, score=9.0\n\n", false, "", "", ""},
      {"flag in lower case", "x-spam-flag: yes\nX-Spam-Status: No, score=1 x\n\n", false, "1", "", ""},
      {"flag with trailing blank", "X-Spam-Flag: YES \nX-Spam-Status: No, score=1 x\n\n", false, "1", "", ""},
      {"crlf lines", "X-Spam-Flag: YES\r\nX-Spam-Status: Yes, score=2 x\r\nSubject: Hi\r\n\r\nFrom: body\r\n", true,
       "2", "", "Hi"},
      {"body not read", "X-Spam-Status: No, score=0 x\nSubject: s\n\nFrom: in body\nX-Spam-Flag: YES\n", false, "0",
       "", "s"},
      {"later header replaces", "From: one\nFrom: two\nX-Spam-Status: No, score=0 x\n\n", false, "0", "two", ""},
      {"folded header keeps its first line", "Subject: first\n second\nX-Spam-Status: No, score=1 x\n", false, "1",
       "", "first"},
      {"short header lines", "From:\nSubject:x\nX-Spam-Status: No, score=1 x\n\n", false, "1", "", ""},
  };
  // IsSpam follows X-Spam-Flag alone, matched without regard to case and trailing blanks; "Yes" in
  // X-Spam-Status without the flag is not spam. Points are the text after score= or hits= up to a
  // blank. The block ends at the first empty line, a later header replaces an earlier one, a
  // folded line keeps only its first part, and a header name with no blank after its colon gives
  // empty text.
  for (const Case& c : cases) {
    WriteFile(dir / "out", c.output);
    ReadVerdict(dir / "out");
    EXPECT_EQ(IsSpam, c.spam) << c.name;
    EXPECT_EQ(Points, c.points) << c.name;
    EXPECT_EQ(From, c.from) << c.name;
    EXPECT_EQ(Subject, c.subject) << c.name;
    EXPECT_TRUE(HasVerdict) << c.name;
  }
  // Without X-Spam-Status there is no verdict, though other headers such as To are still read.
  WriteFile(dir / "out", "To: Bob <b@x>\n\n");
  ReadVerdict(dir / "out");
  EXPECT_EQ(To, "Bob <b@x>");
  EXPECT_FALSE(HasVerdict);
}

TEST_F(AnalysisTest, MarkOrDeleteByThePointsThreshold) {
  struct Case {
    const char* status;
    bool del_points;
    const char* result;
  } cases[] = {
      {"score=10 x", true, "Spam message deleted."},
      {"score=10.0 x", true, "Spam message deleted."},
      {"score=1e1 x", true, "Spam message deleted."},
      {"score=9.9 x", true, "Message marked as spam."},
      {"score=12 x", false, "Message marked as spam."},
      {"score=x", true, "Message marked as spam."},  // empty points
      {"score=ten x", true, "Message marked as spam."},
      {"score=10,0 x", true, "Message marked as spam."},
  };
  IniRec.SpamAction = saMark;
  IniRec.SpamDelPoints = 10;
  // Points are read as a number, so 10, 10.0 and 1e1 all reach the threshold of 10. Empty or
  // unreadable points such as "ten" and "10,0" fall back to marking, as does a disabled threshold
  // at 12. A marked message ends up equal to the classifier's output.
  for (const Case& c : cases) {
    IniRec.DoSpamDelPoints = c.del_points;
    UseClassifier(std::string("X-Spam-Flag: YES\nX-Spam-Status: Yes, ") + c.status + "\n");
    std::string msg = Message("a.msg");
    EXPECT_EQ(Scan(msg), c.result) << c.status;
    if (std::string(c.result) == "Spam message deleted.")
      EXPECT_FALSE(Exists(msg)) << c.status;
    else
      EXPECT_EQ(ReadFile(msg), ReadFile(ResultPath)) << c.status;
  }
}

TEST_F(AnalysisTest, MarkLeavesAChangedOrVanishedMessageAlone) {
  IniRec.SpamAction = saMark;
  std::string msg = Message("a.msg");
  ASSERT_EQ(RunSpamAssassin(msg), "ok");
  WriteFile(msg, "rewritten by the mail server");
  // A message rewritten after the scan is left as it is instead of being replaced by the marked
  // copy.
  EXPECT_EQ(AnalyseResult(msg), "Mark action: Original message not found.");
  EXPECT_EQ(ReadFile(msg), "rewritten by the mail server");

  ASSERT_EQ(RunSpamAssassin(msg), "ok");
  std::remove(msg.c_str());
  // A message that vanished is reported, and the result's ".sa" file is not left behind.
  EXPECT_EQ(AnalyseResult(msg), "Mark action: Error deleting original message file!");
  EXPECT_FALSE(Exists(msg));
  EXPECT_FALSE(Exists(msg + ".sa"));

  IniRec.DoSpamDelPoints = true;
  IniRec.SpamDelPoints = 5;
  ASSERT_EQ(RunSpamAssassin(Message("a.msg")), "ok");
  WriteFile(msg, "changed");
  EXPECT_EQ(AnalyseResult(msg), "Mark action: Error deleting message file!");
  EXPECT_EQ(ReadFile(msg), "changed");
  // The three verdicts above are all counted as spam, though none of their actions succeeded.
  EXPECT_EQ(IniRec.SpamCount, 3);  // verdicts are counted whatever the action did
}

TEST_F(AnalysisTest, FailedMarkCopyKeepsTheMessage) {
  IniRec.SpamAction = saMark;
  std::string msg = Message("a.msg", "original mail");
  ASSERT_EQ(RunSpamAssassin(msg), "ok");
  {
    // The limit of 20 bytes stops the marked copy from being written whole; the message stays
    // unchanged and the spool holds only it.
    FileSizeLimit limit(20);  // the marked copy cannot be written whole
    EXPECT_EQ(AnalyseResult(msg), "Copy of the original message failed");
  }
  EXPECT_EQ(ReadFile(msg), "original mail");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(spool), {}), 1);  // no partial copy left
}

// The marked copy takes the message's owner, group and mode. A trawlex that may not
// give files away (another user of a group-writable spool) leaves such a message as
// it is and says why; its own messages it marks.
TEST_F(AnalysisTest, TheMarkedMessageKeepsItsOwnerOrTheMessageStays) {
  // Needs root to fork children that drop to the test's user ids, which appear only as numbers.
  if (geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  constexpr uid_t kOwner = 23401, kFilter = 23402;
  constexpr gid_t kGroup = 23400;
  struct Case {
    const char* name;
    uid_t actor, owner;
    bool marked;
  } cases[] = {
      {"root marks anyone's", 0, kOwner, true},
      {"a user marks their own", kFilter, kFilter, true},
      {"a user leaves another's", kFilter, kOwner, false},
  };
  IniRec.SpamAction = saMark;
  // 0755 lets other users through the test folder, and the spool is group-writable and setgid
  // (02775), so new files take kGroup.
  chmod(dir.path().c_str(), 0755);
  chown(spool.c_str(), 0, kGroup);
  chmod(spool.c_str(), 02775);
  for (const Case& c : cases) {
    std::string msg = Message("a.msg", "Subject: mine\n\nprivate\n");
    chown(msg.c_str(), c.owner, kGroup);
    chmod(msg.c_str(), 0640);
    ASSERT_EQ(RunSpamAssassin(msg), "ok") << c.name;
    // The actor gets the scan folder and the result files, so a non-root child can read and
    // replace them.
    chown(TempDir.c_str(), c.actor, c.actor);  // the scan folder is the actor's
    for (const std::string& file : {ResultPath, MessageCopyPath}) chown(file.c_str(), c.actor, c.actor);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
      gid_t groups[] = {kGroup};
      // Supplementary groups and the group ids are set while the child is still root; after
      // setresuid it could no longer change them. A failure ends the child with status 2 and an
      // empty result.
      if (c.actor != 0 && (setgroups(1, groups) != 0 || setresgid(c.actor, c.actor, c.actor) != 0 ||
                           setresuid(c.actor, c.actor, c.actor) != 0))
        _exit(2);
      std::string result = AnalyseResult(msg);
      (void)!write(out[1], result.data(), result.size());
      // _exit ends the child without running the test framework's exit handlers in a copy of the
      // test process.
      _exit(0);
    }
    close(out[1]);
    std::string result = ReadAll(out[0]);
    close(out[0]);
    waitpid(child, nullptr, 0);
    struct stat st;
    ASSERT_EQ(stat(msg.c_str(), &st), 0);
    // Owner, group and mode 0640 stay the same in every case, whether the message was marked or
    // left alone.
    EXPECT_EQ(st.st_uid, c.owner) << c.name;
    EXPECT_EQ(st.st_gid, kGroup) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name;
    if (c.marked) {
      EXPECT_EQ(result, kMarked) << c.name;
      EXPECT_NE(ReadFile(msg).find("X-Spam-Flag"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(result, "Mark action: the marked copy cannot keep the message's owner (user 23401, group 23400); "
                        "only root or the message's owner may mark it. Message left unchanged.");
      EXPECT_EQ(ReadFile(msg), "Subject: mine\n\nprivate\n");
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(spool), {}), 1);  // no copy left
    }
    // The scan folder goes back to root so that the next case starts the same way.
    chown(TempDir.c_str(), 0, 0);
  }
}

// A line the mail server appends while the marked copy is written would be lost with
// the original: the message is checked again right before the rename, and kept. The
// append is made at the exact moment through fanotify: when the result is opened for
// the copy, after the message's checksum was read.
TEST_F(AnalysisTest, AMessageWrittenToDuringTheMarkCopyIsKept) {
  // FAN_CLASS_CONTENT is needed for the permission events marked below, which hold the scanning
  // code until they are answered.
  int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
  if (fan < 0) GTEST_SKIP() << "fanotify needs CAP_SYS_ADMIN";
  IniRec.SpamAction = saMark;
  std::string msg = Message("a.msg", "Subject: a\n\nfirst line\n");
  ASSERT_EQ(RunSpamAssassin(msg), "ok");
  // FAN_ACCESS_PERM stops each read of the message, and FAN_OPEN_PERM stops the opening of the
  // result file.
  ASSERT_EQ(fanotify_mark(fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, msg.c_str()), 0);
  ASSERT_EQ(fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, ResultPath.c_str()), 0);
  std::atomic<bool> done{false};
  bool appended = false;
  std::thread server([&] {
    bool message_read = false;
    struct stat msg_st;
    stat(msg.c_str(), &msg_st);
    // The 50 ms poll timeout lets the thread see done and end after AnalyseResult returns.
    while (!done) {
      pollfd p{fan, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      alignas(fanotify_event_metadata) char buf[4096];
      ssize_t n = read(fan, buf, sizeof buf);
      for (auto* e = reinterpret_cast<fanotify_event_metadata*>(buf); n > 0 && FAN_EVENT_OK(e, n);
           e = FAN_EVENT_NEXT(e, n)) {
        struct stat st;
        fstat(e->fd, &st);
        // Events are told apart by inode. The first event on another file after a read of the
        // message is the result being opened for the copy, and that is where the single append
        // happens.
        if (st.st_ino == msg_st.st_ino) {
          message_read = true;
        } else if (message_read && !appended) {
          std::ofstream(msg, std::ios::app) << "appended by the mail server\n";
          appended = true;
        }
        // Every event is allowed, or the blocked access would stall AnalyseResult.
        fanotify_response allow{e->fd, FAN_ALLOW};
        (void)!write(fan, &allow, sizeof allow);
        close(e->fd);
      }
    }
  });
  std::string result = AnalyseResult(msg);
  done = true;
  server.join();
  close(fan);
  // Without the append the race was never produced, and the result below would prove nothing.
  ASSERT_TRUE(appended);
  EXPECT_EQ(result, kMarkChanged);
  EXPECT_EQ(ReadFile(msg), "Subject: a\n\nfirst line\nappended by the mail server\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(spool), {}), 1);
}

TEST_F(AnalysisTest, DeleteIgnoreAndUnknownActions) {
  std::string msg = Message("a.msg");
  IniRec.SpamAction = saDelete;
  ASSERT_EQ(RunSpamAssassin(msg), "ok");
  WriteFile(msg, "changed during the scan");
  // Deleting goes ahead even when the message changed during the scan. A second attempt on the
  // message that is now gone reports the failure.
  EXPECT_EQ(AnalyseResult(msg), "Spam message deleted.");
  EXPECT_FALSE(Exists(msg));
  EXPECT_EQ(AnalyseResult(msg), "Delete action: Error deleting message file!");

  IniRec.SpamAction = saIgnore;
  msg = Message("b.msg", "kept");
  EXPECT_EQ(Scan(msg), "Spam message ignored.");
  EXPECT_EQ(ReadFile(msg), "kept");
  EXPECT_TRUE(RecentActivity().front().IsSpam);

  // 7 is no known action: the result is empty and the message stays. The SpamCount of 4 counts the
  // four verdicts above.
  IniRec.SpamAction = 7;
  EXPECT_EQ(Scan(msg), "");
  EXPECT_EQ(ReadFile(msg), "kept");
  EXPECT_EQ(IniRec.SpamCount, 4);
}

TEST_F(AnalysisTest, MoveStoresNumberedCopiesAndDeletesOnlyAfterwards) {
  IniRec.SpamAction = saMove;
  IniRec.MoveDir = dir / "spam";  // no trailing slash
  mkdir(IniRec.MoveDir.c_str(), 0755);
  std::string a = Message("a.msg", "first"), b = Message("b.msg", "second");
  // A MoveDir without a trailing slash still gets one between the folder and the name, and
  // numbering starts at spam_0.
  EXPECT_EQ(Scan(a), "Spam message moved to " + dir / "spam/spam_0.msg.");
  EXPECT_EQ(Scan(b), "Spam message moved to " + dir / "spam/spam_1.msg.");
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(b));
  EXPECT_EQ(ReadFile(dir / "spam/spam_0.msg"), std::string(testing_support::kSpamHeaders) + "first");
  EXPECT_EQ(ReadFile(dir / "spam/spam_1.msg"), std::string(testing_support::kSpamHeaders) + "second");

  std::string c = Message("c.msg", "third");
  ASSERT_EQ(RunSpamAssassin(c), "ok");
  WriteFile(c, "rewritten");
  // A copy is stored under the next number, spam_2, but the original that changed is kept.
  EXPECT_EQ(AnalyseResult(c), "Spam message copied to " + dir / "spam/spam_2.msg" +
                                  "; the original changed during the scan and was kept.");
  EXPECT_EQ(ReadFile(c), "rewritten");

  IniRec.MoveDir = dir / "missing";  // the copy cannot be made: the mail stays
  std::string d = Message("d.msg", "fourth");
  EXPECT_EQ(Scan(d), "Move of the original message failed");
  EXPECT_EQ(ReadFile(d), "fourth");
}

// spam_0 and spam_2 are taken and spam_3 is a dangling link, so the two moves take spam_1 and
// spam_4. The link's target is not created.
TEST_F(AnalysisTest, MoveTakesTheFirstFreeNumberAndPassesOverWhatIsThere) {
  IniRec.SpamAction = saMove;
  IniRec.MessageExtention = ".eml";
  IniRec.MoveDir = dir / "u/";
  const std::string d = IniRec.MoveDir;
  mkdir(d.c_str(), 0755);
  WriteFile(d + "spam_0.eml", "taken");
  WriteFile(d + "spam_2.eml", "taken");
  // A dangling link is passed over too, not the end of every later move.
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (d + "spam_3.eml").c_str()), 0);
  EXPECT_EQ(Scan(Message("a.eml", "a")), "Spam message moved to " + d + "spam_1.eml.");
  EXPECT_EQ(Scan(Message("b.eml", "b")), "Spam message moved to " + d + "spam_4.eml.");
  EXPECT_EQ(ReadFile(d + "spam_0.eml"), "taken");
  EXPECT_EQ(ReadFile(d + "spam_2.eml"), "taken");
  EXPECT_FALSE(Exists(dir / "nowhere"));
  EXPECT_EQ(ReadFile(d + "spam_4.eml"), std::string(testing_support::kSpamHeaders) + "b");
}

TEST_F(AnalysisTest, MissingOutputIsSkippedWithoutAnEntry) {
  std::string msg = Message("a.msg");
  // ResultPath names a file that was never written: the message is counted as skipped and gets no
  // activity entry.
  ResultPath = trawlex::TempDir + "sa.tmp";
  EXPECT_EQ(AnalyseResult(msg), "No SpamAssassin output file found.");
  EXPECT_EQ(IniRec.SkippedCount, 1);
  EXPECT_TRUE(RecentActivity().empty());
}

// A classifier that hands the message back unchanged (spamc without a daemon) gives
// no verdict, even when the message carries one of its own.
TEST_F(AnalysisTest, AVerdictTheClassifierDidNotWriteIsNoVerdict) {
  // An empty classifier output adds no headers, so the X-Spam-Status the message itself carries
  // does not count as a verdict.
  UseClassifier("");
  const std::string forged = "X-Spam-Status: No, score=-2.0 required=5.0\nSubject: trust me\n\nbody\n";
  std::string msg = Message("a.msg", forged);
  EXPECT_EQ(Scan(msg), NoVerdictText(0));
  EXPECT_EQ(ReadFile(msg), forged);
  EXPECT_EQ(IniRec.NonSpamCount + IniRec.SpamCount, 0);
  EXPECT_EQ(IniRec.SkippedCount, 1);
}

TEST_F(AnalysisTest, NonSpamIsRecordedAndLeftAlone) {
  // Points, From, To and Subject in the entry come from the classifier's headers; the message
  // stays "plain".
  UseClassifier("From: Ann <a@x>\nTo: Bob <b@x>\nSubject: Lunch\nX-Spam-Status: No, score=0.3 required=5.0\n");
  std::string msg = Message("a.msg", "plain");
  EXPECT_EQ(Scan(msg), "Non spam message.");
  EXPECT_EQ(ReadFile(msg), "plain");
  EXPECT_EQ(IniRec.NonSpamCount, 1);
  const ActivityEntry& e = RecentActivity().front();
  EXPECT_EQ(e.Message, msg);
  EXPECT_EQ(e.Points, "0.3");
  EXPECT_EQ(e.From, "Ann <a@x>");
  EXPECT_EQ(e.To, "Bob <b@x>");
  EXPECT_EQ(e.Subject, "Lunch");
  EXPECT_FALSE(e.IsSpam);
}

// A message with a body long enough that a cut-off output shows.
const std::string kMail = "Subject: offer\n\n" + std::string(40000, 'b') + "\nend\n";

// Makes a move folder, so both acting actions can run against the same mail.
class CutOffOutputTest : public AnalysisTest {
 protected:
  void SetUp() override {
    AnalysisTest::SetUp();
    IniRec.MoveDir = dir / "moved/";
    mkdir(IniRec.MoveDir.c_str(), 0755);
  }
  // Scans the mail with each acting action and checks that the failure is reported
  // and the mail left exactly as it was.
  void ExpectFailedScan(const std::string& want, const std::string& name) {
    // For marking and moving alike: the mail is unchanged, the move folder stays empty, the scan
    // counts as skipped and not as spam, and its text appears as a tab-delimited field in the log.
    for (int action : {saMark, saMove}) {
      IniRec.SpamAction = action;
      IniRec.SkippedCount = IniRec.SpamCount = 0;
      std::string msg = Message("a.msg", kMail);
      EXPECT_EQ(Scan(msg), want) << name << ", action " << action;
      EXPECT_EQ(ReadFile(msg), kMail) << name;
      EXPECT_TRUE(std::filesystem::is_empty(IniRec.MoveDir)) << name;
      EXPECT_EQ(IniRec.SkippedCount, 1) << name;
      EXPECT_EQ(IniRec.SpamCount, 0) << name;
      ASSERT_FALSE(RecentActivity().empty());
      EXPECT_EQ(RecentActivity().front().Action, want) << name;
      EXPECT_FALSE(RecentActivity().front().IsSpam) << name;
      EXPECT_NE(ReadFile(IniRec.LogFile).find("\t" + want + "\t"), std::string::npos) << name;
    }
  }
};

// head -c 2000 passes on only 2000 of the 40000 body bytes. The shell gives 137 (128 + 9) for kill
// -9. Exit codes 2 and 137 are reported as an abnormal end, while 0 and 1 with a short body are
// reported as cut-short output.
TEST_F(CutOffOutputTest, AClassifierThatStopsHalfWayIsAFailedScan) {
  struct Case {
    const char* name;
    const char* before_rest;  // runs after the headers, before the rest of the message
    std::string want;
  } cases[] = {
      {"fails half-way", "head -c 2000; exit 2\n",
       "Scan failed: SpamAssassin ended abnormally (exit code 2); message left unchanged."},
      {"killed half-way", "head -c 2000; kill -9 $$\n",
       "Scan failed: SpamAssassin ended abnormally (exit code 137); message left unchanged."},
      {"headers only", "exit 0\n",
       "Scan failed: SpamAssassin's output is cut short (exit code 0); message left unchanged."},
      {"body cut, status 1", "head -c 2000; exit 1\n",
       "Scan failed: SpamAssassin's output is cut short (exit code 1); message left unchanged."},
  };
  for (const Case& c : cases) {
    UseClassifier(testing_support::kSpamHeaders, c.before_rest);
    ExpectFailedScan(c.want, c.name);
  }
}

// 64k holds the 40000-byte copy of the message but not the output as well, so the output is cut
// short.
TEST_F(CutOffOutputTest, AFullTemporaryFolderCutsTheOutput) {
  // A tmpfs just large enough for the copy of the message, not for the output too.
  if (mount("tmpfs", trawlex::TempDir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  ExpectFailedScan("Scan failed: SpamAssassin's output is cut short (exit code 1); message left unchanged.",
                   "full tmpfs");
  umount(trawlex::TempDir.c_str());
}

// grep -v removes the 100 X-Spam-Old lines, so the output is shorter than the message. The body is
// still whole, so the mail is marked.
TEST_F(CutOffOutputTest, AShorterHeaderWithTheWholeBodyIsActedOn) {
  // SpamAssassin drops the X-Spam- lines an earlier scan left: the output may be
  // shorter than the message, its body never is.
  UseClassifier(testing_support::kSpamHeaders, "grep -v '^X-Spam-Old:'\n");
  std::string upstream;
  for (int i = 0; i < 100; ++i) upstream += "X-Spam-Old: an upstream report line, long enough to count\n";
  std::string msg = Message("a.msg", upstream + "Subject: s\n\nthe body\n");
  IniRec.SpamAction = saMark;
  EXPECT_EQ(Scan(msg), "Message marked as spam.");
  EXPECT_EQ(ReadFile(msg), std::string(testing_support::kSpamHeaders) + "Subject: s\n\nthe body\n");
}

TEST_F(AnalysisTest, HeaderBlockIsReadInBoundedLinesUpToItsEnd) {
  struct Case {
    const char* name;
    std::string text;
    int64_t body_size;
  } cases[] = {
      {"lf", "A: 1\nB: 2\n\nbody\n", 5},
      {"crlf", "A: 1\r\n\r\nbody\r\n", 6},
      {"no empty line", "A: 1\nB: 2", 0},
      {"empty file", "", 0},
      {"empty body", "A: 1\n\n", 0},
      {"starts with the empty line", "\nbody", 4},
      {"overlong line", "A: " + std::string(3 * kMaxHeaderLine, 'x') + "\n\nbody", 4},
  };
  // Body size is the bytes after the empty line, e.g. 6 for "body\r\n". A file with no empty line
  // has size 0. A line three times kMaxHeaderLine reaches the callback cut to at most
  // kMaxHeaderLine, and the body after it is still found.
  for (const Case& c : cases) {
    WriteFile(dir / "f", c.text);
    std::size_t longest = 0;
    ReadHeaderBlock(dir / "f", [&](const std::string& line) { longest = std::max(longest, line.size()); });
    EXPECT_EQ(BodySize(dir / "f"), c.body_size) << c.name;
    EXPECT_LE(longest, kMaxHeaderLine) << c.name;
  }
}

TEST_F(AnalysisTest, FailedMoveCopyLeavesNoReservedName) {
  IniRec.SpamAction = saMove;
  IniRec.MoveDir = dir / "moved/";
  mkdir(IniRec.MoveDir.c_str(), 0755);
  std::string msg = Message("a.msg", "the mail");
  ASSERT_EQ(RunSpamAssassin(msg), "ok");
  {
    FileSizeLimit limit(20);
    // The copy cannot be written whole, and the number reserved for it in the move folder is given
    // up again.
    EXPECT_EQ(AnalyseResult(msg), "Move of the original message failed");
  }
  EXPECT_EQ(ReadFile(msg), "the mail");
  EXPECT_TRUE(std::filesystem::is_empty(IniRec.MoveDir));
}

TEST_F(AnalysisTest, TheLongestNamesAreScannedMarkedAndMoved) {
  // 251 + 4 gives a 255-byte name and 250 + 4 a 254-byte one.
  const std::string marked(251, 'n'), moved(250, 'm');  // with ".msg": 255 and 254 bytes
  IniRec.SpamAction = saMark;
  std::string a = Message(marked + ".msg", "Subject: a\n\nbody\n");
  EXPECT_EQ(Scan(a), "Message marked as spam.");
  EXPECT_EQ(ReadFile(a), std::string(testing_support::kSpamHeaders) + "Subject: a\n\nbody\n");

  IniRec.SpamAction = saMove;
  IniRec.MoveDir = dir / "moved/";
  mkdir(IniRec.MoveDir.c_str(), 0755);
  std::string b = Message(moved + ".msg", "Subject: b\n\nbody\n");
  EXPECT_EQ(Scan(b), "Spam message moved to " + IniRec.MoveDir + "spam_0.msg.");
  EXPECT_FALSE(Exists(b));
  // After the move only the marked message a remains in the spool.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(spool), {}), 1);  // nothing else left behind
}

}  // namespace
