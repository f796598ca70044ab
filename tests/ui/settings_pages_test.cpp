// The settings pages driven offscreen: copying between the settings record and the
// controls, the spin box rules, the enabling rule, "Apply settings", the user
// preferences editor, the import command and the link. The engine runs for real on
// a temporary program folder with the real directory monitor; message boxes are
// answered through the message hook.
#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "engine/queue.h"
#include "host/monitor_host.h"
#include "platform/profile_ini.h"
#include "tests/engine/engine_fixture.h"
#include "tests/ui/qt_app.h"
#include "ui/message_box.h"
#include "ui/settings_pages.h"

using namespace trawlex;
using namespace trawlex::ui;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

// The window's display: modal messages go to a message box, as in the program.
class WindowDisplay : public testing_support::RecordingDisplay {
 public:
  // Engine texts are turned into a QString through the local 8-bit encoding and passed to
  // ShowMessageBox with no parent. The fixture installs a message hook, and the tests expect each
  // message's text to land in the fixture's messages list.
  void ShowMessage(const std::string& text) override { ShowMessageBox(nullptr, QString::fromLocal8Bit(text)); }
};

// A stand-in for the window's centre: the four pages, each a top panel, the middle
// and a 40-pixel bottom bar, at the window's design size.
class PagesWindow : public QWidget {
 public:
  // Builds four pages stacked in one zero-margin vertical layout, all hidden, so that ShowPage
  // decides which one is seen. Their order matters to SetUp and to the screenshot names: page 0
  // gives its bottom bar, pages 1 and 2 are whole pages, and page 3 gives only its top panel.
  PagesWindow() {
    resize(616, 469);
    auto* stack_layout = new QVBoxLayout(this);
    stack_layout->setContentsMargins(0, 0, 0, 0);
    // The first three pages get a 137-pixel top panel and the last a 41-pixel one. The loop index
    // is the page index that ShowPage and the tests use.
    for (int top_height : {137, 137, 137, 41}) {
      auto* page = new QWidget;
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(4);
      // The reference is used only within this pass. A later emplace_back may move the vector's
      // elements, but only the stored widget pointers are kept from p.
      Panel& p = panels.emplace_back();
      p.top = Face(QColor(197, 220, 245));
      p.top->setFixedHeight(top_height);
      p.middle = Face(Qt::white);
      p.bottom = Face(QColor(166, 202, 240));
      p.bottom->setFixedHeight(40);
      column->addWidget(p.top);
      column->addWidget(p.middle, 1);
      column->addWidget(p.bottom);
      // Something that takes the focus where the window has its lists.
      auto* list = new QWidget(p.middle);
      list->setFocusPolicy(Qt::StrongFocus);
      // A white, auto-filled page background, so screenshots show white wherever no panel paints.
      page->setAutoFillBackground(true);
      page->setPalette(QPalette(Qt::white));
      pages.push_back(page);
      stack_layout->addWidget(page);
      page->hide();
    }
  }
  // Shows only the page at index and hides the rest. An index outside 0 to 3 leaves every page
  // hidden.
  void ShowPage(int index) {
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i]->setVisible(static_cast<int>(i) == index);
  }
  // Raw pointers into the page's widgets. addWidget reparents the widgets to the page, so Qt
  // deletes them with the window.
  struct Panel {
    QWidget *top, *middle, *bottom;
  };
  std::vector<Panel> panels;
  std::vector<QWidget*> pages;

 private:
  // Returns a parentless widget painted in colour through the Window role and autoFillBackground.
  // It gets its owner when a layout adds it.
  static QWidget* Face(const QColor& colour) {
    auto* w = new QWidget;
    w->setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, colour);
    w->setPalette(palette);
    return w;
  }
};

// Each test gets a fresh engine through EngineTest, plus a new PagesWindow and TSettingsPages
// built on it.
class SettingsPagesTest : public testing_support::EngineTest {
 protected:
  // The QApplication must exist before any widget is built below. The message queue and CycleBusy
  // are reset because they are engine-wide state that an earlier test may have changed. The
  // created config folder goes into IniRec.ConfigDir, and the Apply tests expect it written back
  // as it stands.
  void SetUp() override {
    ui_test::EnsureQtApp();
    EngineTest::SetUp();
    SetDisplay(&window_display);
    ClearMessageQueue();
    CycleBusy = false;
    SetMonitorHost(&host);
    config_dir = dir / "config/";
    mkdir(config_dir.c_str(), 0755);
    IniRec.ConfigDir = config_dir;
    SetMessageHook([this](const QString& text) { messages.push_back(text); });
    window = std::make_unique<PagesWindow>();
    // Turns the window's Panel at index i into the TPagePanels triple of top, middle and bottom.
    auto panels = [this](int i) {
      auto& p = window->panels[i];
      return TPagePanels{p.top, p.middle, p.bottom};
    };
    // The pages are built on pages 1 and 2 whole, page 3's top panel and page 0's bottom bar. They
    // are destroyed by window.reset() in TearDown.
    pages = new TSettingsPages(window.get(), panels(1), panels(2), window->panels[3].top, window->panels[0].bottom);
  }

