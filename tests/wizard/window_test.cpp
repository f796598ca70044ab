// The wizard window driven through its steps on the offscreen platform, against a
// loopback HTTP server.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "platform/files.h"
#include "tests/wizard/loopback_server.h"
#include "tests/wizard/qt_app.h"
#include "tests/wizard/wizard_fixture.h"
#include "wizard/config.h"
#include "wizard/form1.h"
#include "wizard/pictures.h"
#include "wizard/steps.h"

namespace verilo {
namespace {

using verilo_test::HttpResponse;
using verilo_test::MakePad;
using verilo_test::PadSpec;

// Returns the label's current text as std::string, so checks can compare it with plain string
// literals.
std::string Text(const QLabel* l) { return l->text().toStdString(); }
// Reads PlainText() of JvLinkLabel2, the large text area, so page checks match the wording that
// PlainText() returns.
std::string MainText(const TForm1& f) { return f.JvLinkLabel2->PlainText().toStdString(); }
// A step counts as ticked when its image label holds a non-null pixmap; the tests check whether a
// tick is present, not what it looks like.
bool Marked(const QLabel* image) { return !image->pixmap().isNull(); }

void Screenshot(QWidget* w, const std::string& name) {
  // Screenshots go under TEST_BINARY_DIR/screenshots. mkdir's result is ignored because the folder
  // already exists after the first call; only the save is checked.
  std::string dir = std::string(TEST_BINARY_DIR) + "/screenshots";
  mkdir(dir.c_str(), 0755);
  EXPECT_TRUE(w->grab().save(QString::fromStdString(dir + "/" + name)));
}

// Answers the next folder dialog with dir, or cancels it when dir is empty; the
// dialog's title goes to *title. The timer that waits for the dialog is returned;
// it is gone once it answered.
QPointer<QTimer> AnswerFolderDialog(const std::string& dir, std::string* title) {
  // The timer has no parent and deletes itself with deleteLater once it finds a dialog, so the
  // returned QPointer becomes null after the dialog is answered and stays set while no dialog has
  // come.
  auto* timer = new QTimer;
  timer->setInterval(20);
  // Polling is needed because the folder dialog is modal: the click that opens it blocks inside
  // the dialog's event loop, and only timers served by that loop can reach the dialog.
  QObject::connect(timer, &QTimer::timeout, [timer, dir, title] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // Ticks that come before the dialog appears, or while some other modal widget is active, do
    // nothing and wait for the next tick.
    if (!dialog) return;
    // Stopping before answering keeps a later tick from touching a dialog that is closing or
    // already deleted.
    timer->stop();
    timer->deleteLater();
    if (title) *title = dialog->windowTitle().toStdString();
    if (dir.empty()) {
      dialog->reject();
    } else {
      dialog->setDirectory(QString::fromStdString(dir));  // with no name typed, the folder itself
      QMetaObject::invokeMethod(dialog, "accept");
    }
  });
  timer->start();
  return timer;
}

// Runs action once, while a download shows progress of at least `share` of its size.
void WhileDownloading(TForm1* form, std::function<void()> action, double share = 0) {
  // Polls every 5 ms, so the action can land while the bar is still partly filled.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, form, action, share] {
    QProgressBar* bar = form->ProgressBar1;
    // All three conditions must hold: the bar is visible, its value is above zero and the value
    // has reached share times the maximum. With a maximum of 1000 and share 0.4, the action waits
    // for 400. With the default share of 0, it runs at the first positive progress.
    if (!bar->isVisible() || bar->value() <= 0 || bar->value() < share * bar->maximum()) return;
    timer->stop();
    timer->deleteLater();
    // The timer is stopped before the action runs, so an action that processes events itself, such
    // as a Cancel click, cannot run a second time.
    action();
  });
  timer->start();
}

