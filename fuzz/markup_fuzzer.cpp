// The mark-up of the link labels: input is the mark-up, then after a NUL byte the
// text of its first dynamic tag. Escaped text must come out as text alone: no tag,
// no link, no break.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "wizard/link_label.h"
#include "wizard/pad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\0');
  std::string markup = input.substr(0, cut);
  std::vector<std::string> dynamic;
  if (cut != std::string::npos) dynamic.push_back(input.substr(cut + 1));
  std::vector<std::string> links;
  std::set<std::string> clicked;
  QString html = verilo::MarkupToHtml(markup, dynamic, &links, clicked);
  if (!links.empty()) clicked.insert(links.front());
  verilo::MarkupToHtml(markup, dynamic, &links, clicked);

  html = verilo::MarkupToHtml(verilo::EscapeMarkup(input), dynamic, &links, {});
  if (!links.empty() || html.contains('<')) {
    std::fprintf(stderr, "check failed: escaped text became mark-up: %s\n", html.toLocal8Bit().constData());
    std::abort();
  }
  return 0;
}