  // The window, and with it the pages, goes first. The monitor is then stopped and the host
  // detached, because host is a fixture member that dies after TearDown while the engine would
  // still hold its address. CycleBusy is cleared for the next test.
  void TearDown() override {
    window.reset();
    StopMonitor();
    SetMonitorHost(nullptr);
    SetMessageHook(nullptr);
    CycleBusy = false;
    EngineTest::TearDown();
  }

  // Shows the window on page index and makes it the active window, so that focus
  // moves between its controls as under a user's hands.
  void ShowActive(int index) {
    window->ShowPage(index);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  // QPlainTextEdit joins lines with a single newline, so this text shows the editor's line split,
  // not the file's line breaks.
  std::string Editor() const { return pages->SpamAssassin.JvMemo1->toPlainText().toStdString(); }
  // Gives an empty string when no status line has been written yet, so comparisons work before any
  // apply.
  std::string LastStatusLine() const {
    return window_display.status_lines.empty() ? std::string() : window_display.status_lines.back();
  }

  std::string config_dir;
  WindowDisplay window_display;
  QtMonitorHost host;
  // Texts delivered through the message hook in order; tests clear the list right before the step
  // they check.
  std::vector<QString> messages;
  std::unique_ptr<PagesWindow> window;
  TSettingsPages* pages = nullptr;  // owned by the window
};

// Both overloads return std::string, so controls compare directly with the record's string fields.
// Path edits are read through Path() rather than their inner line edit.
std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }
std::string Text(const TPathEdit* edit) { return edit->Path(); }

TEST_F(SettingsPagesTest, ShowPutsEachFieldInItsControlAndReadTakesItBack) {
  TIniRec& r = IniRec;
  r.DirToMonitor = spool + " ";  // texts go as they stand, blanks included
  r.MonitorSubDirs = true;
  r.MessageExtention = " .eml";
  r.MaxMessageSize = 3000000;
  r.SpamAction = saMove;
  r.DoSpamDelPoints = true;
  r.SpamDelPoints = 17;
  r.MoveDir = dir / "moved";
  r.DoLogging = false;
  r.LogFile = dir / "my.log";
  r.MaxRecentLogItems = 250;
  r.ExePath = dir / "sa";
  r.ConfigDir = dir / "conf";
  r.UserPrefs = dir / "prefs";
  r.Options = "-L --cf='x y'";
  r.ScanWorkers = 6;
  r.FormLeft = 120;
  r.FormTop = 80;
  // A copy taken before Show, so the later reset of r cannot affect the expected values.
  const TIniRec shown = r;
  pages->ShowSettingsInControls();

  TSettingsPage& s = pages->Settings;
  TSpamAssassinPage& a = pages->SpamAssassin;
  EXPECT_EQ(Text(s.JvDirectoryEdit1), shown.DirToMonitor);
  EXPECT_TRUE(s.JvCheckBox1->isChecked());
  EXPECT_EQ(Text(s.JvEdit1), shown.MessageExtention);
  EXPECT_EQ(s.JvSpinEdit1->value(), 3000000);
  EXPECT_TRUE(s.JvRadioButton4->isChecked());
  EXPECT_TRUE(s.JvCheckBox2->isChecked());
  EXPECT_EQ(s.JvSpinEdit2->value(), 17);
  EXPECT_EQ(Text(s.JvDirectoryEdit2), shown.MoveDir);
  EXPECT_FALSE(s.JvCheckBox3->isChecked());
  EXPECT_EQ(Text(s.JvFilenameEdit2), shown.LogFile);
  EXPECT_EQ(pages->RecentLog.JvSpinEdit3->value(), 250);
  EXPECT_EQ(Text(a.JvFilenameEdit1), shown.ExePath);
  EXPECT_EQ(Text(a.JvDirectoryEdit3), shown.ConfigDir);
  EXPECT_EQ(Text(a.JvFilenameEdit3), shown.UserPrefs);
  EXPECT_EQ(Text(a.JvEdit2), shown.Options);
  EXPECT_EQ(a.WorkersSpinEdit->value(), 6);
  // Show also places the window at FormLeft and FormTop.
  EXPECT_EQ(window->pos(), QPoint(120, 80));

  // Read fills a record that holds other values everywhere; the window's position
  // is where it stands now, not the stored one.
  r = TIniRec{};
  window->move(33, 44);
  pages->ReadSettingsFromControls();
  TIniRec expected = shown;
  expected.FormLeft = 33;
  expected.FormTop = 44;
  EXPECT_EQ(r.DirToMonitor, expected.DirToMonitor);
  EXPECT_EQ(r.MonitorSubDirs, expected.MonitorSubDirs);
  EXPECT_EQ(r.MessageExtention, expected.MessageExtention);
  EXPECT_EQ(r.MaxMessageSize, expected.MaxMessageSize);
  EXPECT_EQ(r.SpamAction, expected.SpamAction);
  EXPECT_EQ(r.DoSpamDelPoints, expected.DoSpamDelPoints);
  EXPECT_EQ(r.SpamDelPoints, expected.SpamDelPoints);
  EXPECT_EQ(r.MoveDir, expected.MoveDir);
  EXPECT_EQ(r.DoLogging, expected.DoLogging);
  EXPECT_EQ(r.LogFile, expected.LogFile);
  EXPECT_EQ(r.MaxRecentLogItems, expected.MaxRecentLogItems);
  EXPECT_EQ(r.ExePath, expected.ExePath);
  EXPECT_EQ(r.ConfigDir, expected.ConfigDir);
  EXPECT_EQ(r.UserPrefs, expected.UserPrefs);
  EXPECT_EQ(r.Options, expected.Options);
  EXPECT_EQ(r.ScanWorkers, 6);
  EXPECT_EQ(r.FormLeft, 33);
  EXPECT_EQ(r.FormTop, 44);
}

