// The profile INI reader and writer on fuzzed file content. Every section and key
// name found in the content is read, also in capitals; then one key is written and
// must read back as written, while every other key keeps its value.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/profile_ini.h"

namespace {

std::string Dir, File;

void RemoveScratch() {
  std::remove(File.c_str());
  rmdir(Dir.c_str());
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Section and key names as they appear in the content, up to four of each in all:
// every read parses the whole file again.
void Names(const std::string& content, std::vector<std::string>* sections, std::vector<std::string>* keys) {
  constexpr std::size_t kMost = 4;
  std::size_t at = 0;
  while (at < content.size() && (sections->size() < kMost || keys->size() < kMost)) {
    std::size_t end = content.find('\n', at);
    std::string line = Trim(content.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? content.size() : end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (sections->size() < kMost) sections->push_back(Trim(line.substr(1, line.find(']') - 1)));
    } else if (std::size_t eq = line.find('='); eq != std::string::npos && keys->size() < kMost) {
      keys->push_back(Trim(line.substr(0, eq)));
    }
  }
}

[[noreturn]] void Fail(const char* what, const std::string& section, const std::string& key) {
  std::fprintf(stderr, "check failed: %s: [%s] %s\n", what, section.c_str(), key.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/profile_ini_fuzzer.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  Dir = pattern;
  File = Dir + "/fuzz.ini";
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string content(reinterpret_cast<const char*>(data), size);
  std::ofstream(File, std::ios::binary | std::ios::trunc) << content;

  std::vector<std::string> sections = {"settings"}, keys = {"AppName"};
  Names(content, &sections, &keys);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& s : sections)
    for (const std::string& k : keys) pairs.emplace_back(s, k);
  std::vector<std::optional<std::string>> before;
  for (const auto& [s, k] : pairs) {
    std::optional<std::string> v = platform::ReadProfileString(File, s, k);
    if (v && v->size() > platform::kMaxProfileValue) Fail("value longer than the limit", s, k);
    if (platform::ReadProfileString(File, Upper(s), Upper(k)) != v) Fail("capitals changed the match", s, k);
    if (v) platform::ProfileInteger(*v);
    before.push_back(std::move(v));
  }

  // Write one key, picked by the last byte, into a section that may exist or not.
  uint8_t pick = size ? data[size - 1] : 0;
  std::string section = pick & 1 ? "Fuzz" : sections[(pick >> 1) % sections.size()];
  std::string key = pick & 2 ? "NewKey" : keys[(pick >> 2) % keys.size()];
  if (section.empty() || key.empty()) return 0;
  platform::WriteProfileString(File, section, key, "written");
  if (platform::ReadProfileString(File, section, key) != "written") Fail("written key reads otherwise", section, key);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [s, k] = pairs[i];
    if (Upper(s) == Upper(section) && Upper(k) == Upper(key)) continue;
    if (platform::ReadProfileString(File, s, k) != before[i]) Fail("another key changed", s, k);
  }
  return 0;
}
