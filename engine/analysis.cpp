#include "engine/analysis.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/activity_log.h"
#include "engine/message_file.h"
#include "engine/record.h"
#include "engine/settings.h"
#include "engine/spamassassin_run.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace trawlex {

bool IsSpam = false;
std::string Points;
std::string From;
std::string To;
std::string Subject;
bool HasVerdict = false;
std::optional<platform::FileIdentity> MarkedIdentity;

namespace {

// The header block of the last result, to tell whether the classifier added anything
// to the message's own. Bounded: a longer block is taken to be the classifier's.
constexpr std::size_t kMaxComparedHeader = 1 << 20;
std::vector<std::string> result_header;
std::size_t result_header_bytes = 0;
bool result_header_whole = true;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The line from its position `from` (1-based) on.
std::string FromChar(const std::string& line, std::size_t from) {
  return line.size() >= from ? line.substr(from - 1) : std::string();
}

// Points as a number: optional leading blanks, sign, digits with "." and an
// exponent, nothing else; held in single precision. False when it is not one.
bool ParsePoints(const std::string& text, float* value) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  std::string s = text.substr(i);
  std::size_t p = 0;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  std::size_t digits = 0;
  while (p < s.size() && std::isdigit((unsigned char)s[p])) ++p, ++digits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && std::isdigit((unsigned char)s[p])) ++p, ++digits;
  }
  if (digits == 0) return false;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    std::size_t exp = 0;
    while (p < s.size() && std::isdigit((unsigned char)s[p])) ++p, ++exp;
    if (exp == 0) return false;
  }
  if (p != s.size()) return false;
  *value = std::strtof(s.c_str(), nullptr);
  return true;
}

void ClearVerdict() {
  IsSpam = HasVerdict = false;
  Points = From = To = Subject = std::string();
}

// The message is still the regular file that was scanned.
bool Unchanged(const MessageFile& m) {
  return m.regular() && platform::FileCrc32(m.fd.get(), m.name) == MessageChecksum;
}

// Why a message was not marked: its owner or group could not be given to the copy.
std::string MarkOwnerText(const platform::FileOwner& owner) {
  return "Mark action: the marked copy cannot keep the message's owner (user " + std::to_string(owner.uid) +
         ", group " + std::to_string(owner.gid) + "); only root or the message's owner may mark it. Message left unchanged.";
}

// SpamAssassin's output, opened for copying; not ok() when it cannot be.
platform::UniqueFd OpenResult() {
  platform::FileKind kind;
  platform::Folder folder = platform::Folder::Open(platform::ExtractFilePath(ResultPath));
  return folder.ok() ? folder.OpenFile(platform::ExtractFileName(ResultPath), &kind) : platform::UniqueFd();
}

std::string MarkAction(const std::string& path) {
  MessageFile m = OpenMessage(path);
  float points;
  if (ParsePoints(Points, &points) && IniRec.DoSpamDelPoints && points >= float(IniRec.SpamDelPoints))
    return Unchanged(m) && m.folder.Remove(m.name) ? kSpamDeleted : kMarkDeleteError;
  if (m.kind == platform::FileKind::kMissing) return kMarkOriginalError;
  // Identified before the checksum: a write during it shows as a change below.
  platform::FileIdentity checked;
  if (!m.regular() || !platform::IdentifyFile(m.fd.get(), &checked) || !Unchanged(m)) return kMarkChanged;
  // The marked copy is complete (and on the disk) under a temporary name before it
  // replaces the message in one rename, so the mail is never lost and never half
  // written. It keeps the message's owner, group and mode, or the message stays.
  platform::UniqueFd result = OpenResult();
  platform::FileOwner owner = platform::OwnerOf(m.fd.get());
  owner.exact = true;
  std::string temp = result.ok() ? m.folder.WriteTemporary(result.get(), owner) : "";
  if (temp.empty()) return result.ok() && errno == EPERM ? MarkOwnerText(owner) : kCopyFailed;
  // Written to or replaced while the copy was made: what was added would be lost.
  platform::FileIdentity now;
  if (!m.folder.Holds(m.name, m.fd.get()) || !platform::IdentifyFile(m.fd.get(), &now) || !(now == checked)) {
    m.folder.Remove(temp);
    return kMarkChanged;
  }
  // The marked message is recorded before it takes the message's name: killed in
  // between, the next start finds either the original (not recorded: scanned again)
  // or the marked message (recorded), never a marked message taken for a new one.
  platform::FileIdentity marked;
  if (platform::IdentifyRegularFileAt(m.folder.fd(), temp, &marked)) {
    RecordFiltered(marked, path, std::nullopt, kMarked);
    MarkedIdentity = marked;
  }
  if (m.folder.Rename(temp, m.name)) {
    m.folder.Sync();
    return kMarked;
  }
  // The marked copy stays beside the message, as after any failed rename.
  if (!m.folder.Rename(temp, m.name + ".sa")) m.folder.Remove(temp);
  return kMarkRenameError;
}