// Each row stores a value, shows it and expects the box to hold the clamped value; reading back
// then stores that clamped value. SpamDelPoints is held to 0 to 500, MaxRecentLogItems to 1 to
// 1000 and ScanWorkers to 1 to 64, while MaxMessageSize passes both -3 and 99999999 unchanged. For
// example, 800 shows as 500 and is read back as 500.
TEST_F(SettingsPagesTest, SpinBoxesClampWhatIsShownToTheirBounds) {
  auto del_points = [this] { return pages->Settings.JvSpinEdit2; };
  auto recent = [this] { return pages->RecentLog.JvSpinEdit3; };
  auto size = [this] { return pages->Settings.JvSpinEdit1; };
  auto workers = [this] { return pages->SpamAssassin.WorkersSpinEdit; };
  struct Row {
    // A pointer to member, so one loop can write and read four different record fields.
    int32_t TIniRec::*field;
    int32_t stored;
    std::function<TSpinEdit*()> box;
    int shown;
  } rows[] = {
      {&TIniRec::SpamDelPoints, 800, del_points, 500},   {&TIniRec::SpamDelPoints, -4, del_points, 0},
      {&TIniRec::SpamDelPoints, 500, del_points, 500},   {&TIniRec::MaxRecentLogItems, 0, recent, 1},
      {&TIniRec::MaxRecentLogItems, 5000, recent, 1000}, {&TIniRec::MaxRecentLogItems, 1000, recent, 1000},
      {&TIniRec::MaxMessageSize, 99999999, size, 99999999}, {&TIniRec::MaxMessageSize, -3, size, -3},
      {&TIniRec::ScanWorkers, 0, workers, 1},             {&TIniRec::ScanWorkers, 65, workers, 64},
  };
  for (const Row& row : rows) {
    // Only this row's field changes; the other fields keep what earlier rows left.
    IniRec.*row.field = row.stored;
    pages->ShowSettingsInControls();
    EXPECT_EQ(row.box()->value(), row.shown) << row.stored;
    pages->ReadSettingsFromControls();
    EXPECT_EQ(IniRec.*row.field, row.shown) << row.stored;
  }
}

