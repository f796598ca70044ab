#include "engine/spamassassin_run.h"

#include <chrono>
#include <thread>

#include "engine/activity_log.h"
#include "engine/display.h"
#include "engine/message_file.h"
#include "engine/settings.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace trawlex {

std::string MessageCopyPath;
std::string ResultPath;
uint32_t MessageChecksum = 0;
platform::FileIdentity ScannedIdentity;
std::optional<RetryState> ScanRetry;
double ClassifierSeconds = -1;
bool ScanCopyFailed = false;
int SpamAssassinExitCode = -1;
platform::RunEnd SpamAssassinEnd = platform::RunEnd::kExited;
bool ScanStopRequested = false;

namespace {

// Waits while the mail server may still be writing the file, at most
// kInUsePauses pauses; afterwards the run goes on whatever the state of the file.
void WaitUntilFree(int fd) {
  for (int pauses = 0; pauses < kInUsePauses && !ScanStopRequested && platform::IsFileInUse(fd); ++pauses)
    PauseWithMessages(kInUsePauseMs);
}

// Size limit in bytes; computed in 64 bits so that any MaxMessageSize is safe.
int64_t SizeLimit() { return int64_t(IniRec.MaxMessageSize) * 1024; }

}  // namespace

std::string SpamAssassinCommand() {
  const TIniRec& r = IniRec;
  return platform::ShellQuote(r.ExePath) + " " + r.Options + " -c " + platform::ShellQuote(r.ConfigDir) + " -p " +
         platform::ShellQuote(r.UserPrefs);
}

void UseScanFolder(const std::string& folder) {
  MessageCopyPath = folder + "message.tmp";
  ResultPath = folder + "sa.tmp";
  RemoveScanFiles();
}

void RemoveScanFiles() {
  platform::RemoveFile(MessageCopyPath);
  platform::RemoveFile(ResultPath);
}

namespace {

// The scan itself; the result text, or kScanOk when SpamAssassin ran.
std::string Scan(const std::string& path) {
  MessageFile message = OpenMessage(path);
  if (!message.regular()) {
    ++IniRec.SkippedCount;
    if (message.kind == platform::FileKind::kMissing) return kNoInputFile;
    return message.outside ? kOutsideSpool : kNotRegular;
  }
  std::string command = SpamAssassinCommand();
  WaitUntilFree(message.fd.get());
  if (platform::FileSizeOf(message.fd.get(), path) >= SizeLimit()) {
    ++IniRec.IgnoredCount;
    return kIgnoredSize;
  }
  MessageChecksum = platform::FileCrc32(message.fd.get(), path);
  platform::IdentifyFile(message.fd.get(), &ScannedIdentity);
  // The folder must still be ours before anything is written into it. Leftovers of
  // an earlier scan (or links planted in their place) are removed, so the copy and
  // the shell create fresh files.
  std::string folder = platform::ExtractFilePath(MessageCopyPath);
  platform::CheckPrivateFolder(folder);
  RemoveScanFiles();
  platform::Folder scan_folder = platform::Folder::Open(folder);
  if (!scan_folder.ok() ||
      !scan_folder.WriteCopy(message.fd.get(), platform::ExtractFileName(MessageCopyPath), platform::FileOwner{.mode = 0600, .durable = false})) {
    int given_up_after;  // a full disk, most likely: the copy is tried again later
    ScanCopyFailed = true;
    ScanRetry = DeferFailedScan(ScannedIdentity, path, kCopyFailed, &given_up_after);
    return kCopyFailed;
  }
  const auto start = std::chrono::steady_clock::now();
  SpamAssassinExitCode = RunRedirected(command, platform::ShellQuote(MessageCopyPath), platform::ShellQuote(ResultPath));
  ClassifierSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return kScanOk;
}

}  // namespace

std::string RunSpamAssassin(const std::string& path) {
  WriteDebugLine(" SpamAssassin input message: " + path);
  SpamAssassinEnd = platform::RunEnd::kExited;
  ScanRetry.reset();
  ClassifierSeconds = -1;
  ScanCopyFailed = false;
  ScannedIdentity = {};
  std::string result = Scan(path);
  if (result != kCopyFailed) WriteDebugLine(" SpamAssassin result: " + result);
  return result;
}

int RunRedirected(const std::string& command, const std::string& input, const std::string& output) {
  return RunProgram(platform::CommandInterpreter(), command + " < " + input + " > " + output);
}

int RunProgram(const std::string& program, const std::string& command) {
  if (!platform::FileExists(program))
    throw EngineError("Unable to find application " + platform::ExtractFileName(program));
  platform::RunLimits limits;
  limits.timeout_ms = int64_t(IniRec.ScanTimeout) * 1000;
  limits.stop = [] { return ScanStopRequested; };
  platform::RunOutcome outcome = platform::RunLimited({program, "-c", command}, ServePendingEvents, limits);
  SpamAssassinEnd = outcome.end;
  return outcome.code;
}

void PauseWithMessages(int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (auto now = Clock::now(); now < end && !ScanStopRequested; now = Clock::now()) {
    ServePendingEvents();
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(10)));
  }
}

uint32_t FileCrc32(const std::string& path) { return platform::FileCrc32(path); }

}  // namespace trawlex
