// The real trawlex under faults: killed at random moments (with one scan at a time
// and with eight), stopped during a scan that never ends and with eight scans in
// work, and run twice by one user.
#include <fcntl.h>
#include <sys/stat.h>

#include <random>
#include <set>
#include <sstream>

#include "tests/host/trawlex_program.h"

using namespace trawlex_program;

namespace {

const std::string kHeaders = "X-Spam-Flag: YES\nX-Spam-Status: Yes, score=5.0 required=5.0\n";

std::string Mail(const std::string& id) { return "Subject: " + id + "\n\nbody of " + id + "\n"; }

// The id in a message written by Mail, marked or not.
std::string IdOf(const std::string& content) {
  std::size_t at = content.find("Subject: ");
  return at == std::string::npos ? "" : content.substr(at + 9, content.find('\n', at) - at - 9);
}

// The files of a folder (not its subfolders), name to content.
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) files[e.path().filename()] = ReadFile(e.path());
  return files;
}

// Everything below the private temporary folder of this user.
// The private folders of runs (trawlex-XXXXXX) left in tmp, with what is in them.
std::vector<std::string> PrivateLeftovers(const std::string& tmp) {
  std::vector<std::string> left;
  for (const auto& folder : fs::directory_iterator(tmp)) {
    if (folder.path().filename().string().rfind("trawlex-", 0) != 0) continue;
    left.push_back(folder.path());
    for (const auto& e : fs::recursive_directory_iterator(folder.path())) left.push_back(e.path());
  }
  return left;
}

using TrawlexFaults = TrawlexProgram;

TEST_F(TrawlexFaults, NoMailIsLostWhenKilledAtRandomMoments) {
  const std::string moved = root / "moved/";
  fs::create_directories(moved);
  std::mt19937 rng(20261212);
  std::map<std::string, std::string> originals;  // id -> content
  int kills = 0, next = 0;
  // Marking and moving with one scan at a time, then marking with eight at once.
  struct Phase {
    int action;
    const char* prefix;
    int workers;
  };
  // Messages of the phase acted on so far: marked in the spool, or moved.
  auto done = [&](const Phase& p) {
    int n = 0;
    if (p.action == 4) {
      for (const auto& [name, content] : Contents(moved)) n += IdOf(content).rfind(p.prefix, 0) == 0;
    } else {
      for (const auto& [name, content] : Contents(spool))
        n += name.rfind(p.prefix, 0) == 0 && content.rfind(kHeaders, 0) == 0;
    }
    return n;
  };
  for (const Phase& phase : {Phase{1, "k", 1}, Phase{4, "v", 1}, Phase{1, "w", 8}}) {
    WriteIni("SpamAction=" + std::to_string(phase.action) + "\nMoveDir=" + moved + "\nDoLogging=0\n" +
             TrivialClassifier() + "ScanWorkers=" + std::to_string(phase.workers) + "\n");
    for (int run = 0; run < 60 && done(phase) < 500; ++run) {
      Start();
      for (int i = 0; i < 200; ++i, ++next) {
        std::string id = phase.prefix + std::to_string(next);
        originals[id] = Mail(id);
        WriteFile(spool + id + ".msg", originals[id]);
      }
      // The first tick comes within two seconds; the batch takes about as long.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<>(300, 4000)(rng)));
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
      ++kills;
    }
  }
  // A clean run afterwards removes what the killed ones left in the private folder.
  Start();
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(PrivateLeftovers(root / "tmp"), std::vector<std::string>{});

  std::map<std::string, std::string> in_spool = Contents(spool), in_moved = Contents(moved);
  int kept = 0, marked_ok = 0, moved_ok = 0;
  std::set<std::string> moved_ids;
  for (const auto& [name, content] : in_moved) {
    std::string id = IdOf(content);
    ASSERT_TRUE(originals.count(id)) << name << " holds no known message";
    EXPECT_EQ(content, kHeaders + originals[id]) << name << " is not a complete marked copy";
    moved_ids.insert(id);
    ++moved_ok;
  }
  // A kill between giving a finished copy its temporary name and the rename into
  // place leaves that copy under the temporary name; the clean run removed them all.
  in_spool.erase(".trawlex.lock");  // the spool folder's lock against a second trawlex
  int stray = 0;
  for (const auto& [name, content] : in_spool) stray += name.rfind(".tmp-", 0) == 0;
  EXPECT_EQ(stray, 0) << "unfinished copies left in the spool";
  for (const auto& [id, original] : originals) {
    auto it = in_spool.find(id + ".msg");
    if (it == in_spool.end()) {
      EXPECT_TRUE(moved_ids.count(id)) << id << " is lost";
      continue;
    }
    if (it->second == original)
      ++kept;
    else if (it->second == kHeaders + original)
      ++marked_ok;
    else
      ADD_FAILURE() << id << " is neither the original nor its complete marked copy";
    in_spool.erase(it);
  }
  EXPECT_EQ(in_spool.size(), 0u) << "stray files in the spool, first: " << in_spool.begin()->first;
  EXPECT_GE(marked_ok, 1000);
  EXPECT_GE(moved_ok, 500);
  std::cout << "[ counts   ] " << originals.size() << " messages, " << kills << " kills: " << marked_ok
            << " marked, " << moved_ok << " moved, " << kept << " left as they were\n";
}