// Each test gets a fresh folder, TMPDIR set to that folder, a probe base on the loopback server,
// reset wizard state and a URL opener that records addresses instead of launching them.
class WizardWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    verilo_test::EnsureQtApp();
    base = verilo_test::MakeTestFolder("window");
    // Code that takes its temporary folder from TMPDIR writes into this test's own folder.
    setenv("TMPDIR", base.c_str(), 1);
    // The probe base is the server root with an empty path. The no-connection test counts the
    // /robots.txt requests made to it.
    setenv("VERILO_PROBE_BASE", server.Url("").c_str(), 1);
    ResetWizardState();
    // Every address the wizard opens is appended to `opened` for later comparison. TearDown
    // removes this opener.
    SetUrlOpener([this](const std::string& a) { opened.push_back(a); });
  }
  void TearDown() override {
    // The form is destroyed first, while the recording opener that captures this fixture is still
    // installed.
    form.reset();
    SetUrlOpener(nullptr);
  }

  // Serves a PAD file and an update of `size` bytes at /files/<name>.
  void ServeUpdate(PadSpec pad, const std::string& name = "update-2.0.exe", std::size_t size = 600000,
                   std::size_t chunk = 16384, int delay_ms = 10) {
    // The body repeats A through W, so byte i is 'A' + i % 23; for example, byte 25 is 'C'. A
    // cut-short, padded or reordered download therefore differs from `update`.
    update.clear();
    for (std::size_t i = 0; i < size; ++i) update += char('A' + i % 23);
    // The PAD's download address points back at this server, so `name` decides both Label22 and
    // the saved file's name.
    pad.download = server.Url("/files/" + name);
    server.Set("/pad.xml", {200, MakePad(pad)});
    // chunk and delay_ms slow the body down so WhileDownloading can act mid-transfer: at the
    // defaults, 600000 bytes in 16384-byte pieces is about 37 pieces. Tests that pass 0, 0 need no
    // such window.
    server.Set("/files/" + name, {200, update, "", chunk, delay_ms});
  }

  TForm1& Start(std::vector<std::string> extra = {}) {
    // CommandLine must be set before the form is built, because the constructed form already shows
    // -a (MyApp) and -v (1.0) and fetches from -p. Options such as -r are appended after these
    // three.
    CommandLine = {"-a:MyApp", "-v:1.0", "-p:" + server.Url("/pad.xml")};
    CommandLine.insert(CommandLine.end(), extra.begin(), extra.end());
    // Assigning a new form destroys the previous one, which the looping tests rely on between
    // cases.
    form = std::make_unique<TForm1>();
    return *form;
  }

  verilo_test::LoopbackServer server;
  std::string base;
  std::string update;
  std::vector<std::string> opened;
  std::unique_ptr<TForm1> form;
};

