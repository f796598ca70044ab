// The real classifiers on the same 50 messages (Debian's spam and non-spam samples,
// each made unique so that no cache sees the same message twice), paired: each
// message goes through trawlex's scan on spamd through trawlex-spamc, a bare spamc
// loop doing the same file work, and trawlex's scan with one SpamAssassin per
// message, one right after the other, the order turned round from one message to
// the next (ABC, CBA, ...), after a warm-up of every side. Prints the ratios with
// their spread. A spamd of its own runs on 127.0.0.1 at a free port.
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

// trawlex's scan and analysis of one message with the classifier set up now; seconds.
double EngineScan(const std::string& m) {
  auto start = Clock::now();
  std::string r = trawlex::RunSpamAssassin(m);
  if (r == trawlex::kScanOk) r = trawlex::AnalyseResult(m);
  if (r != "Spam message ignored." && r != "Non spam message.") {
    std::fprintf(stderr, "%s: %s\n", m.c_str(), r.c_str());
    std::exit(1);
  }
  return SecondsSince(start);
}

// spamc on one message with the engine's file work: fresh copy and output, the copy
// on standard input, the header block read; seconds.
double BareSpamcScan(const std::string& m, const std::string& dir, int port) {
  auto start = Clock::now();
  if (!bench::ScanBare("spamc -d 127.0.0.1 -p " + std::to_string(port), m, dir + "bare.copy", dir + "bare.out"))
    std::exit(1);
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

  const std::string spamd_options = "-d 127.0.0.1 -p " + std::to_string(spamd.port());
  // The three sides; each sets its classifier up itself.
  auto on_spamd = [&](const std::string& m) {
    IniRec.ExePath = TRAWLEX_SPAMC_BINARY;
    IniRec.Options = spamd_options;
    return EngineScan(m);
  };
  auto bare = [&](const std::string& m) { return BareSpamcScan(m, root + "tmp/", spamd.port()); };
  auto each = [&](const std::string& m) {
    IniRec.ExePath = "/usr/bin/spamassassin";
    IniRec.Options = "-L";
    return EngineScan(m);
  };
  // Warm-up: spamd's children, SpamAssassin's rules and the file cache, on copies of
  // messages that are not measured.
  for (int i = 0; i < 4; ++i) {
    std::string warm = root + "spool/warm" + std::to_string(i) + ".msg";
    fs::copy_file(messages[std::size_t(i) % messages.size()], warm);
    on_spamd(warm);
    bare(warm);
    if (i < 2) each(warm);
  }

  std::vector<double> t_spamd, t_bare, t_each;
  for (int i = 0; i < count; ++i) {
    const std::string& m = messages[std::size_t(i)];
    if (i % 2 == 0) {
      t_spamd.push_back(on_spamd(m));
      t_bare.push_back(bare(m));
      t_each.push_back(each(m));
    } else {
      t_each.push_back(each(m));
      t_bare.push_back(bare(m));
      t_spamd.push_back(on_spamd(m));
    }
  }
  spamd.Stop();

  auto total = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum;
  };
  std::printf("messages: %d (spam and non-spam samples, each unique), sides interleaved message by message\n",
              count);
  std::printf("trawlex on spamd:              %7.4f s per message\n", total(t_spamd) / count);
  std::printf("bare spamc loop:               %7.4f s per message\n", total(t_bare) / count);
  std::printf("trawlex, SpamAssassin each:    %7.4f s per message\n", total(t_each) / count);
  bench::PrintRatio("rate, trawlex on spamd / bare spamc", bench::PairedRatio(t_bare, t_spamd), "target >= 0.97");
  bench::PrintRatio("speed-up, spamd against SpamAssassin each", bench::PairedRatio(t_each, t_spamd),
                    "target >= 8");
  fs::remove_all(root);
  return 0;
}