TEST_F(SettingsPagesTest, SpamActionChecksItsButtonAndOtherValuesKeepTheLastChoice) {
  TSettingsPage& s = pages->Settings;
  // At design "Mark message as spam," is checked and the points controls enabled.
  for (int32_t action : {0, 5}) {
    IniRec.SpamAction = action;
    pages->ShowSettingsInControls();
    EXPECT_TRUE(s.JvRadioButton1->isChecked()) << action;
    EXPECT_TRUE(s.JvCheckBox2->isEnabled() && s.JvSpinEdit2->isEnabled()) << action;
    EXPECT_EQ(IniRec.SpamAction, action) << "the record keeps it until the controls are read";
  }
  // Reading with Mark checked stores saMark, replacing the unrecognised value.
  pages->ReadSettingsFromControls();
  EXPECT_EQ(IniRec.SpamAction, saMark);

  struct Row {
    int32_t action;
    QRadioButton* checked;
    bool points_enabled;
  } rows[] = {
      {saDelete, s.JvRadioButton2, false}, {0, s.JvRadioButton2, false},  // 0 keeps Delete
      {saIgnore, s.JvRadioButton3, false}, {saMove, s.JvRadioButton4, false},
      {saMark, s.JvRadioButton1, true},    {5, s.JvRadioButton1, true},
  };
  for (const Row& row : rows) {
    IniRec.SpamAction = row.action;
    pages->ShowSettingsInControls();
    EXPECT_EQ(s.SpamActionGroup->checkedButton(), row.checked) << row.action;
    EXPECT_EQ(s.JvCheckBox2->isEnabled(), row.points_enabled) << row.action;
    EXPECT_EQ(s.JvSpinEdit2->isEnabled(), row.points_enabled) << row.action;
    EXPECT_TRUE(s.JvDirectoryEdit2->isEnabled()) << "the move directory box is never disabled";
  }
}

// Each pass clicks a non-Mark button, checks that the points controls are disabled yet still read,
// then clicks Mark and expects them enabled with their values unchanged.
TEST_F(SettingsPagesTest, OnlyMarkEnablesThePointsControlsWhichKeepTheirValues) {
  ShowActive(1);
  IniRec.DoSpamDelPoints = true;
  IniRec.SpamDelPoints = 42;
  IniRec.SpamAction = saMark;
  pages->ShowSettingsInControls();
  TSettingsPage& s = pages->Settings;
  for (QRadioButton* other : {s.JvRadioButton2, s.JvRadioButton3, s.JvRadioButton4}) {
    // The click lands 6 pixels from the left edge, at mid-height, over the button's indicator.
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(6, other->height() / 2));
    ASSERT_TRUE(other->isChecked()) << other->text().toStdString();
    EXPECT_FALSE(s.JvCheckBox2->isEnabled());
    EXPECT_FALSE(s.JvSpinEdit2->isEnabled());
    // Disabled controls are read all the same.
    pages->ReadSettingsFromControls();
    EXPECT_TRUE(IniRec.DoSpamDelPoints);
    EXPECT_EQ(IniRec.SpamDelPoints, 42);

    QTest::mouseClick(s.JvRadioButton1, Qt::LeftButton, {}, QPoint(6, s.JvRadioButton1->height() / 2));
    EXPECT_TRUE(s.JvCheckBox2->isEnabled());
    EXPECT_TRUE(s.JvSpinEdit2->isEnabled());
    EXPECT_TRUE(s.JvCheckBox2->isChecked());
    EXPECT_EQ(s.JvSpinEdit2->value(), 42);
  }
}

TEST_F(SettingsPagesTest, LeavingABoxOutOfItsBoundsIsRefused) {
  ShowActive(1);
  pages->ShowSettingsInControls();
  struct Row {
    TSpinEdit* box;
    int page;
    const char* typed;
    const char* refusal;  // nullptr: accepted
  } rows[] = {
      {pages->Settings.JvSpinEdit2, 1, "900", "Spam points: Value must be between 0 and 500"},
      {pages->Settings.JvSpinEdit2, 1, "-1", "Spam points: Value must be between 0 and 500"},
      {pages->Settings.JvSpinEdit2, 1, "500", nullptr},
      {pages->RecentLog.JvSpinEdit3, 3, "0", "Keep maximimum: Value must be between 1 and 1000"},
      {pages->RecentLog.JvSpinEdit3, 3, "1001", "Keep maximimum: Value must be between 1 and 1000"},
      {pages->RecentLog.JvSpinEdit3, 3, "1", nullptr},
      {pages->Settings.JvSpinEdit1, 1, "-99999999", nullptr},  // no bounds
  };
  for (const Row& row : rows) {
    window->ShowPage(row.page);
    // The box must hold the focus so that the Tab below is a real focus change out of it.
    row.box->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(row.box->hasFocus());
    // Selecting all makes the typed text replace the shown value instead of joining it.
    row.box->selectAll();
    QTest::keyClicks(row.box, row.typed);
    // Cleared after typing, so only messages caused by the Tab are counted.
    messages.clear();
    QTest::keyClick(row.box, Qt::Key_Tab);
    QCoreApplication::processEvents();  // the check follows the move of the focus
    if (row.refusal) {
      EXPECT_EQ(messages, std::vector<QString>{row.refusal}) << row.typed;
      EXPECT_TRUE(row.box->hasFocus()) << row.typed;
      // On refusal the focus stays in the box and the whole text is selected for retyping. For
      // "900" the selection is exactly "900".
      EXPECT_EQ(row.box->TextBox()->selectedText().toStdString(), row.typed);
    } else {
      EXPECT_TRUE(messages.empty()) << row.typed;
      EXPECT_FALSE(row.box->hasFocus()) << row.typed;
      EXPECT_EQ(row.box->text().toStdString(), row.typed);
    }
  }
}

