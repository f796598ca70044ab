#include "wizard/steps.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QScreen>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/paths.h"
#include "wizard/build_config.h"
#include "wizard/config.h"
#include "wizard/download.h"
#include "wizard/form1.h"
#include "wizard/pad.h"
#include "wizard/step_texts.h"

namespace verilo {
namespace {

bool StepsRunning = false;
std::string SavedFile;  // the update as saved by step 6: the one local file OpenUrl opens

void DefaultOpener(const std::string& address) {
  QString text = QString::fromLocal8Bit(address.data(), qsizetype(address.size()));
  QUrl url = address == SavedFile ? QUrl::fromLocalFile(text) : QUrl(text, QUrl::TolerantMode);
  QDesktopServices::openUrl(url);
}

std::function<void(const std::string&)> UrlOpener = DefaultOpener;

std::string ProbeBase(const char* built_in) {
  const char* env = std::getenv("VERILO_PROBE_BASE");
  std::string base = env && *env ? env : built_in;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

QString Local(const std::string& text) { return QString::fromLocal8Bit(text.data(), qsizetype(text.size())); }

// The PAD file's copy in the temporary folder, and the probes' target there.
constexpr char kPadCopy[] = "verilo.xml";
constexpr char kProbeCopy[] = "verilo.tmp";

// ---- What the steps change in the window. Without a window (a silent check
// without a display) they change nothing. ----

void ShowSubtitle(const std::string& text) {
  if (Form1) ShowValue(Form1->Label1, text);
}
void ShowStatus(const std::string& text) {
  if (Form1) ShowValue(Form1->Label17, text);
}
void ShowHint(const std::string& text) {
  if (Form1) ShowValue(Form1->Label16, text);
}
void HideMainText() {
  if (Form1) Form1->JvLinkLabel2->setVisible(false);
}

// The main text as a whole page of mark-up (steps 6 and 7), covering the table and
// the status text.
void ShowPage(const std::string& page) {
  if (!Form1) return;
  TLinkLabel* main_text = Form1->JvLinkLabel2;
  main_text->setFixedHeight(233);
  main_text->SetCaption("<dynamic>");
  main_text->setAutoFillBackground(true);
  main_text->setVisible(true);
  main_text->raise();
  main_text->UpdateDynamicTag(0, page);
}

// The five stages of the side panel, in their order.
enum class Stage { kVerifyConnection, kGetPadInformation, kCompareVersions, kDownloadUpdate, kViewInstructions };

// A stage done gets the check mark: the first shows Image2, which holds it; the
// others get a copy of its picture.
void MarkDone(Stage stage) {
  if (!Form1) return;
  TForm1& f = *Form1;
  QLabel* images[] = {f.Image2, f.Image3, f.Image4, f.Image5, f.Image6};
  if (stage == Stage::kVerifyConnection) f.Image2->setVisible(true);
  else images[int(stage)]->setPixmap(f.Image2->pixmap());
}

// The stages from first to the last will not be reached: their labels show greyed.
void GreyStagesFrom(Stage first) {
  if (!Form1) return;
  TForm1& f = *Form1;
  QLabel* labels[] = {f.Label11, f.Label15, f.Label18, f.Label19, f.Label20};
  for (int stage = int(first); stage < 5; ++stage) labels[stage]->setEnabled(false);
}

// A value from outside on one line: control characters become "?".
std::string OneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return text;
}

// Silent mode without a display has no window to show a newer version in: one line
// on standard output tells it, and the process ends with a code of its own.
void ReportUpdateAvailable(const TIniRec& r) {
  std::string line = texts::UpdateLine(OneLine(r.AppName), OneLine(r.PadVersion), OneLine(r.DownloadUrl));
  std::fputs(line.c_str(), stdout);
  ExitCode = kExitUpdateAvailable;
}

// ---- The steps. Each sets WizardStep to the step that follows and tells how it
// ends. ----

// Go: the next step runs at once; otherwise the wizard waits for Next. The window
// is served after every step but the failed saves of step 5.
struct StepEnd {
  bool go = true;
  bool serve_window = true;
};
constexpr StepEnd kGoOn{true, true};
constexpr StepEnd kWait{false, true};
// Normal mode waits for Next; silent mode goes on.
StepEnd WaitUnlessSilent() { return {IniRec.Silent, true}; }

// Step 0: the configuration (which ends the process when it is incomplete), then the
// window shown in normal mode and hidden in silent mode. Without a display only
// silent mode goes on.
StepEnd Configuration(TIniRec& r) {
  SavedFile.clear();
  Configure();
  if (Form1) {
    Form1->setVisible(!r.Silent);
  } else if (!r.Silent) {
    std::fputs(texts::kNeedsDisplay, stderr);
    EndProcess(kExitCannotRun);
  }
  WizardStep = 1;
  return kGoOn;
}

// Step 1: the welcome page with the program's name and installed version.
StepEnd Welcome(TIniRec& r) {
  if (TForm1* f = Form1) {
    f->setWindowTitle(texts::kWizardCaption);
    f->Label3->setText(Local(texts::Title(r.AppName)));
    f->Label3->resize(f->Label3->sizeHint().width(), f->Label3->height());
    f->Label9->setText(Local(r.VersionDisplay.empty() ? r.Version : r.VersionDisplay));
    // The header's design caption is no text of the wizard: the welcome page has none.
    f->Label1->setText(QString());
    std::string name = EscapeMarkup(r.AppName);
    f->JvLinkLabel2->UpdateDynamicTag(0, name);
    f->JvLinkLabel2->UpdateDynamicTag(1, name);
    f->JvLinkLabel2->setAutoFillBackground(true);
    f->JvLinkLabel2->setFixedHeight(225);
    f->JvLinkLabel2->setVisible(true);
  }
  WizardStep = 2;
  return WaitUnlessSilent();
}

// Step 2, "Verify connection". The PAD file itself is the first probe (step 3 reads
// it); the robots.txt probes only tell a connection without a reachable PAD file
// from none at all. Not connected: Next tries again, silent mode ends.
StepEnd VerifyConnection(TIniRec& r) {
  HideMainText();
  ShowSubtitle(texts::kVerifying);
  DownloadLimits limits = PadDownloadLimits();
  bool connected = DownloadFile(r.PadFile, r.TempDir + kPadCopy, false, limits) ||
                   DownloadFile(DownloadSiteProbeUrl(), "", false, limits) ||
                   DownloadFile(MakerSiteProbeUrl(), "", false, limits);
  if (connected) {
    MarkDone(Stage::kVerifyConnection);
    WizardStep = 3;
    return kGoOn;
  }
  ShowStatus(texts::kNotConnected);
  ShowHint(texts::kCloseWithCancel);
  WizardStep = 2;
  if (r.Silent) ExitCode = kExitNotConnected;
  return kWait;
}

// Step 3, "Get PAD information": the downloaded PAD file is read and deleted. One
// that is missing (or cannot be read) greys the last three stages, and the finish
// follows at once.
StepEnd GetPadInformation(TIniRec& r) {
  ShowSubtitle(texts::kRetrieving);
  ShowStatus(texts::kClearedStatus);
  std::string copy = r.TempDir + kPadCopy;
  bool read = false;
  if (platform::FileExists(copy)) {
    try {
      r.PadContent = ReadFileText(copy);
      read = true;
    } catch (const std::exception&) {
      r.PadContent.clear();
    }
    platform::RemoveFile(copy);
  }
  if (read) {
    MarkDone(Stage::kGetPadInformation);
    WizardStep = 4;
    return kGoOn;
  }
  ShowStatus(texts::kPadMissing);
  WizardStep = 8;
  GreyStagesFrom(Stage::kCompareVersions);
  if (r.Silent) ExitCode = kExitPadMissing;
  return kGoOn;
}

// Step 4, "Compare versions", after the PAD values are shown. A newer version waits
// for Next to download it (silent mode shows the window for it, or without a
// display reports it and ends); up to date leads to the thank-you page (silent mode
// ends with 0); a PAD file without version or download address to the finish.
StepEnd CompareVersions(TIniRec& r) {
  ShowSubtitle(texts::kComparing);
  bool complete = ReadPadInfo(Form1);
  if (complete && IsNewerVersion(r.Version, r.PadVersion)) {
    MarkDone(Stage::kCompareVersions);
    ShowStatus(texts::NewVersion(r.AppName));
    ShowHint(texts::kDownloadWithNext);
    WizardStep = 5;
    if (r.Silent) {
      if (Form1) Form1->setVisible(true);
      else ReportUpdateAvailable(r);
    }
    return kWait;
  }
  if (complete) {
    MarkDone(Stage::kCompareVersions);
    ShowStatus(texts::IsUpToDate(r.AppName));
    WizardStep = 7;
    GreyStagesFrom(Stage::kDownloadUpdate);
    if (r.Silent) EndProcess(0);
    return kWait;
  }
  ShowStatus(texts::kPadIncomplete);
  ShowHint(texts::kCloseWithFinish);
  WizardStep = 8;
  if (r.Silent) ExitCode = kExitPadIncomplete;
  return kWait;
}

// A failed save of step 5: step 5 again (the download too) at the next Next, in
// silent mode at once.
StepEnd SaveFailed(const char* status) {
  ShowStatus(status);
  ShowHint(texts::kTryAgain);
  WizardStep = 5;
  return {IniRec.Silent, false};
}

// Step 5, "Download update": the update is downloaded into the temporary folder,
// then copied into a folder the user chooses. A failed download goes on to the
// finish. Only a shown window gets here: without a display, silent mode ended at
// step 4 and normal mode at step 0.
StepEnd DownloadUpdate(TIniRec& r) {
  TForm1& f = *Form1;
  ShowSubtitle(texts::kDownloadSubtitle);
  ShowStatus(texts::Downloading(r.FileName));
  f.Button2->setEnabled(false);
  f.ProgressBar1->setRange(0, 100);
  f.ProgressBar1->setValue(0);
  f.ProgressBar1->setVisible(true);
  std::string temp_file = r.TempDir + r.FileName;
  // An empty, "." or ".." name would make the target a folder, and one beginning
  // with "." a hidden file in the chosen folder: a failed download. A file of
  // another size than the PAD gives (a cut-off download) fails too.
  DownloadLimits limits;
  limits.exact_bytes = r.FileSizeBytes;
  bool downloaded = IsUsableFileName(r.FileName) && DownloadFile(r.DownloadUrl, temp_file, true, limits);
  f.ProgressBar1->setVisible(false);
  f.Button2->setEnabled(true);
  if (!downloaded) {
    ShowStatus(texts::kDownloadFailed);
    WizardStep = 8;
    return kGoOn;
  }
  r.SaveDir = SelectFolder(texts::SaveFolderTitle(TextAfterLast(r.DownloadUrl, '/')), 1);
  if (r.SaveDir.empty()) return SaveFailed(texts::kSaveFailed);
  if (!platform::CopyFileReplacing(temp_file, platform::IncludeTrailingSlash(r.SaveDir) + r.FileName))
    return SaveFailed(texts::kCopyFailed);
  MarkDone(Stage::kDownloadUpdate);
  WizardStep = 6;
  return kGoOn;
}

// Step 6, "View instructions": where the update was saved, and what to do next (or
// the remarks of the configuration). The saved file is the one local file a link
// may open.
StepEnd ViewInstructions(TIniRec& r) {
  ShowSubtitle(texts::kInstructions);
  ShowStatus(texts::kClearedStatus);
  SavedFile = platform::IncludeTrailingSlash(r.SaveDir) + r.FileName;
  r.Remarks = r.Remarks.empty() ? texts::InstructionsPage(SavedFile, r.AppName)
                                : texts::RemarksPage(SavedFile, r.Remarks);
  ShowPage(r.Remarks);
  MarkDone(Stage::kViewInstructions);
  WizardStep = 8;
  return kGoOn;
}

// Step 7: the thank-you page of an up-to-date program, in place of any remarks of
// the configuration.
StepEnd UpToDate(TIniRec& r) {
  ShowSubtitle(texts::UpToDateSubtitle(r.AppName));
  ShowStatus(texts::kClearedStatus);
  r.Remarks = texts::ThankYouPage(r.AppName, r.SupportEmail);
  ShowPage(r.Remarks);
  WizardStep = 8;
  return kGoOn;
}

// Step 8, finish: Next becomes Finish. With a web site, "Web site" takes Cancel's
// place; without one, Cancel is disabled and Finish is the only way out.
StepEnd Finish(TIniRec& r) {
  if (TForm1* f = Form1) {
    f->Button2->setText(texts::kFinish);
    if (!r.InfoUrl.empty()) {
      ShowHint(texts::MoreInformation(r.AppName));
      f->Button3->setVisible(false);
      f->Button1->setVisible(true);
    } else {
      ShowHint(texts::kCloseWithFinish);
      f->Button3->setEnabled(false);
    }
  }
  WizardStep = 10;
  return WaitUnlessSilent();
}

// The steps by number (there is no step 9); WizardStep holds the next one to run.
struct StepRow {
  int number;
  StepEnd (*run)(TIniRec&);
};
constexpr StepRow kSteps[] = {
    {0, Configuration},    {1, Welcome},          {2, VerifyConnection},
    {3, GetPadInformation}, {4, CompareVersions}, {5, DownloadUpdate},
    {6, ViewInstructions}, {7, UpToDate},         {8, Finish},
};

}  // namespace

std::string DownloadSiteProbeUrl() { return ProbeBase(VERILO_DOWNLOAD_SITE) + "/robots.txt"; }
std::string MakerSiteProbeUrl() { return ProbeBase(VERILO_MAKER_SITE) + "/robots.txt"; }

void SetUrlOpener(std::function<void(const std::string&)> opener) {
  UrlOpener = opener ? std::move(opener) : DefaultOpener;
}

bool IsUsableFileName(const std::string& FileName) {
  return !FileName.empty() && FileName[0] != '.' && FileName.find('\0') == std::string::npos &&
         FileName.find('/') == std::string::npos;
}

bool IsOpenableAddress(const std::string& Address) {
  if (Address.empty()) return false;
  if (!SavedFile.empty() && Address == SavedFile) return true;
  for (char c : Address)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  return StartsWithNoCase(Address, "http://") || StartsWithNoCase(Address, "https://") ||
         StartsWithNoCase(Address, "mailto:");
}

void OpenUrl(const std::string& Address) {
  if (!IsOpenableAddress(Address)) return;
  UrlOpener(Address);
}

DownloadLimits PadDownloadLimits() {
  DownloadLimits limits;
  limits.total_seconds = kPadTimeLimitSeconds;
  limits.max_bytes = kPadSizeLimit;
  if (const char* env = std::getenv("VERILO_PAD_TIME_LIMIT")) {
    char* end = nullptr;
    long seconds = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && seconds > 0) limits.total_seconds = seconds;
  }
  return limits;
}