// Walks the whole path. The first Next fetches and compares the PAD, the second downloads and
// saves, and Finish on the instructions page hides the window.
TEST_F(WizardWindow, NewVersionIsDownloadedSavedAndExplained) {
  ServeUpdate({.info = "http://app.example/", .email = "help@app.example"});
  TForm1& f = Start();

  // Welcome page.
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(f.windowTitle().toStdString(), "Verilo Update Wizard");
  EXPECT_EQ(f.size(), QSize(534, 371));
  EXPECT_EQ(f.minimumSize(), f.maximumSize());
  // With no close, min/max or system-menu hints, the title bar gives no way out; only the wizard's
  // own buttons end it.
  EXPECT_FALSE(f.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint |
                                  Qt::WindowSystemMenuHint));
  EXPECT_EQ(Text(f.Label3), "Check the latest version of: MyApp");
  EXPECT_EQ(Text(f.Label9), "1.0");
  EXPECT_EQ(Text(f.Label16), "To continue, click Next.");
  EXPECT_EQ(Text(f.Label1), "");
  EXPECT_TRUE(f.JvLinkLabel2->isVisible());
  EXPECT_EQ(f.JvLinkLabel2->height(), 225);
  EXPECT_NE(MainText(f).find("help you update MyApp to the latest release."), std::string::npos);
  EXPECT_NE(MainText(f).find("online PAD file for MyApp."), std::string::npos);
  EXPECT_FALSE(f.Image2->isVisible());
  EXPECT_FALSE(f.Label4->isVisible());
  EXPECT_EQ(f.Button2->text().toStdString(), "Next >");
  // Nothing is fetched before the first Next.
  EXPECT_EQ(server.Requests().size(), 0u);
  Screenshot(&f, "verilo_welcome.png");

  // Connection, PAD file, comparison.
  f.Button2->click();
  EXPECT_TRUE(f.Image2->isVisible());
  EXPECT_TRUE(Marked(f.Image3));
  EXPECT_TRUE(Marked(f.Image4));
  EXPECT_FALSE(Marked(f.Image5));
  EXPECT_FALSE(f.JvLinkLabel2->isVisible());
  EXPECT_EQ(Text(f.Label1), "Comparing versions");
  EXPECT_GE(f.Label1->width(), f.Label1->sizeHint().width());  // the subtitle is not cut
  EXPECT_EQ(Text(f.Label17), "A new version of MyApp is available!");
  EXPECT_EQ(Text(f.Label16), "To download the latest version, click Next.");
  EXPECT_EQ(Text(f.Label4), "2.0");
  EXPECT_EQ(Text(f.Label22), "update-2.0.exe");
  // "1234" is PadSpec's default File_Size_K, shown with " KB" appended.
  EXPECT_EQ(Text(f.Label13), "1234 KB");
  EXPECT_EQ(Text(f.Label10), "Fixed things.");
  EXPECT_TRUE(f.Label7->isVisible());
  EXPECT_FALSE(Text(f.Label7).empty());
  EXPECT_EQ(f.JvLinkLabel1->Links(), std::vector<std::string>{"http://app.example/"});
  // The PAD copy verilo.xml no longer exists in the temporary folder once the comparison page
  // shows.
  EXPECT_FALSE(platform::FileExists(IniRec.TempDir + "verilo.xml"));
  EXPECT_EQ(server.Count("/robots.txt"), 0);  // the PAD file itself was the probe
  Screenshot(&f, "verilo_new_version.png");

  // Download into a folder that already holds an older file of that name.
  std::string save = verilo_test::MakeTestFolder("save");
  verilo_test::WriteText(save + "update-2.0.exe", "old version");
  std::string title;
  bool next_enabled_while_downloading = true;
  // Both helpers are started before the click, because the click does not return until the folder
  // has been chosen and the download saved.
  AnswerFolderDialog(save, &title);
  WhileDownloading(&f, [&] {
    next_enabled_while_downloading = f.Button2->isEnabled();
    // Button2Click is called directly because Next is disabled at this point, and click() on a
    // disabled button does nothing; this checks that the handler itself ignores the press.
    f.Button2Click();  // a press of Next while the steps run is ignored
    Screenshot(&f, "verilo_download.png");
  }, 0.4);
  f.Button2->click();
  EXPECT_FALSE(next_enabled_while_downloading);
  EXPECT_EQ(title, "Select a folder to save update-2.0.exe");
  // The older file is replaced by exactly the served bytes, and the single request at 176 shows
  // that the press during the download started no second one.
  EXPECT_EQ(platform::ReadWholeFile(save + "update-2.0.exe"), update);
  EXPECT_EQ(server.Count("/files/update-2.0.exe"), 1);

  // Instructions and the finish page.
  std::string saved = save + "update-2.0.exe";
  EXPECT_TRUE(Marked(f.Image5));
  EXPECT_TRUE(Marked(f.Image6));
  EXPECT_EQ(Text(f.Label1), "Update instructions");
  EXPECT_TRUE(f.JvLinkLabel2->isVisible());
  EXPECT_EQ(f.JvLinkLabel2->height(), 233);
  EXPECT_NE(MainText(f).find("Download completed successfully\n\nThe update has been saved to:\n" + saved + "."),
            std::string::npos);
  EXPECT_NE(MainText(f).find("please make sure you close the MyApp program."), std::string::npos);
  // The saved path is the page's only link. Activating it at 197 goes through the recording
  // opener.
  EXPECT_EQ(f.JvLinkLabel2->Links(), std::vector<std::string>{saved});
  EXPECT_FALSE(f.ProgressBar1->isVisible());
  EXPECT_TRUE(f.Button2->isEnabled());
  EXPECT_EQ(f.Button2->text().toStdString(), "Finish");
  EXPECT_FALSE(f.Button3->isVisible());
  EXPECT_TRUE(f.Button1->isVisible());
  EXPECT_EQ(Text(f.Label16), "For more information, please visit the MyApp website.");
  Screenshot(&f, "verilo_instructions.png");

  f.JvLinkLabel2->ActivateLink(0);  // the saved file
  f.JvLinkLabel1->ActivateLink(0);  // the web site
  // Addresses are recorded in the order the links were activated.
  EXPECT_EQ(opened, (std::vector<std::string>{saved, "http://app.example/"}));

  f.Button2->click();  // Finish
  EXPECT_FALSE(f.isVisible());
}

