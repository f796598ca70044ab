// The real trawlex program on a spool folder: real inotify, the real SpamAssassin (or
// a trivial classifier where only speed matters), real files.
#include "tests/host/trawlex_program.h"

#include <sstream>

using namespace trawlex_program;

namespace {

// Four ways a message can arrive (written in place, renamed in from another folder, copied,
// written as ham) must each be logged exactly once, and renaming a message that was already
// scanned must not count as a new arrival.
TEST_F(TrawlexProgram, ArrivingMessagesAreScannedOnceAndSpamIsMarked) {
  WriteIni("SpamAction=1\n");
  Start();
  std::string spam = ReadFile(kExamples + "sample-spam.txt"), ham = ReadFile(kExamples + "sample-nonspam.txt");
  WriteFile(spool + "created.msg", spam);
  fs::create_directories(root / "outside");
  // moved.msg is written outside the spool first, so it enters the spool only by the rename and
  // never appears there half written.
  WriteFile(root / "outside/moved.msg", spam);
  fs::rename(root / "outside/moved.msg", spool + "moved.msg");
  fs::copy_file(kExamples + "sample-spam.txt", spool + "copied.msg");
  WriteFile(spool + "ham.msg", ham);
  // All four must be logged before ham.msg is renamed, so the rename is of a message that was
  // already scanned.
  ASSERT_TRUE(WaitFor([&] { return LogHas(4); }, 120)) << Debug();
  fs::rename(spool + "ham.msg", spool + "renamed.msg");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a further tick: nothing new arrives
  EXPECT_EQ(Stop(), 0);

  // ham.msg appears under its old name and renamed.msg not at all, which shows the rename did not
  // start another scan.
  std::map<std::string, int> want = {
      {spool + "created.msg", 1}, {spool + "moved.msg", 1}, {spool + "copied.msg", 1}, {spool + "ham.msg", 1}};
  EXPECT_EQ(LoggedMessages(), want);
  for (const char* name : {"created.msg", "moved.msg", "copied.msg"}) {
    // The flag is looked for as a whole line after another line, and the .sa file next to each
    // message must be gone once it is marked.
    EXPECT_NE(ReadFile(spool + name).find("\nX-Spam-Flag: YES\n"), std::string::npos) << name;
    EXPECT_FALSE(Exists(spool + name + ".sa"));
  }
  // The ham message stays byte for byte as it was, also under its new name.
  EXPECT_EQ(ReadFile(spool + "renamed.msg"), ham);
  for (const std::string& line : LogLines()) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    // Splits on tabs, with the last field pushed after the loop; for example "a\tb" gives "a" at
    // tab 1, then pos 2 and "b".
    for (std::size_t tab; (tab = line.find('\t', pos)) != std::string::npos; pos = tab + 1)
      fields.push_back(line.substr(pos, tab - pos));
    fields.push_back(line.substr(pos));
    ASSERT_EQ(fields.size(), 7u) << line;
    bool is_ham = fields[1] == spool + "ham.msg";
    EXPECT_EQ(fields[3], is_ham ? "Non spam message." : "Message marked as spam.") << line;
    // The score is compared as text, so the one-decimal format is part of what is checked.
    EXPECT_EQ(fields[2], is_ham ? "0.0" : "1000.0") << line;
  }

  std::string path = spool + "created.msg";
  // The six lines of the marked message, in order, each with its value.
  std::string debug = Debug();
  // at carries over from one search to the next, so each of the six lines must come after the one
  // before it, not just appear somewhere.
  std::size_t at = 0;
  for (const std::string& t :
       {std::string(" File monitor: created.msg\r\n"), " Place in queue: " + path + "\r\n", " SpamAssassin input message: " + path +
        "\r\n", std::string(" SpamAssassin result: ok\r\n"), " Analysis message: " + path + "\r\n",
        std::string(" Analysis result: Message marked as spam.\r\n")}) {
    at = debug.find(t, at);
    ASSERT_NE(at, std::string::npos) << t;
  }
  // The program's own .sa working file is never queued, and the rename of ham.msg never reaches
  // the monitor.
  EXPECT_EQ(debug.find(" File monitor: renamed.msg"), std::string::npos);
  EXPECT_EQ(debug.find(" Place in queue: " + spool + "created.msg.sa"), std::string::npos);
  EXPECT_NE(debug.find("<< Stop monitor >>"), std::string::npos);
}

