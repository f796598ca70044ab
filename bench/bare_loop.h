// The file work of one message in the benchmarks' bare loops, the same as the
// engine's: a fresh copy and output, the classifier run by sh on the copy, and the
// output's header block read.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/common.h"
#include "platform/process.h"

namespace bench {

// Runs `sh -c 'command < copy > out'` on a fresh copy of message and reads the
// header block of out; false when the command failed.
inline bool ScanBare(const std::string& command, const std::string& message, const std::string& copy,
                     const std::string& out) {
  unlink(copy.c_str());
  unlink(out.c_str());
  CopyFile(message, copy);
  std::string line = command + " < " + platform::ShellQuote(copy) + " > " + platform::ShellQuote(out);
  if (std::system(line.c_str()) != 0) return false;
  std::ifstream header(out, std::ios::binary);
  for (std::string text; std::getline(header, text) && !text.empty();) {
  }
  return true;
}

}  // namespace bench