bool DownloadFile(const std::string& Url, const std::string& Target, bool WithProgress,
                  const DownloadLimits& Limits) {
  std::string target = Target.empty() ? IniRec.TempDir + kProbeCopy : Target;
  if (!platform::DirectoryExists(target)) platform::RemoveFile(target);
  QCoreApplication::processEvents();
  if (IniRec.Cancelled) return false;  // the window is closing: nothing more is fetched
  // Called several times a second while the download runs: the window is served
  // (its progress handler does that when the bar follows), and Cancel stops it.
  auto progress = [WithProgress](uint64_t received, uint64_t total) {
    auto clamp = [](uint64_t v) { return uint32_t(std::min<uint64_t>(v, 0xFFFFFFFFu)); };
    bool cancel = false;
    if (WithProgress && Form1) Form1->DownloadProgress(clamp(received), clamp(total), cancel);
    else QCoreApplication::processEvents();
    return cancel || IniRec.Cancelled;
  };
  return CurlDownload(Url, target, progress, Limits);
}

int BrowseCallback(QWidget* Window, unsigned Message) {
  if (Message == 1 && Window) {
    QScreen* screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
      QRect area = screen->availableGeometry();
      Window->move(area.width() / 2 - Window->width() / 2, area.height() / 2 - Window->height() / 2);
    }
  }
  return 0;
}