// The window's icon is the program icon, drawn for every size the desktop asks for:
// the box's white face and the blue download badge are there even at 16 pixels.
TEST_F(WizardWindow, TheWindowCarriesTheProgramIcon) {
  TForm1& f = Start();
  QList<QSize> sizes = f.windowIcon().availableSizes();
  for (int s : {16, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(sizes.contains(QSize(s, s)));
    // Each size is also drawn directly and checked pixel by pixel, in addition to being listed
    // among the window icon's sizes.
    QImage icon = ProgramIconPicture(s).toImage();
    ASSERT_EQ(icon.size(), QSize(s, s));
    bool white = false, blue = false;
    for (int y = 0; y < s; ++y)
      for (int x = 0; x < s; ++x) {
        QColor c = icon.pixelColor(x, y);
        // Only fully opaque pixels count. Pure white marks the face, and blue above 150 with red
        // below 60 marks the badge: (0,90,200) counts as blue, while (100,100,200) does not.
        white = white || (c.alpha() == 255 && c == Qt::white);
        blue = blue || (c.alpha() == 255 && c.blue() > 150 && c.red() < 60);
      }
    EXPECT_TRUE(white);
    EXPECT_TRUE(blue);
  }
}

TEST_F(WizardWindow, UpToDateShowsTheThankYouPage) {
  // Both passes share one fixture. ResetWizardState and opened.clear keep the first pass from
  // leaking into the second, and Start replaces the form.
  for (bool with_email : {true, false}) {
    SCOPED_TRACE(with_email ? "with support address" : "without support address");
    ResetWizardState();
    opened.clear();
    ServeUpdate({.version = "1.0", .email = with_email ? "help@app.example" : ""});
    // Remarks are given here, yet the check at 248 expects them to be absent from the thank-you
    // page.
    TForm1& f = Start({"-r:<b>Remarks from the configuration</b>"});
    f.Button2->click();
    EXPECT_EQ(Text(f.Label17), "MyApp is up-to-date.");
    EXPECT_TRUE(Marked(f.Image4));
    EXPECT_TRUE(f.Label18->isEnabled());
    EXPECT_FALSE(f.Label19->isEnabled());
    EXPECT_FALSE(f.Label20->isEnabled());
    EXPECT_EQ(Text(f.Label16), "To continue, click Next.");

    f.Button2->click();
    EXPECT_EQ(Text(f.Label1), "MyApp is up-to-date");
    std::string page = MainText(f);
    // rfind with position 0 returns 0 only when the page starts with this text.
    EXPECT_EQ(page.rfind("Thank you for using Verilo.\n\nThe installed version of MyApp on your computer is "
                         "currently up-to-date.", 0), 0u);
    EXPECT_NE(page.find("regarding MyApp, please do contact the author."), std::string::npos);
    EXPECT_EQ(page.find("Remarks from the configuration"), std::string::npos);
    // The mailto line and its link appear only when the PAD carries Support_Email.
    EXPECT_EQ(page.find("Support address: mailto:help@app.example") != std::string::npos, with_email);
    EXPECT_EQ(f.JvLinkLabel2->Links().size(), with_email ? 1u : 0u);
    if (with_email) {
      f.JvLinkLabel2->ActivateLink(0);
      EXPECT_EQ(opened, std::vector<std::string>{"mailto:help@app.example"});
    }
    // No web site: Finish is the only way out.
    EXPECT_EQ(f.Button2->text().toStdString(), "Finish");
    EXPECT_FALSE(f.Button3->isEnabled());
    EXPECT_FALSE(f.Button1->isVisible());
    EXPECT_EQ(Text(f.Label16), "To close the this Wizard, click Finish.");
    f.Button2->click();
    EXPECT_FALSE(f.isVisible());
  }
}

// The server has no routes yet, so both the PAD and the probe fail.
TEST_F(WizardWindow, MissingPadFileAndNoConnection) {
  // No connection at all: three failed downloads, Next retries.
  TForm1& f = Start();
  f.Button2->click();
  EXPECT_EQ(Text(f.Label17), "You are not connected to the Internet.\nPlease make an Internet connection and try again.");
  EXPECT_EQ(Text(f.Label16), "To close this Wizard, click Cancel.");
  EXPECT_FALSE(f.Image2->isVisible());
  EXPECT_EQ(server.Count("/pad.xml"), 1);
  // After one failed PAD request, the probe asks for /robots.txt twice before the no-connection
  // message is shown.
  EXPECT_EQ(server.Count("/robots.txt"), 2);
  f.Button2->click();
  EXPECT_EQ(server.Count("/pad.xml"), 2);
  // Next on this page retries the PAD and stays at step 2.
  EXPECT_EQ(WizardStep, 2);

  // The network works but the PAD address is wrong: the Finish page follows at once.
  server.Set("/robots.txt", {200, "User-agent: *\n"});
  f.Button2->click();
  EXPECT_TRUE(f.Image2->isVisible());
  EXPECT_FALSE(Marked(f.Image3));
  EXPECT_EQ(Text(f.Label17), "The PAD file with update information is not available.");
  EXPECT_TRUE(f.Label15->isEnabled());
  EXPECT_FALSE(f.Label18->isEnabled());
  EXPECT_FALSE(f.Label19->isEnabled());
  EXPECT_FALSE(f.Label20->isEnabled());
  EXPECT_EQ(f.Button2->text().toStdString(), "Finish");
  EXPECT_FALSE(f.Button3->isEnabled());
  EXPECT_EQ(Text(f.Label16), "To close the this Wizard, click Finish.");
  Screenshot(&f, "verilo_pad_missing.png");
  f.Button2->click();
  EXPECT_FALSE(f.isVisible());
}

TEST_F(WizardWindow, PadFilesLackingEssentialInformation) {
  // 3 << 20 is 3145728 spaces.
  std::string big(3 << 20, ' ');  // large, yet within the PAD size limit
  struct Case {
    const char* name;
    std::string pad;
  } cases[] = {
      {"no version", MakePad({.version = "", .download = "http://h/u.exe"})},
      {"no download address", MakePad({})},
      {"no tags at all", "just text, no tags\r\n" + big},
      {"tags broken across lines", "<Program_\r\nVersion>2.0</Program_\r\nVersion>\r\n"
                                   "<Primary_Download_URL>http://h/u.exe</Primary_Download_\r\nURL>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWizardState();
    server.Set("/pad.xml", {200, c.pad});
    TForm1& f = Start();
    f.Button2->click();
    EXPECT_EQ(Text(f.Label17),
              "The PAD file with update information lacks essential information. Please contact the author.");
    EXPECT_EQ(Text(f.Label16), "To close the this Wizard, click Finish.");
    EXPECT_TRUE(f.Label13->isVisible());  // " KB" is always shown
    // Unlike a missing PAD, this error keeps Next on the comparison page. The next click reaches
    // Finish.
    EXPECT_EQ(f.Button2->text().toStdString(), "Next >");
    f.Button2->click();
    EXPECT_EQ(f.Button2->text().toStdString(), "Finish");
  }
}

TEST_F(WizardWindow, CancelDuringTheDownloadStopsIt) {
  // 8 << 20 is 8388608 bytes, sent 8192 at a time with a 20 ms delay (about 1024 pieces), so
  // Cancel lands well before the end.
  ServeUpdate({}, "big.exe", 8 << 20, 8192, 20);
  TForm1& f = Start();
  f.Button2->click();
  // Step 5 is the comparison page that offers a new version.
  ASSERT_EQ(WizardStep, 5);
  // Cancel is clicked from inside the download's event loop at the first positive progress.
  WhileDownloading(&f, [&] { f.Button3->click(); });
  f.Button2->click();
  EXPECT_TRUE(IniRec.Cancelled);
  EXPECT_FALSE(f.isVisible());
  // The partly downloaded update does not remain in the temporary folder.
  EXPECT_FALSE(platform::FileExists(IniRec.TempDir + "big.exe"));
  EXPECT_EQ(Text(f.Label17), "There was an error downloading the update file.\nPlease try again later of visit the website.");
}

TEST_F(WizardWindow, ThePadDownloadServesTheWindowAndCancelStopsIt) {
  server.Set("/pad.xml", {.body = MakePad({}), .stall_after = 10});  // holds the connection open
  server.Set("/robots.txt", {200, "User-agent: *\n"});
  TForm1& f = Start();
  bool served_while_downloading = false;
  // A stack timer is enough here, because the test stops it in the handler and outlives it.
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // The download's target exists, partly written, only while it runs.
    if (WizardStep != 2 || !platform::FileExists(IniRec.TempDir + "verilo.xml")) return;
    served_while_downloading = true;
    timer.stop();
    f.Button3->click();  // Cancel
  });
  timer.start();
  // This click returns only after Cancel has closed the window, which shows that the window kept
  // handling events during the PAD download.
  f.Button2->click();
  EXPECT_TRUE(served_while_downloading);
  EXPECT_TRUE(IniRec.Cancelled);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(server.Count("/robots.txt"), 0);  // nothing more is fetched once cancelled
  EXPECT_FALSE(platform::FileExists(IniRec.TempDir + "verilo.xml"));
}