TEST_F(TrawlexFaults, ScansThatNeverEndTimeOutAndSigtermEndsOneInWork) {
  WriteIni("SpamAction=1\n" + TrivialClassifier("sleep 600\n") + "ScanTimeout=2\nRetryFailedScans=0\n");
  Start();
  WriteFile(spool + "a.msg", Mail("a"));
  ASSERT_TRUE(WaitFor([&] { return LogHas(1); }, 30)) << Debug();
  EXPECT_NE(LogLines()[0].find("\tScan failed: SpamAssassin did not finish within 2 seconds and was stopped; "
                               "message left unchanged.\t"),
            std::string::npos)
      << LogLines()[0];
  WriteFile(spool + "b.msg", Mail("b"));
  ASSERT_TRUE(WaitFor([&] { return Debug().find("SpamAssassin input message: " + spool + "b.msg") != std::string::npos; },
                      10));
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(EndsWithin(pid, 5, &status)) << "SIGTERM did not end trawlex during a scan";
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(spool + "a.msg"), Mail("a"));
  EXPECT_EQ(ReadFile(spool + "b.msg"), Mail("b"));
  EXPECT_NE(Debug().find("Scan stopped: Trawlex is shutting down; message left unchanged."), std::string::npos);
  EXPECT_EQ(PrivateLeftovers(root / "tmp"), std::vector<std::string>{});
}

// SIGTERM while eight scans are in work: every scan's process group ends with
// trawlex, and every message is either as it was or completely marked.
TEST_F(TrawlexFaults, SigtermWithEightScansInFlightEndsEveryScan) {
  const std::string pids = root / "pids";
  WriteIni("SpamAction=1\n" +
           TrivialClassifier("t=$(mktemp '" + root / "in.XXXXXX" + "')\ncat > \"$t\"\necho $$ >> '" + pids +
                             "'\ngrep -q '^Subject: slow' \"$t\" && sleep 600\nexec < \"$t\"\nrm \"$t\"\n") +
           "ScanWorkers=8\nScanTimeout=0\nRetryFailedScans=0\n");
  std::map<std::string, std::string> originals;
  for (int i = 0; i < 12; ++i) {
    const std::string id = (i % 3 == 2 ? "quick" : "slow") + std::to_string(i);
    originals[id + ".msg"] = Mail(id);
    WriteFile(spool + id + ".msg", Mail(id));
    // The catch-up queues the oldest first: the quick ones, so that they never wait
    // behind eight slow scans.
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(id[0] == 'q' ? 1000000 + i : 2000000 + i), 0}};
    utimensat(AT_FDCWD, (spool + id + ".msg").c_str(), times, 0);
  }
  // The process groups of the classifiers that still run.
  auto groups_now = [&] {
    std::set<pid_t> groups;
    std::istringstream in(ReadFile(pids));
    for (pid_t p; in >> p;)
      if (pid_t group = getpgid(p); group > 0) groups.insert(group);
    return groups;
  };
  // Whatever happens, no classifier outlives the test (it would hold the test's output open).
  struct EndClassifiers {
    std::function<std::set<pid_t>()> groups;
    ~EndClassifiers() {
      for (pid_t group : groups()) kill(-group, SIGKILL);
    }
  } end_classifiers{groups_now};
  auto started = [&] {
    const std::string text = ReadFile(pids);
    return long(std::count(text.begin(), text.end(), '\n'));
  };
  Start();
  // Every message started, the four quick ones done: the eight slow scans are in work.
  ASSERT_TRUE(WaitFor([&] { return started() == 12 && LogLines().size() == 4; }, 60)) << Debug();
  const std::set<pid_t> groups = groups_now();
  EXPECT_EQ(groups.size(), 8u);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(EndsWithin(pid, 10, &status)) << "SIGTERM did not end trawlex with eight scans in work";
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Killed processes are gone once their new parent has reaped them.
  for (pid_t group : groups)
    EXPECT_TRUE(WaitFor([&] { return kill(-group, 0) != 0; }, 5)) << "process group " << group << " lives on";
  std::map<std::string, std::string> in_spool = Contents(spool);
  in_spool.erase(".trawlex.lock");
  ASSERT_EQ(in_spool.size(), originals.size());
  int untouched = 0;
  for (const auto& [name, original] : originals) {
    const std::string& now = in_spool[name];
    EXPECT_TRUE(now == original || now == kHeaders + original) << name << ": " << now;
    untouched += now == original;
  }
  EXPECT_GE(untouched, 8);
  EXPECT_EQ(PrivateLeftovers(root / "tmp"), std::vector<std::string>{});
}