// With SpamAction=2 a scanned spam message leaves its place, so the nested file being gone shows
// it was scanned; the same run is repeated with subfolders on and off.
TEST_F(TrawlexProgram, SubdirectoriesAreWatchedOnlyWithMonitorSubDirs) {
  for (bool subdirs : {true, false}) {
    SCOPED_TRACE(subdirs ? "MonitorSubDirs on" : "MonitorSubDirs off");
    // The spool and the log are reset each round, so the second round's counts hold only its own
    // messages.
    fs::remove_all(spool);
    fs::create_directories(spool);
    fs::remove(root / "trawlex.log");
    WriteIni(std::string("MonitorSubDirs=") + (subdirs ? "1" : "0") + "\nSpamAction=2\n");
    Start();
    // The folders are made after Start, two levels deep, so watching must take up folders that
    // appear while it runs.
    fs::create_directories(spool + "sub/deeper");
    fs::copy_file(kExamples + "sample-spam.txt", spool + "sub/deeper/a.msg");
    fs::copy_file(kExamples + "sample-spam.txt", spool + "top.msg");
    ASSERT_TRUE(WaitFor([&] { return LogHas(subdirs ? 2 : 1); }, 60)) << Debug();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(Stop(), 0);
    std::map<std::string, int> want = {{spool + "top.msg", 1}};
    if (subdirs) want[spool + "sub/deeper/a.msg"] = 1;
    EXPECT_EQ(LoggedMessages(), want);
    EXPECT_EQ(Exists(spool + "sub/deeper/a.msg"), !subdirs);
  }
}

TEST_F(TrawlexProgram, AMessageGoneBeforeItsTurnIsSkipped) {
  // The one-second sleep per scan keeps b.msg waiting in the queue while a.msg is scanned.
  WriteIni("SpamAction=3\n" + TrivialClassifier("sleep 1\n"));
  Start();
  WriteFile(spool + "a.msg", "Subject: a\n\nbody\n");
  WriteFile(spool + "b.msg", "Subject: b\n\nbody\n");
  ASSERT_TRUE(WaitFor([&] { return Debug().find(" SpamAssassin input message: " + spool + "a.msg") != std::string::npos; }, 20));
  // b.msg must already be queued when it is removed; otherwise the test would only show it was
  // never seen.
  ASSERT_NE(Debug().find(" Place in queue: " + spool + "b.msg"), std::string::npos);
  fs::remove(spool + "b.msg");
  // The missing file gives this debug result and no log entry, so only a.msg is logged.
  ASSERT_TRUE(WaitFor([&] { return Debug().find(" SpamAssassin result: No SpamAssassin input file found.") != std::string::npos; }, 20));
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(LoggedMessages(), (std::map<std::string, int>{{spool + "a.msg", 1}}));
}

TEST_F(TrawlexProgram, BadSettingsEndTheProgramWithAClearMessage) {
  WriteFile(prog + "trawlex.ini", "[settings]\nDirToMonitor=" + root / "missing" + "\n");
  std::string exe = prog + "trawlex";
  std::string out = root / "stderr";
  // Unsetting the display and service-manager variables makes the program run headless and not as
  // a service; stderr goes to a file.
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u INVOCATION_ID -u NOTIFY_SOCKET TMPDIR=" + root / "tmp" + " " + exe + " 2> " + out;
  int status = std::system(cmd.c_str());
  // The shell runs the program as its only command, so the shell's exit status is the program's.
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(ReadFile(out).find("Trawlex settings are not correct (or not yet set), please check the settings:\r\n\r\n"
                               "- Directory to monitor\r\n"),
            std::string::npos);
}