TEST_F(WizardWindow, SavingFailuresLetTheUserTryAgain) {
  // 1000 bytes with no chunking or delay, so the download finishes at once.
  ServeUpdate({}, "setup.exe", 1000, 0, 0);
  TForm1& f = Start();
  f.Button2->click();

  AnswerFolderDialog("", nullptr);  // the dialog is cancelled
  f.Button2->click();
  EXPECT_EQ(Text(f.Label17), "There was an error saving the update file.");
  EXPECT_EQ(Text(f.Label16), "To try again click Next, or Cancel to close the this Wizard.");
  EXPECT_EQ(WizardStep, 5);
  // After a cancelled dialog, the download stays in the temporary folder, and Next leads back to
  // the folder dialog.
  EXPECT_TRUE(platform::FileExists(IniRec.TempDir + "setup.exe"));  // kept in the temporary folder

  // A folder in which the name is taken by a folder: the copy fails.
  std::string blocked = verilo_test::MakeTestFolder("blocked");
  // A folder named setup.exe occupies the target name, so copying the file there fails.
  mkdir((blocked + "setup.exe").c_str(), 0700);
  AnswerFolderDialog(blocked, nullptr);
  f.Button2->click();
  EXPECT_EQ(Text(f.Label17), "There was an error saving the update file to the specified location.");
  EXPECT_EQ(WizardStep, 5);

  std::string save = verilo_test::MakeTestFolder("save");
  AnswerFolderDialog(save, nullptr);
  f.Button2->click();
  // Three requests: each of the three Next presses downloads the update again.
  EXPECT_EQ(server.Count("/files/setup.exe"), 3);  // each retry downloads again
  EXPECT_EQ(platform::ReadWholeFile(save + "setup.exe"), update);
  // Step 11 is the instructions page.
  EXPECT_EQ(WizardStep, 11);
}