TEST_F(SettingsPagesTest, ApplyRefusesWhileABoxHoldsAValueOutOfItsBoundsAndTakesTheUserToIt) {
  ShowActive(1);
  pages->ShowSettingsInControls();
  std::vector<QWidget*> revealed;
  // Receives the control that Apply wants the user to see, and shows the page holding it: 3 for
  // the recent-log box, 1 otherwise.
  pages->RevealControl = [&](QWidget* control) {
    revealed.push_back(control);
    window->ShowPage(control == pages->RecentLog.JvSpinEdit3 ? 3 : 1);
  };
  struct Row {
    TSpinEdit* box;
    const char* value;
    const char* refusal;
  } rows[] = {
      {pages->Settings.JvSpinEdit2, "777", "Spam points: Value must be between 0 and 500"},
      {pages->RecentLog.JvSpinEdit3, "7000", "Keep maximimum: Value must be between 1 and 1000"},
  };
  for (const Row& row : rows) {
    // The value got into the box past the leave check, the box on a page not shown.
    pages->ShowSettingsInControls();
    window->ShowPage(1);
    // The focus is put on the Apply button, so the box never holds the focus and its leave check
    // cannot run.
    pages->Settings.dxButton1->setFocus();
    // Writing through the inner line edit puts an out-of-bounds value into the box without any
    // check.
    row.box->TextBox()->setText(row.value);
    messages.clear();
    revealed.clear();
    // Called directly, not by a click, so no focus change can trigger a leave check first.
    pages->dxButton1Click();
    EXPECT_EQ(messages, std::vector<QString>{row.refusal});
    EXPECT_EQ(revealed, std::vector<QWidget*>{row.box});
    EXPECT_TRUE(row.box->hasFocus()) << row.value;
    EXPECT_EQ(row.box->TextBox()->selectedText().toStdString(), row.value);
  }
  // A refused Apply writes no status line and creates no ini file.
  EXPECT_TRUE(window_display.status_lines.empty()) << "nothing applied";
  EXPECT_FALSE(testing_support::Exists(IniFilePath()));
}

TEST_F(SettingsPagesTest, ApplyWithAnEmptyDirectoryReportsItAndChangesNothing) {
  // A marker text, so the test can tell that ShowApplied was never called from being called with
  // an empty text.
  QString applied = "(never told)";
  pages->ShowApplied = [&](const QString& text) { applied = text; };
  // The file is saved first, so its bytes can be compared after the refused apply.
  SaveSettings();
  const std::string ini = ReadFile(IniFilePath());
  pages->ShowSettingsInControls();
  StartMonitor();
  ASSERT_TRUE(MonitorActive());
  pages->Settings.JvDirectoryEdit1->Edit()->clear();
  QTest::mouseClick(pages->Settings.dxButton1, Qt::LeftButton);

  ASSERT_EQ(messages.size(), 1u);
  // Lines are separated by CR LF, and each failing field is listed on its own line starting with
  // "- ".
  EXPECT_EQ(messages[0].toStdString(),
            "Trawlex settings are not correct (or not yet set), please check the settings:\r\n\r\n"
            "- Directory to monitor\r\n");
  EXPECT_FALSE(MonitorActive());
  EXPECT_EQ(window_display.indicators.back(), Indicator::Red);
  EXPECT_EQ(LastStatusLine(), "File monitor is paused.");
  EXPECT_EQ(applied, "");
  EXPECT_EQ(ReadFile(IniFilePath()), ini);
  // The controls were read into the record before the check refused them.
  EXPECT_EQ(IniRec.DirToMonitor, "") << "the record keeps the values read";
}