// Without /proc the program cannot learn its folder (and so its trawlex.ini): it says
// so and ends, rather than filtering nothing in silence.
TEST_F(TrawlexProgram, WithoutProcTheStartFailsWithAClearMessage) {
  // Needs root and a working mount namespace; otherwise the test is skipped.
  if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace";
  WriteIni("SpamAction=3\n" + TrivialClassifier());
  fs::create_directories(root / "noproc");
  // The wrapper enters a private mount namespace, mounts an empty tmpfs over /proc, then runs the
  // real program with the same arguments ($0 is the real program's path), so /proc/self/exe does
  // not exist for it.
  WriteFile(root / "noproc/trawlex", "#!/bin/sh\nexec unshare -m --propagation private sh -c "
                                     "'mount -t tmpfs none /proc && exec \"$0\" \"$@\"' " + prog + "trawlex \"$@\"\n");
  chmod((root / "noproc/trawlex").c_str(), 0755);
  std::string err;
  EXPECT_EQ(RunToEnd(root / "noproc/", {}, nullptr, &err), 3);
  EXPECT_NE(err.find("Trawlex cannot find its own folder, where trawlex.ini is kept: /proc/self/exe cannot be read"),
            std::string::npos)
      << err;
  // The same failure under --check ends with status 2 instead of 3.
  EXPECT_EQ(RunToEnd(root / "noproc/", {"--check"}, nullptr, &err), 2);
}

// A marked or moved message is on the disk before it takes its name (fsync of the
// copy; the name is given by a rename or a link), and the new name after (fsync of
// the folder): a power failure leaves the
// message or its marked copy, never an empty file. Seen in the system calls (strace).
TEST_F(TrawlexProgram, MarkedAndMovedMessagesReachTheDiskBeforeAndAfterTheRename) {
  // Skipped where strace cannot trace, for example when ptrace is not allowed.
  if (std::system("strace -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
  fs::create_directories(root / "moved");
  fs::create_directories(root / "traced");
  const std::string trace = root / "trace";
  // -f follows child processes, and -y prints the path of each descriptor in angle brackets, which
  // is what the line matching below relies on.
  WriteFile(root / "traced/trawlex", "#!/bin/sh\nexec strace -f -qq -y -e trace=fsync,rename,renameat,renameat2,linkat -o " +
                                         trace + " " + prog + "trawlex \"$@\"\n");
  chmod((root / "traced/trawlex").c_str(), 0755);
  struct Case {
    const char* action;
    std::string folder;  // where the copy takes its name
    std::string name;
  } cases[] = {{"1", spool.substr(0, spool.size() - 1), "a.msg"}, {"4", root / "moved", "spam_0.msg"}};
  for (const Case& c : cases) {
    WriteIni(std::string("SpamAction=") + c.action + "\nMoveDir=" + root / "moved/\n" + TrivialClassifier());
    fs::remove(root / "trawlex.log");
    fs::remove(prog + "debug.log");
    pid = Launch(root / "traced/");
    ASSERT_TRUE(MonitorStarted(30)) << c.action;
    WriteFile(spool + "a.msg", "Subject: a\n\nbody\n");
    ASSERT_TRUE(WaitFor([&] { return LogHas(1); }, 30)) << c.action;
    // The signal goes to trawlex itself; strace ends with it, with its status.
    std::string id = std::to_string(pid);
    // pid is the wrapper, which exec turned into strace; its child listed in /proc is trawlex, and
    // atoi reads the first pid.
    pid_t traced = std::atoi(ReadFile("/proc/" + id + "/task/" + id + "/children").c_str());
    ASSERT_GT(traced, 0);
    kill(traced, SIGTERM);
    EXPECT_EQ(WaitExit(30), 0);
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(trace));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Matches strace's view of the target folder and name, such as <…/moved>, "spam_0.msg"; "= 0"
    // keeps only calls that succeeded.
    const std::string into = "<" + c.folder + ">, \"" + c.name + "\"";
    auto renamed = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      bool names = l.find("rename") != std::string::npos || l.find("linkat") != std::string::npos;
      return names && l.find(into) != std::string::npos && l.find("= 0") != std::string::npos;
    });
    ASSERT_NE(renamed, lines.end()) << c.action << "\n" << ReadFile(trace);
    // A file inside the folder (its path followed by "/") must be synced before the line that
    // names it.
    auto copy_synced = std::find_if(lines.begin(), renamed, [&](const std::string& l) {
      return l.find("fsync(") != std::string::npos && l.find("<" + c.folder + "/") != std::string::npos;
    });
    EXPECT_NE(copy_synced, renamed) << c.action << ": the copy was not synced before its rename";
    // The folder itself (its path followed by ">)") must be synced at or after the rename.
    auto folder_synced = std::find_if(renamed, lines.end(), [&](const std::string& l) {
      return l.find("fsync(") != std::string::npos && l.find("<" + c.folder + ">)") != std::string::npos;
    });
    EXPECT_NE(folder_synced, lines.end()) << c.action << ": the folder was not synced after the rename";
    // a.msg is removed so that in the next case it arrives as a new message.
    fs::remove(spool + "a.msg");
  }
}

