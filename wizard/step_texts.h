// Every text the wizard's steps show, by step, exactly as the user sees it. Texts for
// labels are plain text; the pages of steps 6 and 7 are link-label mark-up, into
// which names and paths go escaped.
#pragma once

#include <string>

#include "wizard/pad.h"

namespace verilo::texts {

// Step 0, configuration: complete, but neither a display nor silent mode.
inline constexpr char kNeedsDisplay[] =
    "verilo: the wizard needs a display for its window, and none is set (DISPLAY, WAYLAND_DISPLAY or "
    "QT_QPA_PLATFORM).\nRun it with -s to check for a newer version without a window.\n";

// Step 1, welcome.
inline constexpr char kWizardCaption[] = "Verilo Update Wizard";
inline std::string Title(const std::string& app) { return "Check the latest version of: " + app; }

// Step 2, "Verify connection".
inline constexpr char kVerifying[] = "Verifying Internet connection";
inline constexpr char kNotConnected[] =
    "You are not connected to the Internet.\r\nPlease make an Internet connection and try again.";
inline constexpr char kCloseWithCancel[] = "To close this Wizard, click Cancel.";

// Steps 3, 6 and 7 clear the status text with a single blank.
inline constexpr char kClearedStatus[] = " ";

// Step 3, "Get PAD information".
inline constexpr char kRetrieving[] = "Retrieving PAD file information";
inline constexpr char kPadMissing[] = "The PAD file with update information is not available.";

// Step 4, "Compare versions".
inline constexpr char kComparing[] = "Comparing versions";
inline std::string NewVersion(const std::string& app) { return "A new version of " + app + " is available!"; }
inline constexpr char kDownloadWithNext[] = "To download the latest version, click Next.";
inline std::string IsUpToDate(const std::string& app) { return app + " is up-to-date."; }
inline constexpr char kPadIncomplete[] =
    "The PAD file with update information lacks essential information. Please contact the author.";
inline constexpr char kCloseWithFinish[] = "To close the this Wizard, click Finish.";
// Silent mode without a display: the one line on standard output for a newer version.
inline std::string UpdateLine(const std::string& app, const std::string& version, const std::string& where) {
  return app + " " + version + " is available: " + where + "\n";
}

// Step 5, "Download update".
inline constexpr char kDownloadSubtitle[] = "Download update file";
inline std::string Downloading(const std::string& file) { return "Downloading file: " + file; }
inline std::string SaveFolderTitle(const std::string& file) { return "Select a folder to save " + file; }
inline constexpr char kSaveFailed[] = "There was an error saving the update file.";
inline constexpr char kCopyFailed[] = "There was an error saving the update file to the specified location.";
inline constexpr char kTryAgain[] = "To try again click Next, or Cancel to close the this Wizard.";
inline constexpr char kDownloadFailed[] =
    "There was an error downloading the update file.\r\nPlease try again later of visit the website.";

// Step 6, "View instructions": the page after a download, without and with remarks
// from the configuration (then the saved path is plain text, not a link).
inline constexpr char kInstructions[] = "Update instructions";
inline std::string InstructionsPage(const std::string& saved, const std::string& app_name) {
  std::string app = EscapeMarkup(app_name);
  return "<b>Download completed successfully</b><p>"
         "The update has been saved to:<br><link>" + EscapeMarkup(saved) + "</link>.<p>"
         "Before you continue installing, please make sure you close the " + app + " program.<p>"
         "After " + app + " has been closed you can run the downloaded file.";
}
inline std::string RemarksPage(const std::string& saved, const std::string& remarks) {
  return "<b>Download completed successfully</b><p>The update has been saved to:<br>" + EscapeMarkup(saved) +
         ".<p>" + TrimControls(remarks);
}

// Step 7, the page for an up-to-date program; the support line only with an address.
inline std::string UpToDateSubtitle(const std::string& app) { return app + " is up-to-date"; }
inline std::string ThankYouPage(const std::string& app_name, const std::string& support_email) {
  std::string app = EscapeMarkup(app_name);
  std::string page = "<b>Thank you for using Verilo.</b><p>"
                     "The installed version of " + app + " on your computer is currently up-to-date. "
                     "Please remember to check for new updates frequently."
                     "<p>"
                     "If you have any problems or if you have any comments or suggestions "
                     "regarding " + app + ", please do contact the author."
                     "<p>";
  if (!support_email.empty())
    page += "Support address: <link>mailto:" + EscapeMarkup(support_email) + "</link><br>";
  return page;
}

// Step 8, finish.
inline constexpr char kFinish[] = "Finish";
inline std::string MoreInformation(const std::string& app) {
  return "For more information, please visit the " + app + " website.";
}

}  // namespace verilo::texts