std::string DeleteAction(const std::string& path) {
  MessageFile m = OpenMessage(path);
  return m.folder.ok() && m.folder.Remove(m.name) ? kSpamDeleted : kDeleteError;
}

std::string MoveAction(const std::string& path) {
  // The message is deleted only once its marked copy is safely in MoveDir, under the
  // first free name spam_<n> (which never holds less than the whole copy).
  platform::UniqueFd result = OpenResult();
  platform::Folder dest = platform::Folder::Open(IniRec.MoveDir);
  MessageFile m = OpenMessage(path);
  platform::FileOwner owner = platform::OwnerOf(m.regular() ? m.fd.get() : result.get());
  auto name_for = [](long n) { return "spam_" + std::to_string(n) + IniRec.MessageExtention; };
  std::string name = result.ok() && dest.ok() ? dest.WriteUnderFreeName(result.get(), name_for, owner) : "";
  if (name.empty()) return kMoveFailed;
  std::string target = platform::IncludeTrailingSlash(IniRec.MoveDir) + name;
  std::string moved = "Spam message moved to " + target + ".";
  m = OpenMessage(path);
  if (m.kind == platform::FileKind::kMissing) return moved;
  if (!Unchanged(m)) return "Spam message copied to " + target + "; the original changed during the scan and was kept.";
  if (!m.folder.Holds(m.name, m.fd.get()) || !m.folder.Remove(m.name)) return kMoveDeleteError;
  return moved;
}

std::string SpamAction(const std::string& path) {
  switch (IniRec.SpamAction) {
    case saMark: return MarkAction(path);
    case saDelete: return DeleteAction(path);
    case saIgnore: return kIgnored;
    case saMove: return MoveAction(path);
    default: return std::string();
  }
}

}  // namespace

std::string TextBetween(const std::string& text, const std::string& start, const std::string& end,
                        bool case_sensitive) {
  std::string s = case_sensitive ? text : Lower(text);
  std::size_t a = s.find(case_sensitive ? start : Lower(start));
  if (a == std::string::npos) return std::string();
  a += start.size();
  std::size_t b = s.find(case_sensitive ? end : Lower(end), a);
  if (b == std::string::npos) return std::string();
  return text.substr(a, b - a);
}

std::string NoVerdictText(int exit_code) {
  return "Scan failed: SpamAssassin gave no verdict (exit code " + std::to_string(exit_code) +
         "); message left unchanged.";
}

int64_t ReadHeaderBlock(const std::string& path, const std::function<void(const std::string&)>& on_line) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw platform::MakeIoError("cannot open", path, errno);
  std::vector<char> buf(32768);
  std::string line;
  int64_t offset = 0;  // bytes taken so far
  auto finish_line = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    on_line(line);
    bool empty = line.empty();
    line.clear();
    return empty;
  };
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    const char* p = buf.data();
    const char* end = p + in.gcount();
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
      const char* stop = nl ? nl : end;
      line.append(p, std::min<std::size_t>(std::size_t(stop - p), kMaxHeaderLine - std::min(line.size(), kMaxHeaderLine)));
      offset += (stop - p) + (nl ? 1 : 0);
      p = nl ? nl + 1 : end;
      if (nl && finish_line()) return offset;
    }
  }
  if (in.bad()) throw platform::MakeIoError("cannot read", path, errno);
  if (!line.empty()) finish_line();
  return offset;
}

int64_t BodySize(const std::string& path) {
  int64_t header = ReadHeaderBlock(path, [](const std::string&) {});
  return platform::FileSizeOf(path) - header;
}

void TakeHeaderLine(const std::string& line) {
  if (line == "X-Spam-Flag: YES") IsSpam = true;
  if (StartsWith(line, "X-Spam-Status:")) {
    HasVerdict = true;
    // SpamAssassin 3 and later write "score=" where older versions wrote "hits=".
    Points = TextBetween(line, "hits=", " ", false);
    if (Lower(line).find("hits=") == std::string::npos) Points = TextBetween(line, "score=", " ", false);
  }
  if (StartsWith(line, "From:")) From = FromChar(line, 7);
  if (StartsWith(line, "To:")) To = FromChar(line, 5);
  if (StartsWith(line, "Subject:")) Subject = FromChar(line, 10);
}

