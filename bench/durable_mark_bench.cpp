// What making marks durable costs: RunSpamAssassin + AnalyseResult marking each
// message, with the fsync of the marked copy and of its folder (as trawlex runs) and
// without them (as it ran before), on the same messages. The sides alternate message
// by message (AB, BA, AB ...) after a warm-up of each, first with a trivial classifier,
// then with the real SpamAssassin. Prints the time per message of each side and the
// ratio durable / without, as the median of the per-pair ratios with its spread.
//
//   durable_mark_bench [messages=200] [spamassassin_messages=10]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common.h"
#include "engine/analysis.h"
#include "engine/record.h"
#include "engine/settings.h"
#include "engine/spamassassin_run.h"
#include "platform/folder.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;
using bench::SecondsSince;

namespace {

// One message written anew, scanned and marked; its time.
double MarkOne(const std::string& path, const std::string& sample, bool durable) {
  platform::SetDurableWrites(durable);
  bench::WriteFile(path, sample);
  auto start = Clock::now();
  if (trawlex::RunSpamAssassin(path) != trawlex::kScanOk) std::abort();
  std::string result = trawlex::AnalyseResult(path);
  double seconds = SecondsSince(start);
  if (result != trawlex::kMarked) {
    std::fprintf(stderr, "unexpected result: %s\n", result.c_str());
    std::exit(1);
  }
  return seconds;
}

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::size_t(q * double(v.size() - 1))];
}

void Pairs(const char* name, const std::string& spool, const std::string& sample, int count) {
  MarkOne(spool + "warm.msg", sample, true);
  MarkOne(spool + "warm.msg", sample, false);
  std::vector<double> durable, plain, ratios;
  for (int i = 0; i < count; ++i) {
    std::string path = spool + "m" + std::to_string(i) + ".msg";
    double d, p;
    if (i % 2 == 0) {
      d = MarkOne(path, sample, true);
      p = MarkOne(path, sample, false);
    } else {
      p = MarkOne(path, sample, false);
      d = MarkOne(path, sample, true);
    }
    durable.push_back(d);
    plain.push_back(p);
    ratios.push_back(d / p);
  }
  std::printf("%s, %d pairs: %.2f ms a message with fsync, %.2f ms without (medians)\n", name, count,
              Median(durable) * 1000, Median(plain) * 1000);
  std::printf("  time ratio with / without: %.3f (median of pairs; 10%%-90%%: %.3f-%.3f); rate ratio %.3f\n",
              Median(ratios), Quantile(ratios, 0.1), Quantile(ratios, 0.9), 1 / Median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 200;
  int sa_count = argc > 2 ? std::atoi(argv[2]) : 10;
  // On the disk the spool is on in production: under the current folder, not /tmp.
  std::string root = fs::absolute("durable-bench-" + std::to_string(getpid())) / "";
  fs::create_directories(root + "spool");
  mkdir((root + "tmp").c_str(), 0700);
  std::string classifier = root + "classifier";
  bench::WriteMarkingClassifier(classifier);
  std::string sample = bench::ReadFile("/usr/share/doc/spamassassin/examples/sample-spam.txt");
  if (sample.empty()) sample = "Subject: benchmark\n\n" + std::string(4000, 'x') + "\n";

  trawlex::ProgramDir = root;
  trawlex::TempDir = root + "tmp/";
  trawlex::UseScanFolder(trawlex::TempDir);
  trawlex::LoadSettings();
  trawlex::IniRec.SpamAction = trawlex::saMark;
  trawlex::IniRec.DoLogging = false;
  trawlex::IniRec.StateFile = root + "state/trawlex.db";
  trawlex::OpenRecord(trawlex::IniRec.StateFile);
  bench::WriteFile(trawlex::IniRec.UserPrefs, "");
  std::printf("spool on %s\n", root.c_str());

  trawlex::IniRec.ExePath = classifier;
  Pairs("trivial classifier", root + "spool/", sample, count);
  if (sa_count > 0 && fs::exists("/usr/bin/spamassassin")) {
    trawlex::IniRec.ExePath = "/usr/bin/spamassassin";
    Pairs("real SpamAssassin (per message, -L)", root + "spool/", sample, sa_count);
  }
  fs::remove_all(root);
  return 0;
}