TEST_F(TrawlexProgram, DesktopModeShowsTheWindowAndSigtermRunsTheExitSequence) {
  WriteIni("SpamAction=1\n" + TrivialClassifier());
  fs::remove(prog + "debug.log");
  // The offscreen Qt platform runs the desktop mode without a display.
  pid = Launch(prog, {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(MonitorStarted(20));
  WriteFile(spool + "a.msg", "Subject: a\n\nbody\n");
  ASSERT_TRUE(WaitFor([&] { return LogHas(1); }, 20)) << Debug();
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(EndsWithin(pid, 20, &status));
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(Debug().find("<< Stop monitor >>"), std::string::npos);
  // The exit sequence stored the window's position (the stored default, 0 and 0).
  std::string ini = ReadFile(prog + "trawlex.ini");
  std::size_t form = ini.find("[form]");
  EXPECT_NE(form, std::string::npos) << ini;
  // The search starts at [form], so the keys must be in that section or after it.
  EXPECT_NE(ini.find("FormTop=0", form), std::string::npos) << ini;
  EXPECT_NE(ini.find("FormLeft=0", form), std::string::npos) << ini;
  EXPECT_NE(ReadFile(spool + "a.msg").find("X-Spam-Flag: YES"), std::string::npos);
}

// Every message exactly once, also when far more arrive than one read of the
// kernel holds, and when the kernel's own queue of reports overflows.
class TrawlexBurst : public TrawlexProgram {
 protected:
  void CreateMessages(int count, const std::string& prefix) {
    for (int i = 0; i < count; ++i) WriteFile(spool + prefix + std::to_string(i) + ".msg", "Subject: burst\n\nx\n");
  }
  void ExpectEachOnce(int count, const std::string& prefix) {
    // Up to 600 seconds, because ten thousand messages are scanned one after another.
    ASSERT_TRUE(WaitFor([&] { return LogHas(count); }, 600)) << LogLines().size() << " of " << count;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(Stop(), 0);
    std::map<std::string, int> logged = LoggedMessages();
    EXPECT_EQ(logged.size(), std::size_t(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(logged[spool + prefix + std::to_string(i) + ".msg"], 1) << i;
  }
};

TEST_F(TrawlexBurst, TenThousandMessagesAtOnce) {
  WriteIni("SpamAction=3\n" + TrivialClassifier(), false);
  Start();
  CreateMessages(10000, "m");
  ExpectEachOnce(10000, "m");
}

TEST_F(TrawlexBurst, OverflowOfTheKernelQueueIsRescanned) {
  // The kernel's limit of queued inotify events; for example a limit of 16384 gives 18384 files,
  // so overflow is certain while SIGSTOP keeps the program from reading.
  int max_queued = std::stoi(ReadFile("/proc/sys/fs/inotify/max_queued_events"));
  int count = max_queued + 2000;
  WriteIni("SpamAction=3\n" + TrivialClassifier());
  Start();
  kill(pid, SIGSTOP);  // nothing reads the reports while the files arrive
  CreateMessages(count, "o");
  kill(pid, SIGCONT);
  ExpectEachOnce(count, "o");
  // After the overflow the spool is rescanned, and each message is still logged exactly once.
  EXPECT_NE(Debug().find(" File monitor: change reports were lost; rescanning " + spool), std::string::npos);
}

}  // namespace
