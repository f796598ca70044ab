// The real trawlex filters every message once, whatever happened in between: the
// messages already in the spool at start, those that arrived while it was stopped or
// reloading, those whose scan failed while the classifier was down; a second trawlex
// on the same spool ends at once; --check names every mistake in trawlex.ini.
#include <random>
#include <sstream>

#include "tests/host/trawlex_program.h"

using namespace trawlex_program;

namespace {

const std::string kHeaders = "X-Spam-Flag: YES\nX-Spam-Status: Yes, score=5.0 required=5.0\n";

std::string Mail(const std::string& id) { return "Subject: " + id + "\n\nbody of " + id + "\n"; }

class TrawlexCatchUp : public TrawlexProgram {
 protected:
  // Writes count messages named prefix0.msg ... with modification times one second
  // apart, oldest first.
  void WriteMessages(const std::string& prefix, int count) {
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < count; ++i) {
      std::string path = spool + prefix + std::to_string(i) + ".msg";
      WriteFile(path, Mail(prefix + std::to_string(i)));
      fs::last_write_time(path, when + std::chrono::seconds(i));
    }
  }
  // Every logged message with how often it was logged; all must be 1.
  void ExpectEachLoggedOnce(std::size_t count) {
    std::map<std::string, int> logged = LoggedMessages();
    EXPECT_EQ(logged.size(), count);
    for (const auto& [path, n] : logged) EXPECT_EQ(n, 1) << path;
  }
  // Waits for lines log lines, then one more tick to see that nothing else comes.
  bool SettlesAt(std::size_t lines, int seconds) {
    if (!WaitFor([&] { return LogHas(lines); }, seconds)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return true;
  }
};

TEST_F(TrawlexCatchUp, MessagesPresentAtStartAreFilteredOnceAndARestartScansOnlyWhatIsNew) {
  WriteMessages("old", 300);
  // An unfinished marked copy that a killed trawlex left goes; other files stay.
  WriteFile(spool + ".tmp-k1ll3dc0pyab.part", kHeaders + Mail("old1"));
  WriteFile(spool + ".tmp-mine.part", "not ours");
  WriteIni("SpamAction=1\n" + TrivialClassifier());
  Start();
  ASSERT_TRUE(SettlesAt(300, 120)) << LogLines().size() << " of 300";
  // Oldest first.
  EXPECT_NE(LogLines().front().find(spool + "old0.msg"), std::string::npos);
  EXPECT_NE(LogLines().back().find(spool + "old299.msg"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(Exists(spool + ".tmp-k1ll3dc0pyab.part"));
  EXPECT_TRUE(Exists(spool + ".tmp-mine.part"));
  ExpectEachLoggedOnce(300);

  // Arrivals while it is stopped are filtered at the next start; nothing marked
  // before is scanned again.
  WriteMessages("new", 20);
  Start();
  ASSERT_TRUE(SettlesAt(320, 60)) << Debug();
  EXPECT_EQ(Stop(), 0);
  ExpectEachLoggedOnce(320);
  for (int i = 0; i < 300; i += 37) EXPECT_EQ(ReadFile(spool + "old" + std::to_string(i) + ".msg"), kHeaders + Mail("old" + std::to_string(i)));
  EXPECT_NE(Debug().find(" Catch-up: 20 of 320 message files in " + spool + " not filtered yet, queued"),
            std::string::npos);

  // ScanExisting=0 keeps the old behaviour: what is there at start stays unscanned.
  WriteMessages("kept", 5);
  WriteIni("SpamAction=1\nScanExisting=0\n" + TrivialClassifier());
  Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(LogLines().size(), 320u);
}

TEST_F(TrawlexCatchUp, ArrivalsDuringReloadsAreEachScannedOnce) {
  WriteIni("SpamAction=3\n" + TrivialClassifier());
  Start();
  std::thread arrivals([&] {
    for (int i = 0; i < 200; ++i) {
      WriteFile(spool + "m" + std::to_string(i) + ".msg", Mail("m" + std::to_string(i)));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  for (int i = 0; i < 40; ++i) {
    kill(pid, SIGHUP);  // headless: reload, as the service does
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  arrivals.join();
  ASSERT_TRUE(SettlesAt(200, 120)) << LogLines().size() << " of 200";
  EXPECT_EQ(Stop(), 0) << "SIGHUP must not end the headless program";
  ExpectEachLoggedOnce(200);
}

// A classifier that fails while root/down exists: no output, exit status 2.
TEST_F(TrawlexCatchUp, MessagesOfAClassifierOutageAreFilteredOnceItWorksAgain) {
  const std::string down = root / "down";
  WriteFile(down, "");
  WriteIni("SpamAction=1\n" + TrivialClassifier("[ -e '" + down + "' ] && exit 2\n"));
  Start();
  for (int i = 0; i < 5; ++i) WriteFile(spool + "o" + std::to_string(i) + ".msg", Mail("o" + std::to_string(i)));
  auto failures = [&] {
    std::string debug = Debug();
    std::size_t n = 0;
    for (std::size_t at = 0; (at = debug.find(" failed, next at ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return failures() >= 5; }, 60)) << Debug();
  EXPECT_EQ(LogLines().size(), 0u) << "a message to be retried has no entry yet";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadFile(spool + "o" + std::to_string(i) + ".msg"), Mail("o" + std::to_string(i)));

  // A restart keeps the retries: they are in the record.
  EXPECT_EQ(Stop(), 0);
  fs::remove(down);
  Start();
  ASSERT_TRUE(SettlesAt(5, 60)) << Debug();
  EXPECT_EQ(Stop(), 0);
  ExpectEachLoggedOnce(5);
  for (const std::string& line : LogLines()) EXPECT_NE(line.find("\tMessage marked as spam.\t"), std::string::npos) << line;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(ReadFile(spool + "o" + std::to_string(i) + ".msg"), kHeaders + Mail("o" + std::to_string(i)));
}

TEST_F(TrawlexCatchUp, ASecondTrawlexOnTheSameSpoolEndsAtStart) {
  WriteIni("SpamAction=1\n" + TrivialClassifier());
  Start();
  // Another program folder (settings of its own) on the same spool, headless.
  const std::string prog2 = root / "prog2/";
  fs::create_directories(prog2);
  fs::copy_file(prog + "trawlex", prog2 + "trawlex");
  fs::copy_file(prog + "trawlex.ini", prog2 + "trawlex.ini");
  WriteFile(prog2 + "user_prefs.txt", "");
  std::string err;
  EXPECT_EQ(RunToEnd(prog2, {}, nullptr, &err), 3);
  EXPECT_NE(err.find("Another Trawlex already watches " + spool), std::string::npos) << err;
  EXPECT_NE(err.find("process " + std::to_string(pid) + " holds it"), std::string::npos) << err;

  // The lock goes with its process, also when it is killed.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = Launch(prog2);
  WriteFile(spool + "a.msg", Mail("a"));
  ASSERT_TRUE(WaitFor([&] { return LogHas(1); }, 30));
  EXPECT_EQ(Stop(), 0);
}

TEST_F(TrawlexCatchUp, TheRecordSurvivesDamageAndAFolderItCannotUse) {
  WriteMessages("d", 3);
  const std::string db = root / "state/trawlex/trawlex.db";
  fs::create_directories(root / "state/trawlex");
  WriteFile(db, std::string(8192, 'x'));  // not a database
  WriteIni("SpamAction=3\n" + TrivialClassifier());
  output = root / "damaged";
  Start();
  output.clear();
  ASSERT_TRUE(SettlesAt(3, 60));
  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(ReadFile(root / "damaged.err").find("was damaged"), std::string::npos) << ReadFile(root / "damaged.err");
  EXPECT_EQ(ReadFile(db + ".damaged"), std::string(8192, 'x'));
  // The new record is used: a restart scans nothing again.
  Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(LogLines().size(), 3u);

  // A record that cannot be made (a file stands where its folder should be): the
  // messages are still filtered, and the start says why the record is in memory.
  for (int i = 0; i < 3; ++i) fs::remove(spool + "d" + std::to_string(i) + ".msg");
  WriteFile(root / "blocked", "");
  WriteIni("SpamAction=3\nStateFile=" + root / "blocked/trawlex.db\n" + TrivialClassifier());
  WriteMessages("e", 2);
  output = root / "blocked-run";
  Start();
  output.clear();
  ASSERT_TRUE(SettlesAt(5, 60));
  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(ReadFile(root / "blocked-run.err").find("keeps its record in memory"), std::string::npos);
}

// Killed at random moments while it catches up and retries, restarted each time:
// in the end every message is marked, none lost or cut, and only a message in work
// at a kill may have been scanned twice.
TEST_F(TrawlexCatchUp, KilledDuringCatchUpAndRetriesEveryMessageEndsFilteredOnce) {
  const std::string scans = root / "scans";
  // Each message's first scan fails when its id ends in 7; every scan is counted.
  std::string classifier = root / "classifier";
  WriteFile(classifier, "#!/bin/sh\nin=$(cat)\nid=$(printf '%s\\n' \"$in\" | sed -n 's/^Subject: //p' | head -n1)\n"
                        "echo \"$id\" >> '" + scans + "'\n"
                        "case $id in *7) [ -e \"" + root / "failed-$id" + "\" ] || { touch \"" + root / "failed-$id" + "\"; exit 2; } ;; esac\n"
                        "printf 'X-Spam-Flag: YES\\nX-Spam-Status: Yes, score=5.0 required=5.0\\n'\n"
                        "printf '%s\\n' \"$in\"\n");
  chmod(classifier.c_str(), 0755);
  WriteIni("SpamAction=1\nDoLogging=0\n[spamassassin]\nExePath=" + classifier + "\n");
  WriteMessages("k", 300);
  std::mt19937 rng(20261212);
  int kills = 0;
  for (int run = 0; run < 8; ++run, ++kills) {
    pid = Launch(prog);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<>(300, 2500)(rng)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  auto all_marked = [&] {
    for (int i = 0; i < 300; ++i)
      if (ReadFile(spool + "k" + std::to_string(i) + ".msg").rfind(kHeaders, 0) != 0) return false;
    return true;
  };
  Start();
  ASSERT_TRUE(WaitFor(all_marked, 120)) << Debug();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(Stop(), 0);

  std::map<std::string, int> scanned;
  std::istringstream in(ReadFile(scans));
  for (std::string id; std::getline(in, id);) ++scanned[id];
  int extra = 0;
  for (int i = 0; i < 300; ++i) {
    std::string id = "k" + std::to_string(i);
    std::string content = ReadFile(spool + id + ".msg");
    // Marked once, or (in work at a kill) twice; the message itself always whole.
    bool once = content == kHeaders + Mail(id), twice = content == kHeaders + kHeaders + Mail(id);
    EXPECT_TRUE(once || twice) << id << ":\n" << content;
    int wanted = id.back() == '7' ? 2 : 1;  // a failed first scan, then the real one
    EXPECT_GE(scanned[id], wanted) << id;
    extra += scanned[id] - wanted;
  }
  EXPECT_LE(extra, kills) << "more messages scanned twice than there were kills";
  std::cout << "[ counts   ] 300 messages, " << kills << " kills, " << extra << " scanned again after a kill\n";
}

TEST_F(TrawlexCatchUp, CheckHelpAndVersionAnswerWithoutFiltering) {
  const std::string clean = "[settings]\nDirToMonitor=" + spool + "\nLogFile=" + root.path() + "trawlex.log\n" +
                            TrivialClassifier();
  struct Case {
    const char* name;
    std::string ini;
    int status;
    std::string says;
  } cases[] = {
      {"clean", clean, 0, "no problems found"},
      {"misspelt key", clean + "[settings]\nMessageExtension=.eml\n", 1,
       "MessageExtension: unknown key in [settings]; did you mean MessageExtention?"},
      {"key of another section", "[settings]\nScanTimeout=5\n" + clean.substr(11), 1,
       "ScanTimeout: unknown key in [settings]; it belongs in [spamassassin]"},
      {"spam left in place", "[settings]\nSpamAction=7\n" + clean.substr(11), 2,
       "error: SpamAction: must be 1 to 4; spam would be left in place [settings] SpamAction=7"},
      {"outside the page's range", "[settings]\nMaxRecentLogItems=7000\n" + clean.substr(11), 1,
       "MaxRecentLogItems: outside 1 to 1000"},
      {"not a number", "[settings]\nSpamDelPoints=ten\n" + clean.substr(11), 1, "SpamDelPoints: not a whole number"},
      {"metrics address", "[settings]\nMetricsListen=[::1]:9325\n" + clean.substr(11), 0, "no problems found"},
      {"metrics without port", "[settings]\nMetricsListen=127.0.0.1\n" + clean.substr(11), 1,
       "MetricsListen: not host:port (for example 127.0.0.1:9325)"},
      {"metrics port out of range", "[settings]\nMetricsListen=127.0.0.1:70000\n" + clean.substr(11), 1,
       "MetricsListen: not host:port"},
      {"missing folder", "[settings]\nDirToMonitor=" + root / "nowhere\n", 2,
       ":2: error: DirToMonitor: not an existing folder [settings] DirToMonitor=" + root / "nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(prog + "trawlex.ini", c.ini);
    std::string out;
    EXPECT_EQ(RunToEnd(prog, {"--check"}, &out), c.status) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
  // A folder where trawlex.ini should be is an error, for --check and at start.
  fs::remove(prog + "trawlex.ini");
  fs::create_directories(prog + "trawlex.ini");
  std::string out, err;
  EXPECT_EQ(RunToEnd(prog, {"--check"}, &out), 2);
  EXPECT_NE(out.find("trawlex.ini: error: cannot be read: it is a folder"), std::string::npos) << out;
  EXPECT_EQ(RunToEnd(prog, {}, nullptr, &err), 2);
  EXPECT_NE(err.find("- Settings file " + prog + "trawlex.ini cannot be read: it is a folder"), std::string::npos) << err;
  fs::remove(prog + "trawlex.ini");

  // A warning is named at start and does not stop it.
  WriteFile(prog + "trawlex.ini", clean + "[settings]\nDebug=1\nMessageExtension=.eml\n");
  output = root / "warned";
  Start();
  output.clear();
  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(ReadFile(root / "warned.err").find("did you mean MessageExtention?"), std::string::npos);
  EXPECT_NE(Debug().find(" Settings: "), std::string::npos);

  // --help and --version answer and end; neither watches the spool.
  WriteFile(spool + "untouched.msg", Mail("untouched"));
  EXPECT_EQ(RunToEnd(prog, {"--help"}, &out), 0);
  EXPECT_NE(out.find("--check"), std::string::npos) << out;
  EXPECT_EQ(RunToEnd(prog, {"-h"}, &out), 0);
  EXPECT_EQ(RunToEnd(prog, {"--version"}, &out), 0);
  EXPECT_EQ(out.rfind("trawlex ", 0), 0u) << out;
  EXPECT_EQ(ReadFile(spool + "untouched.msg"), Mail("untouched"));
}

}  // namespace
