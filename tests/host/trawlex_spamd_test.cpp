// The real trawlex scanning through trawlex-spamc and Debian's spamc with a real
// spamd of the test's own on 127.0.0.1, on Debian's SpamAssassin samples.
#include "tests/host/trawlex_program.h"
#include "tests/support/spamd_server.h"

using namespace trawlex_program;

namespace {

// The fields of each log line after the time stamp, the message path made relative
// to the spool folder.
std::vector<std::vector<std::string>> Records(const std::vector<std::string>& lines, const std::string& spool) {
  std::vector<std::vector<std::string>> records;
  for (const std::string& line : lines) {
    std::vector<std::string> fields;
    std::size_t pos = line.find('\t') + 1;
    for (std::size_t tab; (tab = line.find('\t', pos)) != std::string::npos; pos = tab + 1)
      fields.push_back(line.substr(pos, tab - pos));
    fields.push_back(line.substr(pos));
    if (fields[0].rfind(spool, 0) == 0) fields[0] = fields[0].substr(spool.size());
    records.push_back(fields);
  }
  std::sort(records.begin(), records.end());
  return records;
}

std::string HeaderLine(const std::string& message, const std::string& name) {
  std::size_t at = message.find("\n" + name);
  return at == std::string::npos ? std::string() : message.substr(at + 1, message.find('\n', at + 1) - at - 1);
}

class TrawlexOnSpamd : public TrawlexProgram {
 protected:
  void SetUp() override {
    TrawlexProgram::SetUp();
    fs::copy_file(TRAWLEX_SPAMC_BINARY, prog + "trawlex-spamc");
    ASSERT_TRUE(spamd.Start()) << spamd.Log();
  }
  // Trawlex on spamd as the README sets it up.
  std::string SpamdSettings() {
    return "[spamassassin]\nExePath=" + prog + "trawlex-spamc\nOptions=-d 127.0.0.1 -p " + std::to_string(spamd.port()) +
           "\nConfigDir=/usr/share/spamassassin\n";
  }
  void Drop(const std::string& name, const std::string& sample) { fs::copy_file(kExamples + sample, spool + name); }

  testing_support::SpamdServer spamd{root / "spamd.log"};
};

TEST_F(TrawlexOnSpamd, SamplesAreMarkedAndLoggedAsWithPerMessageSpamAssassin) {
  const std::vector<std::pair<std::string, std::string>> messages = {
      {"spam.msg", "sample-spam.txt"}, {"ham.msg", "sample-nonspam.txt"}, {"sub/spam2.msg", "sample-spam.txt"}};
  // The same messages once with SpamAssassin started for each, once through spamd.
  std::vector<std::vector<std::string>> records[2];
  std::string marked[2];
  for (int on_spamd : {0, 1}) {
    SCOPED_TRACE(on_spamd ? "spamd" : "per-message SpamAssassin");
    fs::remove_all(spool);
    fs::create_directories(spool + "sub");
    fs::remove(root / "trawlex.log");
    WriteIni("SpamAction=1\nMonitorSubDirs=1\n" + (on_spamd ? SpamdSettings() : std::string()));
    Start();
    for (const auto& [name, sample] : messages) Drop(name, sample);
    ASSERT_TRUE(WaitFor([&] { return LogHas(messages.size()); }, 300)) << Debug() << spamd.Log();
    EXPECT_EQ(Stop(), 0);
    records[on_spamd] = Records(LogLines(), spool);
    marked[on_spamd] = ReadFile(spool + "spam.msg");
    EXPECT_EQ(ReadFile(spool + "ham.msg"), ReadFile(kExamples + "sample-nonspam.txt"));
    EXPECT_NE(ReadFile(spool + "sub/spam2.msg").find("\nX-Spam-Flag: YES\n"), std::string::npos);
  }
  EXPECT_EQ(records[1], records[0]);
  // The spam line with its score, as spamd wrote it into the marked message.
  std::vector<std::string> spam_record = {"spam.msg", "1000.0", "Message marked as spam."};
  ASSERT_EQ(records[1].size(), 3u);
  EXPECT_EQ(std::vector<std::string>(records[1][1].begin(), records[1][1].begin() + 3), spam_record);
  EXPECT_EQ(records[1][0][1], "0.0");
  EXPECT_EQ(records[1][0][2], "Non spam message.");
  EXPECT_NE(HeaderLine(marked[1], "X-Spam-Status:").find("score=1000.0"), std::string::npos) << marked[1];
  EXPECT_EQ(HeaderLine(marked[1], "X-Spam-Flag:"), "X-Spam-Flag: YES");
  EXPECT_NE(spamd.Log().find("connection from"), std::string::npos) << "spamd did not scan";
}

// With spamd gone, spamc (told -x by trawlex-spamc) fails instead of handing the
// message back: every message of the outage is left as it was and scanned again
// later; once spamd runs again, each is filtered, with one log line.
TEST_F(TrawlexOnSpamd, MessagesOfASpamdOutageAreFilteredOnceItRunsAgain) {
  WriteIni("SpamAction=1\n" + SpamdSettings());
  Start();
  Drop("before.msg", "sample-spam.txt");
  ASSERT_TRUE(WaitFor([&] { return LogHas(1); }, 300)) << Debug() << spamd.Log();
  EXPECT_NE(ReadFile(spool + "before.msg").find("\nX-Spam-Flag: YES\n"), std::string::npos);

  spamd.Stop();
  ASSERT_FALSE(spamd.Connects());
  const std::vector<std::pair<std::string, std::string>> during = {
      {"during-spam.msg", "sample-spam.txt"}, {"during-ham.msg", "sample-nonspam.txt"}, {"during-spam2.msg", "sample-spam.txt"}};
  for (const auto& [name, sample] : during) Drop(name, sample);
  auto failures = [&] {
    std::string debug = Debug();
    std::size_t n = 0;
    for (std::size_t at = 0; (at = debug.find(" failed, next at ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return failures() >= during.size(); }, 120)) << Debug();
  EXPECT_EQ(LogLines().size(), 1u);
  for (const auto& [name, sample] : during) EXPECT_EQ(ReadFile(spool + name), ReadFile(kExamples + sample)) << name;

  ASSERT_TRUE(spamd.Start()) << spamd.Log();
  Drop("after-spam.msg", "sample-spam.txt");
  Drop("after-ham.msg", "sample-nonspam.txt");
  // The first retry comes within ten seconds of the failure.
  ASSERT_TRUE(WaitFor([&] { return LogHas(3 + during.size()); }, 300)) << Debug() << spamd.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a further tick: nothing is scanned again
  EXPECT_EQ(Stop(), 0);

  std::map<std::string, std::string> result;
  for (const std::vector<std::string>& r : Records(LogLines(), spool)) {
    EXPECT_EQ(result.count(r[0]), 0u) << r[0] << " logged twice";
    result[r[0]] = r[2];
  }
  std::map<std::string, std::string> want = {{"before.msg", "Message marked as spam."},
                                             {"during-spam.msg", "Message marked as spam."},
                                             {"during-ham.msg", "Non spam message."},
                                             {"during-spam2.msg", "Message marked as spam."},
                                             {"after-spam.msg", "Message marked as spam."},
                                             {"after-ham.msg", "Non spam message."}};
  EXPECT_EQ(result, want);
  EXPECT_EQ(ReadFile(spool + "during-ham.msg"), ReadFile(kExamples + "sample-nonspam.txt"));
  EXPECT_NE(ReadFile(spool + "during-spam.msg").find("\nX-Spam-Flag: YES\n"), std::string::npos);
}

}  // namespace
