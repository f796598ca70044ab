// What the benchmark programs share: small file helpers, the trivial classifier
// that marks every message as spam, and the figures' arithmetic.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream(to, std::ios::binary) << in.rdbuf();
}

// A classifier that puts a spam verdict before the message and passes it through;
// executable by everyone, so that another user's trawlex can run it too.
inline void WriteMarkingClassifier(const std::string& path) {
  WriteFile(path, "#!/bin/sh\nprintf 'X-Spam-Flag: YES\\nX-Spam-Status: Yes, score=5.0 required=5.0\\n'\nexec cat\n");
  namespace fs = std::filesystem;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The ratio of paired measurements, sum(numerator) / sum(denominator), with its
// spread: the 2.5th and 97.5th percentiles of the ratio over 2000 resamplings of the
// pairs (bootstrap), and the median of the pairs' own ratios. The pairs come from
// sides run interleaved on the same messages, so that a slow moment of the machine
// falls on both sides alike.
struct Ratio {
  double value = 0, low = 0, high = 0, median_of_pairs = 0;
};

inline Ratio PairedRatio(const std::vector<double>& numerator, const std::vector<double>& denominator) {
  const std::size_t n = std::min(numerator.size(), denominator.size());
  Ratio r;
  if (n == 0) return r;
  auto ratio_of = [&](const std::vector<std::size_t>& picks) {
    double a = 0, b = 0;
    for (std::size_t i : picks) a += numerator[i], b += denominator[i];
    return a / b;
  };
  std::vector<std::size_t> all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = i;
  r.value = ratio_of(all);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, n - 1);
  std::vector<double> resampled;
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::size_t> picks(n);
    for (std::size_t& p : picks) p = pick(rng);
    resampled.push_back(ratio_of(picks));
  }
  std::sort(resampled.begin(), resampled.end());
  r.low = resampled[resampled.size() * 25 / 1000];
  r.high = resampled[resampled.size() * 975 / 1000];
  std::vector<double> own;
  for (std::size_t i = 0; i < n; ++i) own.push_back(numerator[i] / denominator[i]);
  r.median_of_pairs = Median(own);
  return r;
}

// One line: "<what>: 1.234 [1.200 .. 1.270], median of pairs 1.230 (target ...)".
inline void PrintRatio(const char* what, const Ratio& r, const char* target) {
  std::printf("%s: %.3f [95%% %.3f .. %.3f], median of the pairs %.3f (%s)\n", what, r.value, r.low, r.high,
              r.median_of_pairs, target);
}

}  // namespace bench