std::string SelectFolder(const std::string& Title, unsigned Flags) {
  QFileDialog dialog(Form1, QString::fromLocal8Bit(Title.data(), qsizetype(Title.size())));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, (Flags & 1) != 0);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.adjustSize();
  BrowseCallback(&dialog, 1);
  if (dialog.exec() != QDialog::Accepted) return {};
  QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return {};
  QByteArray path = chosen.first().toLocal8Bit();
  if (!platform::DirectoryExists(path.toStdString())) return {};
  return path.toStdString();
}

void MakeTempFolder() {
  try {
    IniRec.TempDir = GetTempFolder();
  } catch (const platform::UnsafeFolderError& e) {
    std::fprintf(stderr, "verilo: %s\n", e.what());
    EndProcess(kExitCannotRun);
  }
}

void StartWizard() {
  if (IniRec.TempDir.empty()) MakeTempFolder();
  RunSteps();
}

void RunSteps() {
  if (StepsRunning) return;  // a press of Next while steps run is ignored
  StepsRunning = true;
  while (WizardStep < 10) {
    if (!DoStep(WizardStep)) break;
  }
  StepsRunning = false;
  if (ExitCode < 0) EndProcess(ExitCode);
  if (WizardStep > 10) {
    if (Form1) Form1->close();
  }
  if (WizardStep == 10) WizardStep = 11;
  if (Form1 && WizardStep <= 11) Form1->ReportWaiting();
}

bool DoStep(int Step) {
  StepEnd end = kGoOn;
  const StepRow* row = std::find_if(std::begin(kSteps), std::end(kSteps),
                                    [Step](const StepRow& r) { return r.number == Step; });
  if (row != std::end(kSteps)) end = row->run(IniRec);
  else WizardStep = 10;  // no such step: on to the end
  if (end.serve_window) QCoreApplication::processEvents();
  return end.go;
}

}  // namespace verilo