TEST_F(SettingsPagesTest, ApplyWithValidSettingsSavesAndStartsTheMonitor) {
  QString applied = "(never told)";
  pages->ShowApplied = [&](const QString& text) { applied = text; };
  // Both "Apply settings" buttons; values out of bounds in the file are stored clamped.
  for (bool sa_page : {false, true}) {
    window_display.status_lines.clear();
    // Out-of-bounds values are clamped by Show, so the file gets 500 and 1000.
    IniRec.SpamDelPoints = 800;
    IniRec.MaxRecentLogItems = 5000;
    pages->ShowSettingsInControls();
    // Each pass uses its own extension, so the saved file shows which pass wrote it.
    pages->Settings.JvEdit1->setText(sa_page ? ".eml" : ".mail");
    QTest::mouseClick(sa_page ? pages->SpamAssassin.dxButton2 : pages->Settings.dxButton1, Qt::LeftButton);

    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(MonitorActive());
    EXPECT_EQ(window_display.indicators.back(), Indicator::Green);
    EXPECT_EQ(LastStatusLine(), "Settings have been saved and applied.");
    // Shown where Apply was pressed too.
    EXPECT_EQ(applied, "Settings have been saved and applied.");
    // "(missing)" tells an absent key apart from a key stored as an empty string.
    auto stored = [](const char* section, const char* key) {
      return platform::ReadProfileString(IniFilePath(), section, key).value_or("(missing)");
    };
    EXPECT_EQ(stored("settings", "MessageExtention"), sa_page ? ".eml" : ".mail");
    EXPECT_EQ(stored("settings", "SpamDelPoints"), "500");
    EXPECT_EQ(stored("settings", "MaxRecentLogItems"), "1000");
    EXPECT_EQ(stored("spamassassin", "ConfigDir"), config_dir);
    EXPECT_EQ(stored("form", "FormTop"), "(missing)") << "the position is stored on Exit only";
  }
  // The next show starts without it.
  pages->ShowSettingsInControls();
  // Show resets the applied text to empty.
  EXPECT_EQ(applied, "");
}

// With CycleBusy set, both presses are held back. Once it clears, the test expects one apply, not
// two.
TEST_F(SettingsPagesTest, ApplyDuringAProcessingCycleWaitsForItsEnd) {
  pages->ShowSettingsInControls();
  CycleBusy = true;
  QTest::mouseClick(pages->Settings.dxButton1, Qt::LeftButton);
  QTest::mouseClick(pages->SpamAssassin.dxButton2, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window_display.status_lines.empty()) << "the monitor is not touched mid-message";
  EXPECT_FALSE(testing_support::Exists(IniFilePath()));

  CycleBusy = false;
  ASSERT_TRUE(QTest::qWaitFor([this] { return LastStatusLine() == "Settings have been saved and applied."; }));
  // Waiting longer still catches a second apply that would come late.
  QTest::qWait(120);  // two more retry periods: a second apply would have run by now
  EXPECT_EQ(std::count(window_display.status_lines.begin(), window_display.status_lines.end(),
                       "Settings have been saved and applied."),
            1);
}

TEST_F(SettingsPagesTest, AnIniFileThatCannotBeWrittenIsReported) {
  SaveSettings();
  // A read-only ini file, so the settings write fails.
  chmod(IniFilePath().c_str(), 0444);
  WriteFile(IniRec.UserPrefs, "keep\n");
  pages->ShowSettingsInControls();
  // The editor is enabled, so a complete apply would also write the preferences file.
  pages->dxButton7Click();
  pages->dxButton1Click();
  EXPECT_EQ(messages, std::vector<QString>{QString::fromStdString("Unable to write to " + IniFilePath())});
  EXPECT_FALSE(MonitorActive());
  EXPECT_EQ(ReadFile(IniRec.UserPrefs), "keep\n") << "the sequence ends at the failing write";
  EXPECT_NE(LastStatusLine(), "Settings have been saved and applied.");
}

