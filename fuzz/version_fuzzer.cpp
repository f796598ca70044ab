// The version comparison: input is the installed version, a line feed, then the PAD
// version. No pair may be newer in both directions, and no version newer than itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wizard/pad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\n');
  std::string installed = input.substr(0, cut);
  std::string pad = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  bool newer = verilo::IsNewerVersion(installed, pad);
  bool older = verilo::IsNewerVersion(pad, installed);
  if ((newer && older) || verilo::IsNewerVersion(pad, pad)) {
    std::fprintf(stderr, "check failed: newer both ways or than itself: \"%s\" and \"%s\"\n", installed.c_str(), pad.c_str());
    std::abort();
  }
  return 0;
}
