// Reading SpamAssassin's verdict from the header block of its output and acting on
// a spam message in the spool directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/files.h"

namespace trawlex {

// Values of the last analysed result.
extern bool IsSpam;
extern std::string Points;
extern std::string From;
extern std::string To;
extern std::string Subject;
// True when the last result held an "X-Spam-Status:" header, that is a verdict.
extern bool HasVerdict;
// The marked message's identity, recorded as filtered by the last mark action.
extern std::optional<platform::FileIdentity> MarkedIdentity;

inline constexpr char kNoOutputFile[] = "No SpamAssassin output file found.";
inline constexpr char kNonSpam[] = "Non spam message.";
inline constexpr char kSpamDeleted[] = "Spam message deleted.";
inline constexpr char kMarkDeleteError[] = "Mark action: Error deleting message file!";
inline constexpr char kMarkChanged[] = "Mark action: Original message not found.";
inline constexpr char kMarkOriginalError[] = "Mark action: Error deleting original message file!";
inline constexpr char kMarkRenameError[] = "Mark action: Error renaming marked file to original file name!";
inline constexpr char kMarked[] = "Message marked as spam.";
inline constexpr char kDeleteError[] = "Delete action: Error deleting message file!";
inline constexpr char kIgnored[] = "Spam message ignored.";
inline constexpr char kMoveDeleteError[] = "Move action: Error deleting orginal message file!";
inline constexpr char kMoveFailed[] = "Move of the original message failed";

// Analyses ResultPath for the message at path, acts on spam and returns the result.
std::string AnalyseResult(const std::string& path);

// Longest header line kept whole; the rest of a longer line is passed over, so that
// memory does not grow with the message.
inline constexpr std::size_t kMaxHeaderLine = 16384;

// Reads the header block of a file (up to its first empty line) line by line, each
// line without its line end and cut to kMaxHeaderLine bytes, calling on_line for each
// (the empty line included). Returns where the body begins: the offset after the
// empty line, or the size of a file without one. Throws platform::IoError when the
// file cannot be read.
int64_t ReadHeaderBlock(const std::string& path, const std::function<void(const std::string&)>& on_line);

// The number of bytes after the header block of a file.
int64_t BodySize(const std::string& path);

// Reads the header block of SpamAssassin's output into IsSpam, Points, From, To,
// Subject and HasVerdict; returns the size of the output's body. Throws
// platform::IoError when the file cannot be read.
int64_t ReadVerdict(const std::string& result_path);
// Takes one header line into the verdict (what ReadVerdict does with each line).
void TakeHeaderLine(const std::string& line);

// Why the last scan gives nothing to act on, or empty text when its output stands:
// the command timed out or was stopped, gave no verdict (no "X-Spam-Status:", or a
// header block that is the message's own: the classifier added nothing, so any
// verdict in it came from the sender), ended other than with status 0 or 1, or the
// body of its output (result_body bytes) is shorter than the message's (cut short).
std::string ScanFailure(int64_t result_body);

// The text after the first start marker and before the first end marker after it;
// empty when either is missing. Without case_sensitive, A-Z match a-z.
std::string TextBetween(const std::string& text, const std::string& start, const std::string& end,
                        bool case_sensitive);


// The result text for a scan that gave no verdict.
std::string NoVerdictText(int exit_code);

}  // namespace trawlex
