// Scanning one message: wait until the mail server has finished writing it, check
// its size, take its checksum, copy it to the private temporary folder and run
// SpamAssassin on the copy through the command interpreter into "sa.tmp".
#pragma once

#include <cstdint>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/message_file.h"
#include "engine/record.h"
#include "platform/process.h"

namespace trawlex {

// An unexpected failure of a scan (the interpreter missing); raised to the cycle.
class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

extern std::string MessageCopyPath;   // the scan folder + "message.tmp"
extern std::string ResultPath;        // the scan folder + "sa.tmp"
extern uint32_t MessageChecksum;      // CRC-32 of the message taken before the copy
extern platform::FileIdentity ScannedIdentity;  // the message as it was scanned
// Set when the last scan gave no verdict and the message is to be scanned again.
extern std::optional<RetryState> ScanRetry;
extern int SpamAssassinExitCode;      // exit status of the last scan's command, -1 before one
extern platform::RunEnd SpamAssassinEnd;  // how the last scan's command ended
// Seconds the classifier's command of the last scan ran, -1 when it did not run.
extern double ClassifierSeconds;
// Set when the last scan could not copy the message (a full disk, most likely).
extern bool ScanCopyFailed;
// Set when the program is leaving: a running scan is killed, waits end at once.
extern bool ScanStopRequested;

inline constexpr char kScanOk[] = "ok";
inline constexpr char kNoInputFile[] = "No SpamAssassin input file found.";
inline constexpr char kIgnoredSize[] = "Message ignored due file size";
inline constexpr char kCopyFailed[] = "Copy of the original message failed";
inline constexpr char kNotRegular[] = "Not a regular file (a link, pipe, device or folder); message left unchanged.";
inline constexpr char kOutsideSpool[] =
    "A folder on the message's path is a link out of the watched folder; message left unchanged.";
inline constexpr int kInUsePauses = 181;
inline constexpr int kInUsePauseMs = 100;

// The values above that belong to one scan, so that several scans can be in work
// at once: each keeps its own, and the cycle makes a scan's values current while it
// moves that scan on or analyses its result.
struct ScanValues {
  std::string copy_path, result_path;
  uint32_t checksum = 0;
  platform::FileIdentity identity;
  std::optional<RetryState> retry;
  int exit_code = -1;
  platform::RunEnd end = platform::RunEnd::kExited;
  double classifier_seconds = -1;  // ClassifierSeconds
  bool copy_failed = false;        // ScanCopyFailed
  std::chrono::steady_clock::time_point classifier_start;
};
ScanValues CurrentScanValues();
void MakeScanValuesCurrent(const ScanValues& values);

// Scans in folder (a private one): sets MessageCopyPath and ResultPath there, names
// of fixed length whatever the message is called, and removes what an earlier
// process left under them.
void UseScanFolder(const std::string& folder);
// Removes the message copy and the result file of the last scan.
void RemoveScanFiles();

// The folder of scan number worker: the folder given to UseScanFolder for the first,
// a private folder "worker-<n>/" inside it for the others, made at need. Throws
// platform::UnsafeFolderError when it cannot be made safely.
std::string WorkerScanFolder(int worker);
// Removes the scan files and the folders of the other workers (a clean exit).
void ReleaseScanFolders();

// Scans the message at path; "ok" when SpamAssassin ran and its output is to be
// analysed, otherwise the final result text for the message.
std::string RunSpamAssassin(const std::string& path);

// RunSpamAssassin in steps, for a scan that runs beside others. Each step works on
// the current scan values.
// 1. Opens the message and resets the values; empty text when it is to be scanned,
//    otherwise the final result.
std::string BeginScan(const std::string& path, MessageFile* message);
// 2. Once the message is no longer in use (or the wait gave up): checks its size,
//    takes its checksum and copies it; empty text when SpamAssassin is to run,
//    otherwise the final result.
std::string PrepareScan(const std::string& path, const MessageFile& message);
// 3. Starts the SpamAssassin command on the copy without waiting, with the same
//    limits as RunProgram.
platform::Child StartScanCommand();
// 4. Takes the command's end into the values; the result is "ok".
std::string EndScan(const platform::RunOutcome& outcome);
// Whether the run's waits and commands are to stop now (the program is leaving).
bool ScanStopping();

// The SpamAssassin command for the current settings, every path quoted for sh.
std::string SpamAssassinCommand();

// Runs command through the command interpreter with input and output redirected
// (both passed unchanged: the caller quotes them) and waits; returns the exit status.
int RunRedirected(const std::string& command, const std::string& input, const std::string& output);

// Runs program with "-c" and command, waiting while serving events; returns the exit
// status and sets SpamAssassinEnd. A run longer than ScanTimeout seconds, or one
// running when ScanStopRequested is set, is killed with all it started. Throws
// EngineError "Unable to find application <name>" when program is not an existing
// file, platform::SystemError when it cannot be started.
int RunProgram(const std::string& program, const std::string& command);

// Waits milliseconds while serving the pending events.
void PauseWithMessages(int milliseconds);
uint32_t FileCrc32(const std::string& path);

}  // namespace trawlex
