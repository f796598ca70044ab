/*
 * Builds the findings of `--check`. CheckSettings turns FailedChecks into errors, placed at their
 * line when the key is in the file, then runs CheckEntries over every raw entry of the INI file.
 * CheckEntries warns on unknown sections and keys, repeats, values that are not numbers and
 * numbers outside the table's ranges. It reports as errors SpamAction and MaxMessageSize values
 * that leave spam in place. Errors are then moved before warnings, and each group keeps its order.
 * FindingText formats one finding as a line, and CheckStatus turns the whole set into an exit
 * status. Names of sections and keys are compared without regard to case.
 */
#include "engine/settings_check.h"

#include <strings.h>

#include <algorithm>
#include <map>

#include "engine/settings.h"
#include "platform/profile_ini.h"

namespace trawlex {
namespace {

// Text values are not parsed; a Bool only has to be a number; an Int is also tested against its
// range.
enum class Kind { Text, Bool, Int };

struct KnownKey {
  const char* section;
  const char* key;
  Kind kind;
  long min, max;  // the range of the settings pages for numbers
};

// The largest int32 value, so a bound of kAny or -kAny lets every number pass at that end.
constexpr long kAny = 0x7fffffffL;

// Every key trawlex reads, by section.
const KnownKey kKnown[] = {
    {"settings", "Debug", Kind::Bool, 0, 1},
    {"settings", "DirToMonitor", Kind::Text, 0, 0},
    {"settings", "MonitorSubDirs", Kind::Bool, 0, 1},
    {"settings", "MessageExtention", Kind::Text, 0, 0},
    {"settings", "MaxMessageSize", Kind::Int, 1, kAny},
    {"settings", "SpamAction", Kind::Int, 1, 4},
    {"settings", "DoSpamDelPoints", Kind::Bool, 0, 1},
    {"settings", "SpamDelPoints", Kind::Int, 0, 500},
    {"settings", "MoveDir", Kind::Text, 0, 0},
    {"settings", "DoLogging", Kind::Bool, 0, 1},
    {"settings", "LogFile", Kind::Text, 0, 0},
    {"settings", "MaxRecentLogItems", Kind::Int, 1, 1000},
    {"settings", "StateFile", Kind::Text, 0, 0},
    {"settings", "ScanExisting", Kind::Bool, 0, 1},
    {"settings", "DesktopNotify", Kind::Int, 0, 3},
    {"settings", "MetricsListen", Kind::Text, 0, 0},
    {"settings", "CycleInterval", Kind::Int, kMinCycleIntervalMs, kAny},
    {"spamassassin", "ExePath", Kind::Text, 0, 0},
    {"spamassassin", "ConfigDir", Kind::Text, 0, 0},
    {"spamassassin", "UserPrefs", Kind::Text, 0, 0},
    {"spamassassin", "Options", Kind::Text, 0, 0},
    {"spamassassin", "ScanTimeout", Kind::Int, 0, kAny},
    {"spamassassin", "RetryFailedScans", Kind::Int, 0, kAny},
    {"spamassassin", "ScanWorkers", Kind::Int, 1, kMaxScanWorkers},
    {"form", "FormTop", Kind::Int, -kAny, kAny},
    {"form", "FormLeft", Kind::Int, -kAny, kAny},
    {"form", "QueueColumnWidths", Kind::Text, 0, 0},
    {"form", "ActivityColumnWidths", Kind::Text, 0, 0},
};

// Case is ignored for ASCII letters only, so "debug" matches "Debug".
bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The edit distance between the two names, with case ignored, computed over a single row; for
// example "Debg" against "Debug" gives 1.
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // diagonal keeps the previous row's value at j-1, which the row loses once it is overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      // The least of a deletion, an insertion, and a substitution that costs nothing when the
      // letters are equal.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

const KnownKey* Find(const std::string& section, const std::string& key) {
  for (const KnownKey& k : kKnown)
    if (Same(k.section, section) && Same(k.key, key)) return &k;
  return nullptr;
}

// A key of another section, when it belongs there.
const KnownKey* FindElsewhere(const std::string& key) {
  for (const KnownKey& k : kKnown)
    if (Same(k.key, key)) return &k;
  return nullptr;
}

void Warn(std::vector<SettingsFinding>* out, const platform::ProfileEntry& e, const std::string& text) {
  out->push_back({false, e.section, e.key, e.value, e.line, text});
}

// Unknown sections and keys, and values that are not what the key takes. Only the
// first of several lines with one key is read; the others are named.
void CheckEntries(const std::vector<platform::ProfileEntry>& entries, std::vector<SettingsFinding>* out) {
  std::map<std::string, int> seen;  // section/key in lower case -> first line
  for (const platform::ProfileEntry& e : entries) {
    bool known_section = false;
    // A section counts as known when any key in the table belongs to it.
    for (const KnownKey& k : kKnown) known_section = known_section || Same(k.section, e.section);
    if (!known_section) {
      Warn(out, e, e.key + ": section [" + e.section + "] is not read by Trawlex");
      continue;
    }
    const KnownKey* known = Find(e.section, e.key);
    if (!known) {
      std::string text = e.key + ": unknown key in [" + e.section + "]";
      // A key from another section is named with its right section, which comes before any guess
      // at a spelling.
      if (const KnownKey* other = FindElsewhere(e.key)) {
        text += "; it belongs in [" + std::string(other->section) + "]";
      } else {
        std::vector<std::string> names;
        for (const KnownKey& k : kKnown)
          if (Same(k.section, e.section)) names.push_back(k.key);
        // Only the keys of the entry's own section are offered as guesses.
        std::string closest = ClosestKey(e.key, names);
        if (!closest.empty()) text += "; did you mean " + closest + "?";
      }
      Warn(out, e, text);
      continue;
    }
    std::string id;
    // Lower-casing the key makes "Debug" and "debug" in one section count as one key, matching
    // Same.
    for (char c : e.section + "/" + e.key) id += Lower(c);
    // The first line is kept; every later line with that key is warned about and not checked
    // further.
    auto [first, added] = seen.emplace(id, e.line);
    if (!added) {
      Warn(out, e, e.key + ": repeated; only line " + std::to_string(first->second) + " is read");
      continue;
    }
    // MetricsListen is a Text key, yet its form is tested; an empty value means no endpoint and
    // passes.
    if (Same(e.key, "MetricsListen") && !e.value.empty() && !ParseListenAddress(e.value, nullptr, nullptr)) {
      Warn(out, e, "MetricsListen: not host:port (for example 127.0.0.1:9325); no metrics are served");
      continue;
    }
    if (known->kind == Kind::Text) continue;
    // A value that is not a whole number makes ReadInt fall back to the default, which is what the
    // warning says.
    std::optional<int32_t> number = platform::ProfileInteger(e.value);
    if (!number) {
      Warn(out, e, e.key + ": not a whole number; the default is used");
      continue;
    }
    if (known->kind == Kind::Bool) continue;  // any number other than 0 is true
    // These values are errors, not range warnings: SpamAction=5 or MaxMessageSize=0 is an error,
    // while SpamDelPoints=600 only warns "outside 0 to 500".
    bool leaves_spam = (Same(e.key, "SpamAction") && (*number < 1 || *number > 4)) ||
                       (Same(e.key, "MaxMessageSize") && *number < 1);
    if (leaves_spam) {
      std::string text = Same(e.key, "SpamAction") ? "SpamAction: must be 1 to 4; spam would be left in place"
                                                   : "MaxMessageSize: below 1 KB no message is scanned";
      out->push_back({true, e.section, e.key, e.value, e.line, text});
    } else if (*number < known->min || *number > known->max) {
      Warn(out, e,
           e.key + ": outside " + std::to_string(known->min) + " to " + std::to_string(known->max) +
               " (the range of the settings page)");
    }
  }
}

// The line and value of a key in the file, when it is there.
const platform::ProfileEntry* EntryOf(const std::vector<platform::ProfileEntry>& entries, const std::string& section,
                                      const std::string& key) {
  // The first match is the line that is read, which agrees with the repeat warnings.
  for (const platform::ProfileEntry& e : entries)
    if (Same(e.section, section) && Same(e.key, key)) return &e;
  return nullptr;
}

}  // namespace

bool ParseListenAddress(const std::string& text, std::string* host, int* port) {
  std::size_t colon = text.rfind(':');
  // Splitting at the last colon keeps the colons of an IPv6 address in brackets with the host.
  if (colon == std::string::npos || colon == 0) return false;
  std::string h = text.substr(0, colon), p = text.substr(colon + 1);
  if (h.front() == '[') {
    if (h.size() < 3 || h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string::npos) {
    return false;  // an IPv6 address goes in brackets
  }
  // At most five digits keeps std::stoi from overflowing; "99999" has valid digits but fails the
  // range test.
  if (p.empty() || p.size() > 5) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  const int number = std::stoi(p);
  if (number < 1 || number > 65535) return false;
  for (char c : h)
    if ((unsigned char)c <= ' ' || c == '/' || c == '[' || c == ']') return false;
  if (host) *host = h;
  if (port) *port = number;
  return true;
}

std::string ClosestKey(const std::string& name, const std::vector<std::string>& known) {
  std::string best;
  // The distance must be at most the larger of 2 and a third of the name's length: "MaxMessageSiz"
  // (13 letters) allows 4, and at distance 1 it finds MaxMessageSize. On a tie the key met first
  // wins, because the test is strict.
  std::size_t best_distance = std::max<std::size_t>(2, name.size() / 3) + 1;
  for (const std::string& k : known) {
    std::size_t d = Distance(name, k);
    if (d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

std::vector<SettingsFinding> CheckSettings(bool with_settings_check) {
  std::vector<SettingsFinding> findings;
  std::vector<platform::ProfileEntry> entries = platform::ReadProfileEntries(IniFilePath());
  // Without the flag no settings checks are made, and only the entry checks run.
  for (const FailedCheck& f : with_settings_check ? FailedChecks() : std::vector<FailedCheck>()) {
    SettingsFinding finding{true, f.section, f.key, "", 0, f.reason};
    // An empty key marks the settings file that cannot be read, so the finding has no key and no
    // line.
    if (f.key.empty()) {
      finding.text = "cannot be read: " + f.reason;
    } else if (const platform::ProfileEntry* e = EntryOf(entries, f.section, f.key)) {
      finding.value = e->value;
      finding.line = e->line;
      finding.text = f.key + ": " + f.reason;
    } else {
      // The check failed on the default value, because the key is not in the file.
      finding.text = f.key + ": not set; " + f.reason + " by default";
    }
    findings.push_back(finding);
  }
  CheckEntries(entries, &findings);
  // Errors come first and warnings after, and stable_sort keeps the order within each group.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const SettingsFinding& a, const SettingsFinding& b) { return a.error && !b.error; });
  return findings;
}

std::string FindingText(const SettingsFinding& f) {
  std::string text = IniFilePath();
  if (f.line > 0) text += ":" + std::to_string(f.line);
  text += f.error ? ": error: " : ": warning: ";
  text += f.text;
  if (!f.key.empty()) {
    text += " [" + f.section + "]";
    if (f.line > 0) text += " " + f.key + "=" + f.value;
  }
  return text;
}

int CheckStatus(const std::vector<SettingsFinding>& findings) {
  int status = 0;
  // The status is 0 with no findings, 1 when all of them are warnings, and 2 as soon as one is an
  // error.
  for (const SettingsFinding& f : findings) status = std::max(status, f.error ? 2 : 1);
  return status;
}

}  // namespace trawlex
