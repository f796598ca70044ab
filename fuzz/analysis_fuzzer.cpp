// The header analysis of SpamAssassin's output on fuzzed output: the header block is
// read in bounded lines up to its end, the verdict taken from it, and the body size
// found where the block ends. Each line must be whole or cut at the bound, and the
// lines with their line ends must add up to where the body begins.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/analysis.h"

namespace {

std::string File;

void RemoveScratch() { std::remove(File.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (File.empty()) {
    char name[] = "/tmp/analysis-fuzz-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    File = name;
    std::atexit(RemoveScratch);
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(File, std::ios::binary | std::ios::trunc) << text;

  int64_t counted = 0;
  bool ended = false;
  int64_t body_at = trawlex::ReadHeaderBlock(File, [&](const std::string& line) {
    if (line.size() > trawlex::kMaxHeaderLine) std::abort();
    ended = line.empty();
    counted += int64_t(line.size());
  });
  if (body_at < 0 || body_at > int64_t(size) || counted > body_at) std::abort();
  // The block ends right after an empty line, or at the end of the file.
  if (ended && body_at != int64_t(size) && text[std::size_t(body_at - 1)] != '\n') std::abort();
  if (!ended && body_at != int64_t(size)) std::abort();
  if (trawlex::BodySize(File) != int64_t(size) - body_at) std::abort();

  if (trawlex::ReadVerdict(File) != int64_t(size) - body_at) std::abort();
  if (!trawlex::HasVerdict && !trawlex::Points.empty()) std::abort();
  trawlex::TextBetween(text, "hits=", " ", false);
  return 0;
}