// SIGTERM to the desktop program when trawlex.ini cannot be written: the failure goes
// to stderr and the program ends; nobody is asked to close a box.
TEST_F(TrawlexFaults, SigtermWithAReadOnlySettingsFileNeverWaitsOnABox) {
  WriteIni("SpamAction=3\n" + TrivialClassifier());
  chmod((prog + "trawlex.ini").c_str(), 0444);
  output = root / "desktop";
  pid = Launch(prog, {"QT_QPA_PLATFORM=offscreen"});
  output.clear();
  ASSERT_TRUE(MonitorStarted(20));
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(EndsWithin(pid, 10, &status)) << "the exit waits on a message box";
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(ReadFile(root / "desktop.err").find("Unable to write to " + prog + "trawlex.ini"), std::string::npos)
      << ReadFile(root / "desktop.err");
  EXPECT_NE(Debug().find("Unable to write to "), std::string::npos);
}

TEST_F(TrawlexFaults, TwoProgramsOfOneUserKeepTheirSpoolsApart) {
  // Two programs, two spools, one user and one temporary folder.
  const std::string prog2 = root / "prog2/", spool2 = root / "spool2/";
  fs::create_directories(prog2);
  fs::create_directories(spool2);
  fs::copy_file(prog + "trawlex", prog2 + "trawlex");
  WriteFile(prog2 + "user_prefs.txt", "");
  std::string classifier = TrivialClassifier();
  WriteIni("SpamAction=1\n" + classifier, false);
  WriteFile(prog2 + "trawlex.ini", "[settings]\nDirToMonitor=" + spool2 + "\nLogFile=" + root / "trawlex2.log" +
                                       "\nSpamAction=1\n" + classifier);
  Start();
  pid_t second = Launch(prog2);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (int i = 0; i < 100; ++i) {
    WriteFile(spool + "m" + std::to_string(i) + ".msg", Mail("first " + std::to_string(i)));
    WriteFile(spool2 + "m" + std::to_string(i) + ".msg", Mail("second " + std::to_string(i)));
  }
  ASSERT_TRUE(WaitFor([&] { return LogHas(100) && Lines(ReadFile(root / "trawlex2.log")).size() >= 100; }, 120));
  EXPECT_EQ(Stop(), 0);
  kill(second, SIGTERM);
  waitpid(second, nullptr, 0);
  for (int i = 0; i < 100; ++i) {
    std::string name = "m" + std::to_string(i) + ".msg";
    EXPECT_EQ(ReadFile(spool + name), kHeaders + Mail("first " + std::to_string(i))) << name;
    EXPECT_EQ(ReadFile(spool2 + name), kHeaders + Mail("second " + std::to_string(i))) << name;
  }
  EXPECT_EQ(PrivateLeftovers(root / "tmp"), std::vector<std::string>{});
}

}  // namespace