TEST_F(SettingsPagesTest, UserPreferencesEditorFlow) {
  QPlainTextEdit* editor = pages->SpamAssassin.JvMemo1;
  const std::string prefs = IniRec.UserPrefs;
  // Mixes CR, LF, CR LF and LF CR breaks with one empty line. Per the expectation below, "d\n\re"
  // gives the two lines "d" and "e", while "e\n\nf" keeps an empty line between e and f.
  WriteFile(prefs, "a\rb\nc\r\nd\n\re\n\nf");
  ShowActive(2);
  pages->ShowSettingsInControls();
  EXPECT_EQ(Editor(), "a\nb\nc\nd\ne\n\nf") << "each kind of line break ends one line";
  EXPECT_FALSE(editor->isEnabled()) << "the editor shows the file without letting the user type";

  // Applying while the editor is disabled leaves the file alone.
  pages->dxButton1Click();
  ASSERT_EQ(LastStatusLine(), "Settings have been saved and applied.");
  EXPECT_EQ(ReadFile(prefs), "a\rb\nc\r\nd\n\re\n\nf");

  // dxButton7 enables the editor; after that, Apply writes its text to the preferences file.
  QTest::mouseClick(pages->SpamAssassin.dxButton7, Qt::LeftButton);
  ASSERT_TRUE(editor->isEnabled());
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  QTest::keyClicks(editor, "g");
  QTest::keyClick(editor, Qt::Key_Return);
  QTest::keyClicks(editor, "required_score 4");
  pages->dxButton1Click();
  // Lines are written joined by CR LF, with no break after the last line. The typed "g" joins "f"
  // because the cursor was at the end.
  EXPECT_EQ(ReadFile(prefs), "a\r\nb\r\nc\r\nd\r\ne\r\n\r\nfg\r\nrequired_score 4");
  EXPECT_TRUE(editor->isEnabled()) << "it stays enabled";

  // Unapplied edits are replaced by the file at the next show.
  QTest::keyClicks(editor, " unsaved");
  pages->ShowSettingsInControls();
  EXPECT_EQ(Editor(), "a\nb\nc\nd\ne\n\nfg\nrequired_score 4");

  // Another existing file typed into the box shows at once; a missing one leaves the
  // editor as it is; apply then saves into the file named.
  const std::string other = dir / "other_prefs.cf";
  WriteFile(other, "score X 1\r\n");
  QLineEdit* box = pages->SpamAssassin.JvFilenameEdit3->Edit();
  box->clear();
  // The path is typed one key at a time, and the editor loads the file once the text names an
  // existing file.
  QTest::keyClicks(box, QString::fromStdString(other));
  EXPECT_EQ(Editor(), "score X 1\n");
  // Appending ".missing" names no existing file, so the editor keeps the other file's text.
  QTest::keyClicks(box, ".missing");
  EXPECT_EQ(Editor(), "score X 1\n");
  box->setText(QString::fromStdString(other));
  editor->moveCursor(QTextCursor::End);
  QTest::keyClicks(editor, "#");
  pages->dxButton1Click();
  // The file's trailing CR LF leaves an empty last line in the editor. "#" is typed onto it, so
  // the file becomes "score X 1\r\n#".
  EXPECT_EQ(ReadFile(other), "score X 1\r\n#");
}

TEST_F(SettingsPagesTest, AMissingPreferencesFileIsNeitherLoadedNorCreated) {
  const std::string missing = dir / "none.cf";
  // Text already in the editor shows what a show of a missing file leaves in place.
  pages->SpamAssassin.JvMemo1->setPlainText("earlier");
  IniRec.UserPrefs = missing;
  pages->ShowSettingsInControls();
  EXPECT_EQ(Editor(), "earlier");
  pages->dxButton7Click();
  pages->dxButton1Click();
  ASSERT_EQ(messages.size(), 1u);
  // Only the line naming the preferences file is checked, not the whole message.
  EXPECT_NE(messages[0].indexOf("- SpamAssassin user preference file"), -1);
  EXPECT_FALSE(testing_support::Exists(missing));
}

TEST_F(SettingsPagesTest, BinaryAndLargePreferencesFilesGoBackByteForByte) {
  std::string binary;
  // Each of the four rounds adds the 254 byte values other than CR and LF, NUL included, then one
  // LF.
  for (int round = 0; round < 4; ++round) {
    for (int c = 0; c < 256; ++c)
      if (c != '\r' && c != '\n') binary += static_cast<char>(c);
    binary += '\n';
  }
  std::string line(99, 'x');
  std::string large;
  while (large.size() < 5 * 1024 * 1024) large += "score RULE_" + line + " 1.0\n";
  struct Row {
    const char* name;
    std::string content;
  } rows[] = {{"binary", binary}, {"5 MB", large}, {"UTF-8", "# Grüße\nscore ÄÖ 1\n"}};
  for (const Row& row : rows) {
    const std::string path = dir / "prefs.bin";
    WriteFile(path, row.content);
    IniRec.UserPrefs = path;
    pages->ShowSettingsInControls();
    pages->dxButton7Click();
    pages->dxButton1Click();
    ASSERT_EQ(LastStatusLine(), "Settings have been saved and applied.") << row.name;
    std::string expected;
    // The only change expected is each LF becoming CR LF. A trailing LF gives an empty last editor
    // line, so the file again ends in CR LF.
    for (char c : row.content) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string written = ReadFile(path);
    // Sizes are compared first, and content only as a boolean, so a failure does not print
    // megabytes of text.
    EXPECT_EQ(written.size(), expected.size()) << row.name;
    EXPECT_TRUE(written == expected) << row.name;
  }
}