TEST_F(WizardWindow, RemarksFollowThePlainSavedPath) {
  ServeUpdate({}, "setup.exe", 1000, 0, 0);
  // The remarks carry blanks at both ends and bold tags; 395 expects them trimmed, without tags
  // and placed after a blank line.
  TForm1& f = Start({"-r:  <b>Run setup.exe</b> as administrator.  "});
  f.Button2->click();
  std::string save = verilo_test::MakeTestFolder("save");
  AnswerFolderDialog(save, nullptr);
  f.Button2->click();
  EXPECT_EQ(MainText(f), "Download completed successfully\n\nThe update has been saved to:\n" + save +
                             "setup.exe.\n\nRun setup.exe as administrator.");
  // With remarks present, the instructions page holds no link, not even the saved path.
  EXPECT_TRUE(f.JvLinkLabel2->Links().empty());
}

TEST_F(WizardWindow, HostilePadValuesAreShownAsTextAndNeverOpened) {
  // Each site value must appear in Links exactly as given, yet activating it must record nothing
  // in opened.
  const std::string sites[] = {"file:///etc/passwd", "javascript:alert(1)",
                               "</link><link>file:///etc/passwd</link><b>x", "\\\\server\\share\\run.exe"};
  for (const std::string& site : sites) {
    SCOPED_TRACE(site);
    ResetWizardState();
    opened.clear();
    // 30 February is not a real date, so Label7 stays hidden. The change text is markup followed
    // by 1 MiB of 'c', which must be shown as plain text.
    PadSpec pad{.info = site, .year = "2004", .month = "2", .day = "30",
                .changes = "<b>bold</b><img src=\"file:///etc/passwd\">" + std::string(1 << 20, 'c')};
    // The download name is "..", with a 10-byte body.
    ServeUpdate(pad, "..", 10, 0, 0);
    TForm1& f = Start();
    f.Button2->click();
    EXPECT_EQ(Text(f.Label17), "A new version of MyApp is available!");
    EXPECT_EQ(f.Label10->textFormat(), Qt::PlainText);
    EXPECT_EQ(Text(f.Label10).rfind("<b>bold</b><img", 0), 0u);
    EXPECT_FALSE(f.Label7->isVisible());  // 30 February
    EXPECT_EQ(Text(f.Label22), "..");
    EXPECT_EQ(f.JvLinkLabel1->Links(), std::vector<std::string>{site});
    f.JvLinkLabel1->ActivateLink(0);

    // The download name ".." is refused as a failed download.
    f.Button2->click();
    // ".." is refused before any request is made.
    EXPECT_EQ(server.Count("/files/.."), 0);
    EXPECT_EQ(Text(f.Label17), "There was an error downloading the update file.\nPlease try again later of visit the website.");
    EXPECT_TRUE(f.Button1->isVisible());
    // The Web site button closes the wizard but opens nothing.
    f.Button1->click();  // "Web site"
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(opened.empty());
  }
}

