// The PAD reader on fuzzed PAD content: the values it keeps, the release date, the
// version comparison with the PAD version, and the web-site link made from it, which
// must link exactly the address the PAD gave.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "wizard/config.h"
#include "wizard/link_label.h"
#include "wizard/pad.h"
#include "wizard/steps.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& value) {
  std::fprintf(stderr, "check failed: %s: \"%s\"\n", what, value.c_str());
  std::abort();
}

bool Trimmed(const std::string& s) { return s == verilo::TrimControls(s); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  verilo::TIniRec rec;
  rec.PadContent.assign(reinterpret_cast<const char*>(data), size);
  verilo::TPadTexts texts = verilo::ReadPadValues(rec);
  for (const std::string* value : {&rec.PadVersion, &rec.DownloadUrl, &rec.InfoUrl, &rec.CompanyUrl,
                                   &rec.SupportEmail, &texts.FileSizeK, &texts.ChangeInfo}) {
    if (!Trimmed(*value)) Fail("value not trimmed", *value);
  }
  if (rec.FileName.find('/') != std::string::npos) Fail("file name with a slash", rec.FileName);
  verilo::IsUsableFileName(rec.FileName);
  verilo::ReleaseDateText(texts.Year, texts.Month, texts.Day);
  if (verilo::IsNewerVersion(rec.PadVersion, "1.0") && verilo::IsNewerVersion("1.0", rec.PadVersion))
    Fail("newer both ways than 1.0", rec.PadVersion);

  std::vector<std::string> links;
  verilo::MarkupToHtml("<link>" + verilo::EscapeMarkup(rec.InfoUrl) + "</link>", {}, &links, {});
  if (links.size() != 1 || links[0] != rec.InfoUrl) Fail("web-site link differs from", rec.InfoUrl);
  return 0;
}
