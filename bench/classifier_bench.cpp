// The real classifiers on the same 50 messages (Debian's spam and non-spam samples,
// each made unique so that no cache sees the same message twice), in one run:
// trawlex's scan on spamd through trawlex-spamc, a bare spamc loop doing the same
// file work, and trawlex's scan with one SpamAssassin per message. A spamd of its
// own runs on 127.0.0.1 at a free port.
//
//   classifier_bench [messages=50]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/analysis.h"
#include "engine/settings.h"
#include "engine/spamassassin_run.h"
#include "bench/bare_loop.h"
#include "bench/common.h"
#include "platform/process.h"
#include "tests/support/spamd_server.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::SecondsSince;

namespace {

// trawlex's scan and analysis of every message with the classifier set up now.
double EngineRun(const std::vector<std::string>& messages) {
  auto start = Clock::now();
  for (const std::string& m : messages) {
    std::string r = trawlex::RunSpamAssassin(m);
    if (r == trawlex::kScanOk) r = trawlex::AnalyseResult(m);
    if (r != "Spam message ignored." && r != "Non spam message.") {
      std::fprintf(stderr, "%s: %s\n", m.c_str(), r.c_str());
      std::exit(1);
    }
  }
  return SecondsSince(start);
}

// spamc on every message with the engine's file work: fresh copy and output, the
// copy on standard input, the header block read.
double BareSpamcRun(const std::vector<std::string>& messages, const std::string& dir, int port) {
  const std::string copy = dir + "bare.copy", out = dir + "bare.out";
  auto start = Clock::now();
  const std::string spamc = "spamc -d 127.0.0.1 -p " + std::to_string(port);
  for (const std::string& m : messages)
    if (!bench::ScanBare(spamc, m, copy, out)) std::exit(1);
  return SecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 50;
  std::string root = fs::temp_directory_path() / ("trawlex-classifiers-" + std::to_string(getpid())) / "";
  fs::create_directories(root + "spool");
  fs::create_directories(root + "tmp");
  fs::permissions(root + "tmp", fs::perms::owner_all);
  const std::string examples = "/usr/share/doc/spamassassin/examples/";
  std::string samples[] = {bench::ReadFile(examples + "sample-spam.txt"),
                           bench::ReadFile(examples + "sample-nonspam.txt")};
  std::vector<std::string> messages;
  for (int i = 0; i < count; ++i) {
    messages.push_back(root + "spool/m" + std::to_string(i) + ".msg");
    std::ofstream(messages.back(), std::ios::binary)
        << "X-Bench-Id: " << i << "\n" << samples[i % 2] << "\nline " << i << " of the benchmark\n";
  }

  testing_support::SpamdServer spamd(root + "spamd.log");
  if (!spamd.Start()) {
    std::fprintf(stderr, "spamd did not start:\n%s\n", spamd.Log().c_str());
    return 1;
  }

  using namespace trawlex;
  ProgramDir = root;
  TempDir = root + "tmp/";
  UseScanFolder(TempDir);
  LoadSettings();
  IniRec.SpamAction = saIgnore;  // every side sees the same messages
  IniRec.DoLogging = false;
  IniRec.ScanTimeout = 0;
  std::ofstream(IniRec.UserPrefs) << "";

  // Warm-up: spamd's children and the file cache.
  IniRec.ExePath = TRAWLEX_SPAMC_BINARY;
  IniRec.Options = "-d 127.0.0.1 -p " + std::to_string(spamd.port());
  EngineRun({messages.front()});
  BareSpamcRun({messages.front()}, root + "tmp/", spamd.port());

  double on_spamd = EngineRun(messages);
  double bare = BareSpamcRun(messages, root + "tmp/", spamd.port());
  IniRec.ExePath = "/usr/bin/spamassassin";
  IniRec.Options = "-L";
  EngineRun({messages.front()});  // SpamAssassin's rules in the file cache
  double per_message = EngineRun(messages);
  spamd.Stop();

  std::printf("messages: %d (spam and non-spam samples, each unique)\n", count);
  std::printf("trawlex on spamd:              %7.3f s per message\n", on_spamd / count);
  std::printf("bare spamc loop:               %7.3f s per message\n", bare / count);
  std::printf("trawlex, SpamAssassin each:    %7.3f s per message\n", per_message / count);
  std::printf("rate, trawlex on spamd / bare spamc:          %6.2f (target >= 0.9)\n", bare / on_spamd);
  std::printf("speed-up, spamd against SpamAssassin each:    %6.2f (target >= 8)\n", per_message / on_spamd);
  fs::remove_all(root);
  return 0;
}