TEST_F(SettingsPagesTest, ImportQueuesTheChosenFilesWithTheDialogSetUpFromTheRecord) {
  std::vector<std::string> files = {Message("one.msg"), Message("two.txt"), Message("three.msg")};
  IniRec.MessageExtention = ".msg";
  pages->ShowSettingsInControls();
  // The box is changed after the show. The dialog is still expected to open in the record's
  // directory.
  pages->Settings.JvDirectoryEdit1->SetPath(dir / "elsewhere");  // the record counts, not the box
  QFileDialog* seen = nullptr;
  QString title, folder, suffix;
  QFileDialog::FileMode mode{};
  bool answer = true;
  // Replaces the dialog's run. The dialog is recorded, and the files are returned in order, or an
  // empty list when answer is false (a cancel).
  pages->RunOpenDialog = [&](QFileDialog& dialog) {
    seen = &dialog;
    title = dialog.windowTitle();
    // absolutePath gives no trailing slash, so one is added before comparing with spool.
    folder = dialog.directory().absolutePath() + "/";
    suffix = dialog.defaultSuffix();
    mode = dialog.fileMode();
    QStringList chosen;
    if (answer)
      for (const std::string& f : files) chosen << QString::fromStdString(f);
    return chosen;
  };
  ASSERT_FALSE(MonitorActive());
  QTest::mouseClick(pages->dxButton6, Qt::LeftButton);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(title, "Import messages");
  EXPECT_EQ(folder.toStdString(), spool);
  // The record's ".msg" becomes the default suffix "msg", without the dot.
  EXPECT_EQ(suffix, "msg");
  EXPECT_EQ(mode, QFileDialog::ExistingFiles);
  ASSERT_EQ(MessageQueue.size(), 3u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(MessageQueue[i].path, files[i]);
    EXPECT_EQ(MessageQueue[i].status, "Waiting for processing");
  }
  QCoreApplication::processEvents();
  // The monitor is not running, so handling events does not take the files off the queue.
  EXPECT_EQ(MessageQueue.size(), 3u) << "paused: they stay queued";

  answer = false;  // cancelled
  pages->dxButton6Click();
  EXPECT_EQ(MessageQueue.size(), 3u);
}

TEST_F(SettingsPagesTest, TheLinkOpensSpamAssassinsWebSite) {
  TSeeAlsoLabel* label = pages->SpamAssassin.JvLinkLabel1;
  QTextDocument doc;
  // The label holds HTML; a QTextDocument strips it to the text a user reads.
  doc.setHtml(label->text());
  EXPECT_EQ(doc.toPlainText(), "See also: spamassassin.apache.org for more information.");
  std::vector<QUrl> opened;
  pages->OpenUrl = [&](const QUrl& url) { opened.push_back(url); };
  // Before any click the label's HTML has no "#ff0000".
  EXPECT_EQ(label->text().indexOf("#ff0000"), -1);
  ShowActive(2);
  // Click on the link's text: after "See also: ".
  QFontMetrics metrics(label->font());
  // The x position lies inside "spamassassin", past the "See also: " prefix, so the click hits the
  // link.
  QPoint on_link(metrics.horizontalAdvance("See also: spamass"), label->height() / 2);
  QTest::mouseClick(label, Qt::LeftButton, {}, on_link);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].host(), "spamassassin.apache.org");
  EXPECT_NE(label->text().indexOf("#ff0000"), -1) << "red once clicked";
}

TEST_F(SettingsPagesTest, Screenshots) {
  IniRec.DirToMonitor = "/var/spool/mail/in";
  IniRec.MonitorSubDirs = true;
  IniRec.DoSpamDelPoints = true;
  IniRec.SpamDelPoints = 15;
  IniRec.MoveDir = "/var/spool/spam";
  IniRec.MaxRecentLogItems = 100;
  WriteFile(IniRec.UserPrefs, "# SpamAssassin user preferences\nrequired_score 5\nwhitelist_from *@example.org\n");
  pages->ShowSettingsInControls();
  pages->dxButton7Click();
  const char* names[] = {"settings_status_bar", "settings_page", "settings_spamassassin_page",
                         "settings_recent_log_top"};
  // The page index picks the name from names, matching the order in which SetUp handed the pages
  // out.
  for (int page = 0; page < 4; ++page) {
    window->ShowPage(page);
    window->show();
    QCoreApplication::processEvents();
    // grab renders the window offscreen, and save returns false if the PNG cannot be written.
    ASSERT_TRUE(window->grab().save(QString::fromStdString(ui_test::ScreenshotPath(names[page]))));
  }
}

}  // namespace
