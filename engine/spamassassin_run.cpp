/*
 * Scans one message with SpamAssassin, either in one blocking call (RunSpamAssassin) or in the
 * steps BeginScan, PrepareScan, StartScanCommand and EndScan for scans that run beside others.
 * Each scan opens the message, waits while it is in use, checks its size, takes its checksum and
 * identity, copies it into the private scan folder and has the command interpreter feed the copy
 * to SpamAssassin with its output redirected into the result file. The per-scan state lives in the
 * globals below, which CurrentScanValues and MakeScanValuesCurrent save and restore so that each
 * scan in work keeps its own. UseScanFolder must run before any scan, since every path is built
 * from the folder it records. ScanStopRequested is shared by all scans and cuts short pauses and
 * running commands.
 */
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
#include "platform/private_folder.h"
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
  // The loop ends at the first check that finds the file free; with 181 pauses of 100 ms it waits
  // at most about 18 seconds.
  for (int pauses = 0; pauses < kInUsePauses && !ScanStopRequested && platform::IsFileInUse(fd); ++pauses)
    PauseWithMessages(kInUsePauseMs);
}

// Size limit in bytes; computed in 64 bits so that any MaxMessageSize is safe.
int64_t SizeLimit() { return int64_t(IniRec.MaxMessageSize) * 1024; }

std::string scan_folder;  // the folder of the first worker

}  // namespace

// Options goes in unquoted, so it may hold several flags for the shell to split, while every path
// is quoted.
std::string SpamAssassinCommand() {
  const TIniRec& r = IniRec;
  return platform::ShellQuote(r.ExePath) + " " + r.Options + " -c " + platform::ShellQuote(r.ConfigDir) + " -p " +
         platform::ShellQuote(r.UserPrefs);
}

void UseScanFolder(const std::string& folder) {
  // Recorded before ReleaseScanFolders runs, because that call builds every path it removes from
  // scan_folder.
  scan_folder = folder;
  ReleaseScanFolders();  // what a killed process left in the folders of its workers
  MessageCopyPath = folder + "message.tmp";
  ResultPath = folder + "sa.tmp";
}

void RemoveScanFiles() {
  platform::RemoveFile(MessageCopyPath);
  platform::RemoveFile(ResultPath);
}

namespace {

// When the classifier of the current scan started.
std::chrono::steady_clock::time_point classifier_start;

// Measured on the steady clock, so a change of the wall clock during a scan does not skew the
// time.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The command line that runs command with input and output redirected.
std::string RedirectedCommand(const std::string& command, const std::string& input, const std::string& output) {
  // Input and output are inserted as given; each caller passes them through ShellQuote.
  return command + " < " + input + " > " + output;
}

// Size, checksum and copy of the open message; empty text when SpamAssassin is to
// run on the copy, otherwise the final result.
std::string Prepare(const std::string& path, const MessageFile& message) {
  // The comparison is >=, so with MaxMessageSize 512 a message of exactly 524288 bytes is already
  // ignored.
  if (platform::FileSizeOf(message.fd.get(), path) >= SizeLimit()) {
    ++IniRec.IgnoredCount;
    return kIgnoredSize;
  }
  // Checksum and identity are taken from the open descriptor, not the path, so they describe the
  // file that is then copied.
  MessageChecksum = platform::FileCrc32(message.fd.get(), path);
  platform::IdentifyFile(message.fd.get(), &ScannedIdentity);
  // The folder must still be ours before anything is written into it. Leftovers of
  // an earlier scan (or links planted in their place) are removed, so the copy and
  // the shell create fresh files.
  std::string folder = platform::ExtractFilePath(MessageCopyPath);
  platform::CheckPrivateFolder(folder);
  RemoveScanFiles();
  // This local shadows the namespace-scope scan_folder; here the name stands for the opened folder
  // handle.
  platform::Folder scan_folder = platform::Folder::Open(folder);
  if (!scan_folder.ok() ||
      !scan_folder.WriteCopy(message.fd.get(), platform::ExtractFileName(MessageCopyPath), platform::FileOwner{.mode = 0600, .durable = false})) {
    int given_up_after;  // a full disk, most likely: the copy is tried again later
    // ScanCopyFailed lets MessageTally::Count count this attempt as a scan without a verdict even
    // though the classifier never ran.
    ScanCopyFailed = true;
    ScanRetry = DeferFailedScan(ScannedIdentity, path, kCopyFailed, &given_up_after);
    return kCopyFailed;
  }
  return std::string();
}

}  // namespace

// The brace list follows the member order of ScanValues; a reordered member would fill the wrong
// field.
ScanValues CurrentScanValues() {
  return {MessageCopyPath,      ResultPath,      MessageChecksum,   ScannedIdentity, ScanRetry,
          SpamAssassinExitCode, SpamAssassinEnd, ClassifierSeconds, ScanCopyFailed,  classifier_start};
}

// It also restores classifier_start, so EndScan times a scan from its own start when several are
// in work.
void MakeScanValuesCurrent(const ScanValues& v) {
  MessageCopyPath = v.copy_path;
  ResultPath = v.result_path;
  MessageChecksum = v.checksum;
  ScannedIdentity = v.identity;
  ScanRetry = v.retry;
  SpamAssassinExitCode = v.exit_code;
  SpamAssassinEnd = v.end;
  ClassifierSeconds = v.classifier_seconds;
  ScanCopyFailed = v.copy_failed;
  classifier_start = v.classifier_start;
}