int64_t ReadVerdict(const std::string& result_path) {
  ClearVerdict();
  result_header.clear();
  result_header_bytes = 0;
  result_header_whole = true;
  int64_t header = ReadHeaderBlock(result_path, [](const std::string& line) {
    TakeHeaderLine(line);
    result_header_bytes += line.size() + 1;
    if (result_header_bytes > kMaxComparedHeader)
      result_header_whole = false;
    else
      result_header.push_back(line);
  });
  return platform::FileSizeOf(result_path) - header;
}

namespace {

// The body size of the message's copy; same_header tells whether the last result's
// header block is the copy's, line for line: the classifier added no header of its
// own, so a verdict in it is the sender's.
int64_t ReadCopy(bool* same_header) {
  std::size_t n = 0;
  bool same = result_header_whole;
  int64_t header = ReadHeaderBlock(MessageCopyPath, [&](const std::string& line) {
    same = same && n < result_header.size() && result_header[n] == line;
    ++n;
  });
  *same_header = same && n == result_header.size();
  return platform::FileSizeOf(MessageCopyPath) - header;
}

// Scans the message again later when RetryFailedScans allows (true); a final failure
// after the last attempt says so in result.
bool Defer(const std::string& path, std::string* result) {
  int given_up_after = 0;
  ScanRetry = DeferFailedScan(ScannedIdentity, path, *result, &given_up_after);
  if (given_up_after > 0) *result += " Given up after " + std::to_string(given_up_after + 1) + " failed scans.";
  return ScanRetry.has_value();
}

}  // namespace

std::string ScanFailure(int64_t result_body) {
  const std::string code = std::to_string(SpamAssassinExitCode);
  switch (SpamAssassinEnd) {
    case platform::RunEnd::kTimedOut:
      return "Scan failed: SpamAssassin did not finish within " + std::to_string(IniRec.ScanTimeout) +
             " seconds and was stopped; message left unchanged.";
    case platform::RunEnd::kStopped:
      return "Scan stopped: Trawlex is shutting down; message left unchanged.";
    case platform::RunEnd::kExited:
      break;
  }
  if (!HasVerdict) return NoVerdictText(SpamAssassinExitCode);
  bool same_header = false;
  const int64_t copy_body = ReadCopy(&same_header);
  if (same_header) return NoVerdictText(SpamAssassinExitCode);
  if (SpamAssassinExitCode != 0 && SpamAssassinExitCode != 1)
    return "Scan failed: SpamAssassin ended abnormally (exit code " + code + "); message left unchanged.";
  // SpamAssassin adds header lines or wraps the whole message into a new one; it
  // never shortens the body. (The header block may shrink: it drops the X-Spam-
  // lines of an earlier scan.)
  if (result_body < copy_body)
    return "Scan failed: SpamAssassin's output is cut short (exit code " + code + "); message left unchanged.";
  return std::string();
}

std::string AnalyseResult(const std::string& path) {
  WriteDebugLine(" Analysis message: " + path);
  std::string result;
  ClearVerdict();
  MarkedIdentity.reset();
  bool has_output = platform::FileExists(ResultPath);
  if (!has_output && SpamAssassinEnd == platform::RunEnd::kExited) {
    result = kNoOutputFile;
    if (!Defer(path, &result)) ++IniRec.SkippedCount;
  } else {
    int64_t result_body = has_output ? ReadVerdict(ResultPath) : 0;
    result = ScanFailure(result_body);
    if (!result.empty()) {
      IsSpam = false;  // nothing was decided
      // A message to be scanned again gets its activity entry with its final outcome.
      if (SpamAssassinEnd != platform::RunEnd::kStopped && Defer(path, &result)) {
        WriteDebugLine(" Analysis result: " + result);
        return result;
      }
      ++IniRec.SkippedCount;
    } else {
      result = IsSpam ? SpamAction(path) : std::string(kNonSpam);
      ++(IsSpam ? IniRec.SpamCount : IniRec.NonSpamCount);
      if (!MarkedIdentity) RecordFiltered(ScannedIdentity, path, MessageChecksum, result);
    }
    LogActivity({TimeStamp(), path, Points, result, From, To, Subject, IsSpam});
  }
  WriteDebugLine(" Analysis result: " + result);
  return result;
}

}  // namespace trawlex