TEST_F(WizardWindow, AnUpdateOfAnotherSizeThanThePadGivesIsAFailedDownload) {
  // The body is 1000 bytes. Each case sets File_Size_Bytes against it, and only an exact match
  // after trimming blanks counts as saved.
  const std::string body(1000, 'u');
  struct Case {
    const char* name;
    std::string size_bytes;  // File_Size_Bytes of the PAD file
    HttpResponse update;
    bool saved;
  } cases[] = {
      {"the size given", "1000", {200, body}, true},
      {"the size given with blanks around it", " 1000 ", {200, body}, true},
      {"cut short by a server that sends no length", "1000",
       {.body = body, .stall_after = 600, .close_at_stall = true, .content_length = false}, false},
      {"longer than given", "999", {200, body}, false},
      {"shorter than given", "1001", {200, body}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWizardState();
    // size_bytes is the only PAD value that changes between cases; the rest stay at PadSpec's
    // defaults.
    PadSpec pad{.download = server.Url("/files/setup.exe"), .size_bytes = c.size_bytes};
    server.Set("/pad.xml", {200, MakePad(pad)});
    server.Set("/files/setup.exe", c.update);
    TForm1& f = Start();
    f.Button2->click();
    ASSERT_EQ(WizardStep, 5);
    std::string save = verilo_test::MakeTestFolder("save");
    QPointer<QTimer> answer = AnswerFolderDialog(save, nullptr);
    f.Button2->click();
    // When the download fails, no folder dialog appears, and the timer must be deleted here so it
    // cannot answer a later case's dialog.
    delete answer.data();  // still waiting when no dialog came
    EXPECT_EQ(platform::FileExists(save + "setup.exe"), c.saved);
    // A rejected download is removed from the temporary folder as well as never reaching the
    // chosen folder.
    EXPECT_EQ(platform::FileExists(IniRec.TempDir + "setup.exe"), c.saved);
    if (!c.saved) {
      EXPECT_EQ(Text(f.Label17),
                "There was an error downloading the update file.\nPlease try again later of visit the website.");
    }
  }
}

TEST_F(WizardWindow, ADownloadNameBeginningWithADotIsRefused) {
  // The refused name matches a file already in the chosen folder, whose content must stay "mine".
  ServeUpdate({}, ".bashrc", 100, 0, 0);
  std::string save = verilo_test::MakeTestFolder("save");
  verilo_test::WriteText(save + ".bashrc", "mine");
  TForm1& f = Start();
  f.Button2->click();
  ASSERT_EQ(WizardStep, 5);
  QPointer<QTimer> answer = AnswerFolderDialog(save, nullptr);
  f.Button2->click();
  delete answer.data();
  // The name is refused before any request is made.
  EXPECT_EQ(server.Count("/files/.bashrc"), 0);
  EXPECT_EQ(Text(f.Label17), "There was an error downloading the update file.\nPlease try again later of visit the website.");
  EXPECT_EQ(platform::ReadWholeFile(save + ".bashrc"), "mine");
  EXPECT_FALSE(platform::FileExists(IniRec.TempDir + ".bashrc"));
}

TEST_F(WizardWindow, OnlyWebAndMailAddressesAreOpenable) {
  struct Case {
    const char* address;
    bool openable;
  } cases[] = {{"http://a.example/", true}, {"HTTPS://a.example/x?y=1", true}, {"mailto:me@a.example", true},
               {"file:///etc/passwd", false}, {"/bin/sh", false}, {"javascript:alert(1)", false},
               {"ftp://a.example/", false}, {"http://a.example/\nfile:///x", false}, {"", false},
               {"www.a.example", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Only http, https in any letter case and mailto pass. A newline inside an http address fails,
    // and so does a www address with no scheme.
    EXPECT_EQ(IsOpenableAddress(c.address), c.openable);
  }
  // A name beginning with "." would make a hidden file (.bashrc) in the chosen folder.
  for (const char* name : {"", ".", "..", ".bashrc", "..setup.exe", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsUsableFileName(name));
  }
  // Dots after the first character, and query characters such as ? and =, are allowed; only a
  // leading dot, a slash or an empty name is refused.
  for (const char* name : {"setup.exe", "get.php?id=1", "setup..exe", "setup."}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsUsableFileName(name));
  }
}

}  // namespace
}  // namespace verilo