// Worker 0 uses the folder itself; worker 2, for example, gets the scan folder + "worker-2/".
std::string WorkerScanFolder(int worker) {
  if (worker == 0) return scan_folder;
  return platform::MakePrivateSubfolder(scan_folder + "worker-" + std::to_string(worker) + "/");
}

void ReleaseScanFolders() {
  // Before UseScanFolder there is no folder to clean, so nothing is removed.
  if (scan_folder.empty()) return;
  platform::RemoveFile(scan_folder + "message.tmp");
  platform::RemoveFile(scan_folder + "sa.tmp");
  // Only workers 1 and up have subfolders; the first worker's two files are removed just above.
  for (int n = 1; n < kMaxScanWorkers; ++n) platform::RemoveFolderTree(scan_folder + "worker-" + std::to_string(n) + "/");
}

bool ScanStopping() { return ScanStopRequested; }

std::string BeginScan(const std::string& path, MessageFile* message) {
  WriteDebugLine(" SpamAssassin input message: " + path);
  // These resets keep a scan that ends early from carrying the previous scan's time or copy
  // failure into MessageTally::Count, which times a scan only when ClassifierSeconds is not
  // negative.
  SpamAssassinEnd = platform::RunEnd::kExited;
  ScanRetry.reset();
  ClassifierSeconds = -1;
  ScanCopyFailed = false;
  ScannedIdentity = {};
  *message = OpenMessage(path);
  if (message->regular()) return std::string();
  ++IniRec.SkippedCount;
  // A missing file is reported first, then a path that leaves the watched folder, then any other
  // file that is not regular.
  std::string result = message->kind == platform::FileKind::kMissing ? kNoInputFile
                       : message->outside                             ? kOutsideSpool
                                                                      : kNotRegular;
  WriteDebugLine(" SpamAssassin result: " + result);
  return result;
}

std::string PrepareScan(const std::string& path, const MessageFile& message) {
  std::string result = Prepare(path, message);
  // The ignored-size result is logged here; a copy failure is not written to the debug log by this
  // step.
  if (!result.empty() && result != kCopyFailed) WriteDebugLine(" SpamAssassin result: " + result);
  return result;
}

platform::Child StartScanCommand() {
  const std::string program = platform::CommandInterpreter();
  if (!platform::FileExists(program))
    throw EngineError("Unable to find application " + platform::ExtractFileName(program));
  // The start is taken only after the interpreter is found, and the timeout is ScanTimeout seconds
  // in milliseconds, e.g. 120 gives 120000.
  classifier_start = std::chrono::steady_clock::now();
  return platform::Child::Start(
      {program, "-c", RedirectedCommand(SpamAssassinCommand(), platform::ShellQuote(MessageCopyPath),
                                        platform::ShellQuote(ResultPath))},
      int64_t(IniRec.ScanTimeout) * 1000);
}

std::string EndScan(const platform::RunOutcome& outcome) {
  // Reads classifier_start from the current values, so the scan's values must be made current
  // before this call.
  ClassifierSeconds = SecondsSince(classifier_start);
  SpamAssassinEnd = outcome.end;
  SpamAssassinExitCode = outcome.code;
  WriteDebugLine(std::string(" SpamAssassin result: ") + kScanOk);
  return kScanOk;
}

std::string RunSpamAssassin(const std::string& path) {
  MessageFile message;
  std::string result = BeginScan(path, &message);
  if (!result.empty()) return result;
  WaitUntilFree(message.fd.get());
  result = PrepareScan(path, message);
  if (!result.empty()) return result;
  // The time includes the interpreter's start-up, not only SpamAssassin's own run.
  classifier_start = std::chrono::steady_clock::now();
  SpamAssassinExitCode = RunRedirected(SpamAssassinCommand(), platform::ShellQuote(MessageCopyPath),
                                       platform::ShellQuote(ResultPath));
  ClassifierSeconds = SecondsSince(classifier_start);
  WriteDebugLine(std::string(" SpamAssassin result: ") + kScanOk);
  return kScanOk;
}

int RunRedirected(const std::string& command, const std::string& input, const std::string& output) {
  return RunProgram(platform::CommandInterpreter(), RedirectedCommand(command, input, output));
}

int RunProgram(const std::string& program, const std::string& command) {
  if (!platform::FileExists(program))
    throw EngineError("Unable to find application " + platform::ExtractFileName(program));
  platform::RunLimits limits;
  // Multiplied in 64 bits so that a large ScanTimeout cannot overflow int.
  limits.timeout_ms = int64_t(IniRec.ScanTimeout) * 1000;
  // The stop test reads the shared flag each time it is called, and ServePendingEvents keeps
  // events served while the command runs.
  limits.stop = [] { return ScanStopRequested; };
  platform::RunOutcome outcome = platform::RunLimited({program, "-c", command}, ServePendingEvents, limits);
  // Set for whatever program RunProgram runs, not only SpamAssassin.
  SpamAssassinEnd = outcome.end;
  return outcome.code;
}

void PauseWithMessages(int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (auto now = Clock::now(); now < end && !ScanStopRequested; now = Clock::now()) {
    ServePendingEvents();
    // Sleeps in steps of at most 10 ms, serving events between them, so a 100 ms pause takes about
    // ten rounds and a stop request ends it within one step.
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(10)));
  }
}

uint32_t FileCrc32(const std::string& path) { return platform::FileCrc32(path); }

}  // namespace trawlex
