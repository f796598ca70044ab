// The wizard's step machine, its downloads, the folder chooser and link opening.
#pragma once

#include <functional>
#include <string>

#include "wizard/download.h"

class QWidget;

namespace verilo {

// Makes the run's private temporary folder (TempDir); ends the process with status 1
// when none can be made.
void MakeTempFolder();

// The start of a run: the private temporary folder unless it was made before, then
// the steps from step 0. Called by the window's creation handler, and without a
// display by the program itself (then the steps show nothing, and only silent mode
// runs them).
void StartWizard();

// Runs steps until one waits for the user, then ends the process on a negative
// exit code and closes the window after the final step. A call made while steps
// are already running is ignored.
void RunSteps();

// Runs one step (a handler of its own per step number); true when the next step
// follows at once.
bool DoStep(int Step);

// Downloads Url into Target (TempDir + "verilo.tmp" when empty), deleting Target
// first. The window's events are served while it runs and Cancel stops it; with
// progress, the window's progress bar follows it.
bool DownloadFile(const std::string& Url, const std::string& Target, bool WithProgress,
                  const DownloadLimits& Limits = {});

// The PAD file and the connection probes are small: their downloads fail after 60 s
// (VERILO_PAD_TIME_LIMIT, seconds, when set) or beyond 4 MB, like a missing file.
inline constexpr long kPadTimeLimitSeconds = 60;
inline constexpr uint64_t kPadSizeLimit = 4 << 20;
DownloadLimits PadDownloadLimits();

// Asks the user for a folder; empty when the dialog was cancelled. Flags 1 asks for
// file-system folders only (the only kind there is here).
std::string SelectFolder(const std::string& Title, unsigned Flags);

// Centres the folder dialog on the screen's work area once it is set up.
int BrowseCallback(QWidget* Window, unsigned Message);

// Hands an address to the system: only http, https and mailto addresses, or the
// file the wizard saved itself; anything else is ignored.
void OpenUrl(const std::string& Address);

// True when OpenUrl would hand Address to the system.
bool IsOpenableAddress(const std::string& Address);

// The two connection probes: a large public download site and the maker's site,
// each with "/robots.txt". VERILO_PROBE_BASE, when set, replaces both hosts.
std::string DownloadSiteProbeUrl();
std::string MakerSiteProbeUrl();

// Where OpenUrl hands addresses; by default the desktop's handler. Tests record.
void SetUrlOpener(std::function<void(const std::string&)> opener);

// False for an update file name refused as a download target: empty, one that
// begins with "." (".", "..", a hidden file such as .bashrc) or holds a "/".
bool IsUsableFileName(const std::string& FileName);

}  // namespace verilo
