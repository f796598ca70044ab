// The main window offscreen: start-up, page navigation, hiding, the exit sequence,
// the start/stop button and the version label.
#include "ui/main_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QHeaderView>
#include <QHelpEvent>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <filesystem>
#include <numeric>

#include "engine/activity_log.h"
#include "engine/queue.h"
#include "engine/settings.h"
#include "engine/spamassassin_run.h"
#include "host/monitor_host.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/window_fixture.h"
#include "ui/elided_label.h"
#include "ui/list_view.h"
#include "ui/message_box.h"
#include "ui/nav_icon.h"
#include "ui/settings_controls.h"
#include "ui/settings_pages.h"
#include "ui/tray_icon.h"
#include "ui/window_display.h"

using namespace trawlex;
using namespace trawlex::ui;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

// Builds on ui_test::WindowTest, whose window, Create, Click, messages, exits, dir and display the
// tests below use. Each message box the window would show is recorded in messages instead, so a
// test can check its text.
class MainWindowTest : public ui_test::WindowTest {
 protected:
  // Returns every TNavIcon under the window, in whatever order findChildren gives. The tests
  // therefore find an icon by its tooltip, never by its position in the list.
  QList<TNavIcon*> Icons() { return window->findChildren<TNavIcon*>(); }
};

// Create() with no ini text is the first start. The window opens at (0, 0), paused with a red
// indicator, and exactly one message lists the settings still missing. The screenshots pair
// names[page] with Page(0) to Page(3) by position, so that array must follow the enum's order.
TEST_F(MainWindowTest, FirstStartWithoutSettingsShowsThePausedStatusPage) {
  Create();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Trawlex");
  EXPECT_EQ(window->CurrentPage(), TMain::kStatusPage);
  EXPECT_EQ(window->HeaderText(), "Status overview");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(window->CounterText(i), "0") << i;
  EXPECT_EQ(window->SpamMeterValue(), 0);
  EXPECT_EQ(window->IndicatorColor(), clRed);
  EXPECT_EQ(window->MonitorCaption(), "Start monitor");
  EXPECT_EQ(window->StatusLine(), "Idle.");
  EXPECT_EQ(window->pos(), QPoint(0, 0));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].startsWith("Trawlex settings are not correct (or not yet set), please check the settings:"));
  EXPECT_TRUE(messages[0].contains("- Directory to monitor\r\n"));
  // AboutBox hands back ownership, so the dialog is destroyed when this test ends and nothing of
  // it is left under the window.
  std::unique_ptr<QDialog> about = window->AboutBox();
  ASSERT_TRUE(about);
  EXPECT_EQ(about->windowTitle(), "About");
  about->grab().save(QString::fromStdString(ui_test::ScreenshotPath("main_about_box")));
  const char* names[] = {"main_status_page", "main_settings_page", "main_spamassassin_page", "main_recent_page"};
  for (int page = 0; page < 4; ++page) {
    window->SelectPage(TMain::Page(page));
    window->grab().save(QString::fromStdString(ui_test::ScreenshotPath(names[page])));
  }
}

TEST_F(MainWindowTest, TheAboutBoxGivesVersionAndLicenceAndCloses) {
  Create();
  std::unique_ptr<QDialog> about = window->AboutBox();
  // A close button but no minimise or maximise button: the box is a plain dialog.
  const Qt::WindowFlags flags = about->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  QStringList texts;
  // The version text may sit in any of the box's labels, so all their texts are collected and
  // joined into the failure message.
  for (QLabel* label : about->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Version 3.0.4 (Build 21)")) << texts.join("|").toStdString();
  auto* licence = about->findChild<QPlainTextEdit*>();
  ASSERT_TRUE(licence);
  EXPECT_TRUE(licence->toPlainText().startsWith("Permission is hereby granted, free of charge"));
  EXPECT_TRUE(licence->isReadOnly());
  // The same label list is searched for the 300 x 200 picture, found by its size alone.
  auto pictures = about->findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(), [](QLabel* l) { return l->size() == QSize(300, 200); }));
  // Centred on the screen.
  const QRect screen = window->screen()->availableGeometry();
  // Centring can be off by a pixel in each direction from rounding, hence a Manhattan distance of
  // at most 2.
  EXPECT_LE((about->geometry().center() - screen.center()).manhattanLength(), 2);
  // Its one button closes it; it has no picture on it.
  about->show();
  auto* box = about->findChild<QDialogButtonBox*>();
  ASSERT_TRUE(box);
  ASSERT_EQ(box->buttons().size(), 1);
  EXPECT_TRUE(box->buttons().front()->icon().isNull());
  Click(box->buttons().front());
  EXPECT_FALSE(about->isVisible());
}

// This test needs no main window, only the Qt application that QMessageBox requires.
// MakeMessageBox returns an owning pointer, and the box is never shown.
TEST(MessageBox, HasTheStandardIconAndAPlainOkButton) {
  ui_test::EnsureQtApp();
  std::unique_ptr<QMessageBox> box = MakeMessageBox(nullptr, "Keep maximimum: Value must be between 1 and 1000");
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  ASSERT_EQ(box->buttons().size(), 1);
  EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
  EXPECT_TRUE(box->buttons().front()->icon().isNull());
  EXPECT_EQ(box->text(), "Keep maximimum: Value must be between 1 and 1000");
}

// Debug=1 in the settings section changes only the caption. The tray menu still has five actions,
// with Show as the default, so it runs on a double click.
TEST_F(MainWindowTest, CaptionsFollowTheDebugSwitch) {
  Create("[settings]\nDebug=1\n");
  EXPECT_EQ(window->windowTitle(), "Trawlex (Debug mode)");
  QList<QAction*> items = window->PopupMenu1()->actions();
  ASSERT_EQ(items.size(), 5);
  EXPECT_EQ(items.last()->text(), "Exit");
  EXPECT_EQ(window->PopupMenu1()->defaultAction(), items.first());
  EXPECT_EQ(items.first()->text(), "&Show");
}

// The cases are ordered so that each click moves away from the page before it. The first case
// leaves the start page, and the last returns to the status page.
TEST_F(MainWindowTest, IconsSelectPagesAndClosingOnlyHides) {
  Create();
  QList<TNavIcon*> icons = Icons();
  ASSERT_EQ(icons.size(), 4);
  struct Case {
    const char* hint;
    int page;
    const char* header;
  } cases[] = {
      {"Recent activity log", TMain::kRecentPage, "Recent activity log"},
      {"Program settings", TMain::kSettingsPage, "Trawlex settings"},
      {"Spam Assassin settings", TMain::kSpamAssassinPage, "SpamAssassin settings"},
      {"Status overview", TMain::kStatusPage, "Status overview"},
  };
  for (const Case& c : cases) {
    auto it = std::find_if(icons.begin(), icons.end(), [&](TNavIcon* i) { return i->toolTip() == c.hint; });
    ASSERT_NE(it, icons.end()) << c.hint;
    Click(*it);
    EXPECT_EQ(window->CurrentPage(), c.page) << c.hint;
    EXPECT_EQ(window->HeaderText(), c.header) << c.hint;
  }

  // An edit typed on the settings page but not applied is lost when the window is hidden. It is
  // not kept for the next show.
  window->SelectPage(TMain::kSettingsPage);
  window->SettingsPages()->Settings.JvDirectoryEdit1->SetPath("/typed/but/not/applied");
  // close() only hides the window: the application does not end and no exit is counted.
  window->close();
  EXPECT_FALSE(window->isVisible());  // hidden, not ended
  window->Show1Click();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->CurrentPage(), TMain::kStatusPage);  // every show returns to the status page
  EXPECT_EQ(window->HeaderText(), "Status overview");
  EXPECT_EQ(window->SettingsPages()->Settings.JvDirectoryEdit1->Path(), "");  // the edit is gone

  // Settings1Click restores a maximised window before it switches to the settings page.
  window->showMaximized();
  window->Settings1Click();
  EXPECT_FALSE(window->isMaximized());
  EXPECT_EQ(window->CurrentPage(), TMain::kSettingsPage);
  EXPECT_EQ(window->HeaderText(), "Trawlex settings");
  window->Hide1Click();
  EXPECT_FALSE(window->isVisible());
}

// Keys as the window gets them from the desktop (through its native window, so that
// shortcuts and Alt keys work as for a user).
void Key(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // The window must already have its native window. windowHandle() is null until the widget is
  // created, and every caller sends keys only after Create.
  QTest::keyClick(window->windowHandle(), key, modifiers);
}

// A spin box holding a value outside its range keeps the user on its page. The page cannot be left
// by click, by shortcut or by the program, until the value is corrected.
TEST_F(MainWindowTest, ABoxOutOfItsBoundsHoldsItsPageAndApplyTakesTheUserToIt) {
  Create(ValidIni());
  // The window must be active for keyboard focus and the Ctrl shortcuts to reach it. The test
  // stops here if activation does not happen.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  TSpinEdit* keep = window->SettingsPages()->RecentLog.JvSpinEdit3;
  const std::vector<QString> refusal = {"Keep maximimum: Value must be between 1 and 1000"};
  ASSERT_TRUE(window->ChangePage(TMain::kRecentPage));
  // Select-all then typing replaces the box's whole text with 7000, outside the range 1 to 1000
  // that the refusal states.
  keep->setFocus(Qt::MouseFocusReason);
  keep->selectAll();
  QTest::keyClicks(keep, "7000");

  // However often and however the page is changed, the box keeps it.
  const QList<TNavIcon*> icons = Icons();
  auto settings_icon = std::find_if(icons.begin(), icons.end(), [](TNavIcon* i) { return i->toolTip() == "Program settings"; });
  ASSERT_NE(settings_icon, icons.end());
  // Attempts 1 and 2 click the settings icon; attempt 3 presses Ctrl+3, the same shortcut that
  // later succeeds. messages is cleared each time, so each attempt must give exactly one refusal.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    messages.clear();
    if (attempt == 3)
      Key(window.get(), Qt::Key_3, Qt::ControlModifier);
    else
      Click(*settings_icon);
    // This lets queued events run, such as the focus going back to the box, before the page and
    // focus are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->CurrentPage(), TMain::kRecentPage) << attempt;
    EXPECT_EQ(messages, refusal) << attempt;
    EXPECT_TRUE(keep->hasFocus()) << attempt;
  }
  // The menu's Settings item is refused the same way. Only the page is checked here.
  window->Settings1Click();
  EXPECT_EQ(window->CurrentPage(), TMain::kRecentPage);

  // A page change that the program makes while the box has the focus takes the
  // focus away: that is refused too, and the user is taken back to the box.
  messages.clear();
  window->SelectPage(TMain::kSettingsPage);
  QCoreApplication::processEvents();
  EXPECT_EQ(messages, refusal);
  EXPECT_EQ(window->CurrentPage(), TMain::kRecentPage);
  EXPECT_TRUE(keep->hasFocus());
  // The bad value is left selected, so the next typing replaces it. That is why typing "50" below
  // gives 50, not 700050.
  EXPECT_EQ(keep->TextBox()->selectedText(), "7000");

  // Corrected, it lets the user go, and Apply applies.
  QTest::keyClicks(keep, "50");
  messages.clear();
  Key(window.get(), Qt::Key_3, Qt::ControlModifier);
  EXPECT_EQ(window->CurrentPage(), TMain::kSettingsPage);
  // dxButton1 is the settings bar's Apply. It writes MaxRecentLogItems=50 to the ini file without
  // any message.
  Click(window->SettingsPages()->Settings.dxButton1);
  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
  EXPECT_NE(ReadFile(IniFilePath()).find("MaxRecentLogItems=50"), std::string::npos);
  // Told on the page where Apply was pressed, beside its header; gone with the page.
  EXPECT_EQ(window->AppliedNote()->FullText(), "Settings have been saved and applied.");
  EXPECT_TRUE(window->AppliedNote()->isVisible());
  // Leaving the page with Ctrl+1 clears the applied note's text.
  Key(window.get(), Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(window->AppliedNote()->FullText(), "");
}

// Ctrl+1 to Ctrl+4 jump straight to a page. Ctrl+Tab or Ctrl+PageDown goes to the next page, and
// Ctrl+Shift+Backtab or Ctrl+PageUp goes back, wrapping at both ends. Tracing the steps gives the
// cycle status, recent, settings, spamassassin: Backtab from status lands on spamassassin, and Tab
// from there returns to status.
TEST_F(MainWindowTest, TheKeyboardReachesEveryPageAndButton) {
  Create();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int page;
  } steps[] = {
      {Qt::Key_2, Qt::ControlModifier, TMain::kRecentPage},
      {Qt::Key_3, Qt::ControlModifier, TMain::kSettingsPage},
      {Qt::Key_4, Qt::ControlModifier, TMain::kSpamAssassinPage},
      {Qt::Key_1, Qt::ControlModifier, TMain::kStatusPage},
      {Qt::Key_Tab, Qt::ControlModifier, TMain::kRecentPage},
      {Qt::Key_PageDown, Qt::ControlModifier, TMain::kSettingsPage},
      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, TMain::kRecentPage},
      {Qt::Key_PageUp, Qt::ControlModifier, TMain::kStatusPage},
      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, TMain::kSpamAssassinPage},
      {Qt::Key_Tab, Qt::ControlModifier, TMain::kStatusPage},
  };
  for (const Step& step : steps) {
    Key(window.get(), step.key, step.modifiers);
    // Only the failure message uses the readable key sequence, such as Ctrl+Tab.
    EXPECT_EQ(window->CurrentPage(), step.page) << QKeySequence(step.key | step.modifiers).toString().toStdString();
  }

  // Tab visits every button of the page: the icons, the start/stop, the browse
  // buttons and the bar's buttons.
  for (int page : {TMain::kSettingsPage, TMain::kSpamAssassinPage}) {
    window->SelectPage(TMain::Page(page));
    QSet<QWidget*> buttons;
    // Radio buttons and check boxes are left out of the set, and so are buttons hidden on this
    // page. What remains must each be reached by Tab.
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
      if (b->isVisibleTo(window.get()) && !qobject_cast<QRadioButton*>(b) && !qobject_cast<QCheckBox*>(b)) buttons << b;
    // At least 4 icons, 1 start/stop, 3 browse buttons and the bar's buttons. That gives 9 buttons
    // on the settings page and 10 on the SpamAssassin page.
    ASSERT_GE(buttons.size(), page == TMain::kSettingsPage ? 4 + 1 + 3 + 1 : 4 + 1 + 3 + 2);
    // Each Tab removes whichever widget took the focus. The cap of 80 presses ends the loop if the
    // tab chain never reaches some button.
    for (int i = 0; i < 80 && !buttons.isEmpty(); ++i) {
      Key(window.get(), Qt::Key_Tab);
      buttons.remove(QApplication::focusWidget());
    }
    // The message, which names one button never focused, is streamed only on failure, when the set
    // is not empty.
    EXPECT_TRUE(buttons.isEmpty()) << page << ": " << (*buttons.begin())->metaObject()->className();
  }

  // Enter and Space press the focused icon or button; Alt with a marked letter too.
  auto icon = [&](const char* hint) {
    for (TNavIcon* i : Icons())
      if (i->toolTip() == hint) return i;
    return static_cast<TNavIcon*>(nullptr);
  };
  icon("Recent activity log")->setFocus(Qt::TabFocusReason);
  Key(window.get(), Qt::Key_Return);
  // The press is polled for rather than checked at once, since the page change may come after
  // keyClick returns.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->CurrentPage() == TMain::kRecentPage; }));
  icon("Status overview")->setFocus(Qt::TabFocusReason);
  Key(window.get(), Qt::Key_Space);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->CurrentPage() == TMain::kStatusPage; }));
  int imports = 0;
  // The stub counts each import and chooses no files. No real file dialog opens and nothing is
  // queued.
  window->SettingsPages()->RunOpenDialog = [&](QFileDialog&) { ++imports; return QStringList(); };
  window->SettingsPages()->dxButton6->setFocus(Qt::TabFocusReason);
  // dxButton6 is the Import button. Key_Enter, the keypad key, must press it just as Return
  // pressed the icon.
  Key(window.get(), Qt::Key_Enter);
  EXPECT_TRUE(QTest::qWaitFor([&] { return imports == 1; }));
  Key(window.get(), Qt::Key_I, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return imports == 2; }));
  LogActivity({"d", "/spool/a.msg", "1", "Non spam message.", "f", "t", "s", false});
  window->SelectPage(TMain::kRecentPage);
  // Alt+C is the Clear screen button of the recent page. After it, one row is left: the blank row
  // the list always keeps.
  Key(window.get(), Qt::Key_C, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->Activity()->rowCount() == 1; }));
}

// A flood's message: a long spool path that differs only in its file name.
const std::string kLongPath = "/srv/mail/spool/of-a-busy-server/incoming/2026-12-12/queue-7/msg-00042.msg";

// The style option of a list's cell, as the view paints it.
QStyleOptionViewItem CellOption(QTableView* view, const QModelIndex& index) {
  // The option is built as the view paints a cell: the viewport's palette and state, the cell's
  // visual rect and the view's font. ShownText and CutText then cut against the very width the
  // view draws in.
  QStyleOptionViewItem option;
  option.initFrom(view->viewport());
  option.widget = view;
  option.rect = view->visualRect(index);
  option.font = view->font();
  option.fontMetrics = QFontMetrics(view->font());
  return option;
}

// Rows come out newest first. The third entry logged is row 0 and the first is row 2, as the
// cases' expected texts show.
TEST_F(MainWindowTest, LongCellsAreCutWhereTheyLoseLeastWithTheFullTextAsTooltip) {
  Create();
  const std::string subject = "A subject that is far too long for the column it has";
  LogActivity({"12/12/26", "/s/a.msg", "0.1", "Non spam message.", "a@b", "c@d", "Hi", false});
  LogActivity({"12/12/2026 09:07:22 PM", kLongPath, "5.2", "Spam message marked.", "someone@example.com", "to@x",
               subject, true});
  LogActivity({"12/12/26 21:07:22", "/s/b.msg", "0.1", "Non spam message.", "a@b", "c@d", "Hi", false});
  window->SelectPage(TMain::kRecentPage);
  QTableView* view = window->ActivityView();
  auto* cells = qobject_cast<TCellDelegate*>(view->itemDelegate());
  ASSERT_TRUE(cells);
  struct Case {
    int row, column;
    bool cut;
    const char* starts;
    const char* ends;
  } cases[] = {
      {1, 1, true, "/srv/", "\u2026/msg-00042.msg"},  // a path: cut in its folder, the file name shows
      {1, 0, true, "\u2026", "09:07:22 PM"},     // a long date: cut on its left, the time shows
      {1, 6, true, "A subject", "\u2026"},        // other texts: cut on their right
      {0, 0, false, "12/12/26 21:07:22", ""},      // the program's own date fits
      {2, 1, false, "/s/a.msg", ""},
  };
  for (const Case& c : cases) {
    const QModelIndex index = view->model()->index(c.row, c.column);
    const QString full = index.data().toString();
    const QString shown = cells->ShownText(CellOption(view, index), index);
    // CutText is non-empty exactly when the cell does not fit. The ellipsis check below must agree
    // with it.
    EXPECT_EQ(!cells->CutText(CellOption(view, index), index).isEmpty(), c.cut) << full.toStdString();
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.starts))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8(c.ends))) << shown.toStdString();
    EXPECT_EQ(shown.contains(QChar(0x2026)), c.cut) << shown.toStdString();
    // The tooltip: the full text of a cut cell, none on one that fits.
    const QPoint at = view->visualRect(index).center();
    QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &help);
    if (c.cut)
      EXPECT_TRUE(QToolTip::isVisible() && QToolTip::text() == full) << full.toStdString();
    else
      EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); })) << full.toStdString();
  }

  // The queue list cuts its paths in the middle too.
  const std::string folder = dir / "a-spool-folder-with-a-rather-long-name/and-a-level-below-it/and-one-more-level/";
  // The nested folders make the queued path long enough to be cut in the queue's narrow first
  // column.
  std::filesystem::create_directories(folder);
  WriteFile(folder + "queued-message-00042.msg", "x");
  EnqueueMessage(folder + "queued-message-00042.msg");
  QTableView* queue = window->QueueView();
  const QModelIndex head = queue->model()->index(0, 0);
  const QString shown = qobject_cast<TCellDelegate*>(queue->itemDelegate())->ShownText(CellOption(queue, head), head);
  EXPECT_TRUE(shown.contains(QChar(0x2026)) && shown.endsWith("/queued-message-00042.msg")) << shown.toStdString();
}

// In a monospaced font, room counts characters. The name "00042.msg" is 9 characters. It stays
// whole down to a room of 11, where "…/00042.msg" fills all 11, and is cut on its left at a room
// of 8.
TEST(ElidePath, KeepsTheFileNameWholeWhileItCan) {
  ui_test::EnsureQtApp();
  QFont mono("Liberation Mono");  // every character, "…" too, equally wide
  mono.setPixelSize(10);
  const QFontMetrics metrics(mono);
  const int ch = metrics.horizontalAdvance('x');
  // The ellipsis must be as wide as a letter, or room * ch would not measure in characters.
  ASSERT_EQ(metrics.horizontalAdvance(QChar(0x2026)), ch);
  struct Case {
    const char* path;
    int room;  // in characters
    const char* shown;
  } cases[] = {
      {"/srv/mail/spool/00042.msg", 25, "/srv/mail/spool/00042.msg"},
      {"/srv/mail/spool/00042.msg", 18, "/srv/m\u2026/00042.msg"},
      {"/srv/mail/spool/00042.msg", 11, "\u2026/00042.msg"},
      {"/srv/mail/spool/00042.msg", 8, "\u202642.msg"},
      {"a-bare-file-name.msg", 10, "\u2026name.msg"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ElidePath(c.path, metrics, c.room * ch).toStdString(), c.shown) << c.path << " in " << c.room;
}

TEST_F(MainWindowTest, ColumnsShareExtraRoomAndTheWidthsTheUserDragsAreKept) {
  Create();
  window->SelectPage(TMain::kRecentPage);
  QTableView* view = window->ActivityView();
  QHeaderView* header = view->horizontalHeader();
  auto sections = [&] {
    std::vector<int> sizes;
    for (int c = 0; c < header->count(); ++c) sizes.push_back(header->sectionSize(c));
    return sizes;
  };
  auto sum = [](const std::vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0); };
  // The default widths add up to 595 pixels. The shown sections are stretched or squeezed to
  // exactly the viewport width.
  const std::vector<int> defaults = {110, 117, 49, 103, 65, 72, 79};
  EXPECT_EQ(window->ActivityColumns()->Widths(), defaults);
  std::vector<int> shown = sections();
  EXPECT_EQ(sum(shown), view->viewport()->width());
  // Narrower than the widths: Subject gives way, down to its minimum; then the list
  // scrolls.
  window->ActivityColumns()->SetWidths({110, 117, 49, 103, 65, 72, 200});
  EXPECT_EQ(sum(sections()), view->viewport()->width());
  // With Date at 400, Subject shrinks only to kMinimumWidth. Date keeps its 400, and the list then
  // scrolls.
  window->ActivityColumns()->SetWidths({400, 117, 49, 103, 65, 72, 79});
  EXPECT_EQ(header->sectionSize(6), TColumnFitter::kMinimumWidth);
  EXPECT_EQ(header->sectionSize(0), 400);
  window->ActivityColumns()->SetWidths(defaults);

  // Much wider: Date and Points keep their widths, the others share the room.
  window->resize(1600, 900);
  QCoreApplication::processEvents();
  shown = sections();
  EXPECT_EQ(sum(shown), view->viewport()->width());
  EXPECT_EQ(shown[0], 110);
  EXPECT_EQ(shown[2], 49);
  for (int c : {1, 3, 4, 5, 6}) EXPECT_GT(shown[c], defaults[c] * 3 / 2) << c;
  // Stretching changes only what is shown. The stored widths stay the defaults.
  EXPECT_EQ(window->ActivityColumns()->Widths(), defaults);

  // The user drags Message wider: it follows the mouse, and at the normal size it
  // keeps the width dragged less its share of the room.
  header->resizeSection(1, shown[1] + 100);
  EXPECT_EQ(header->sectionSize(1), shown[1] + 100);
  EXPECT_EQ(sum(sections()), view->viewport()->width());
  EXPECT_EQ(window->ActivityColumns()->Widths()[1], 217);
  window->resize(780, 580);
  QCoreApplication::processEvents();
  EXPECT_EQ(header->sectionSize(1), 217);
  // A drag at the normal size stores the dragged width directly, here 90 for From.
  header->resizeSection(4, 90);  // From, at the normal size
  const std::vector<int> chosen = {110, 217, 49, 103, 90, 72, 79};
  EXPECT_EQ(window->ActivityColumns()->Widths(), chosen);
  window->QueueColumns()->SetWidths({400, 160});

  // Kept across a restart, in the form section.
  window->Stopservice1Click();
  const std::string ini = ReadFile(IniFilePath());
  EXPECT_NE(ini.find("ActivityColumnWidths=110,217,49,103,90,72,79"), std::string::npos) << ini;
  EXPECT_NE(ini.find("QueueColumnWidths=400,160"), std::string::npos) << ini;
  window.reset();
  Create();
  EXPECT_EQ(window->ActivityColumns()->Widths(), chosen);
  EXPECT_EQ(window->QueueColumns()->Widths(), (std::vector<int>{400, 160}));

  // Widths that do not fit the list's columns give the defaults.
  for (const char* stored : {"1,2,3,4,5,6,7", "110,117", "110,x,49,103,65,72,79", "", "110,117,49,103,65,72,79,5"}) {
    window->ActivityColumns()->SetText(stored);
    EXPECT_EQ(window->ActivityColumns()->Widths(), defaults) << stored;
  }
}

TEST_F(MainWindowTest, ALongStatusLineOrLastResultIsCutWithItsFullTextAsTooltip) {
  Create();
  const QString processing = QString::fromStdString("Processing " + kLongPath);
  window->SetStatusLine(processing);
  TElidedLabel* line = window->StatusLineLabel();
  EXPECT_EQ(window->StatusLine(), processing);
  // The status line is cut in its middle. Its start and the message's file name both stay visible,
  // and the full text goes into the tooltip.
  EXPECT_TRUE(line->IsCut());
  EXPECT_TRUE(line->text().startsWith("Processing /srv/") && line->text().endsWith("msg-00042.msg"))
      << line->text().toStdString();
  EXPECT_EQ(line->toolTip(), processing);
  // The cut text must fit within the label's own width.
  EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
  // The label must also end left of the Import button, so it never runs under it.
  EXPECT_LT(line->geometry().right(), window->SettingsPages()->dxButton6->geometry().left()) << "under the Import button";

  // The failure text is repeated so it cannot fit. It is cut on its right, and the ellipsis ends
  // the label.
  const QString failure = "Scan failed: SpamAssassin gave no verdict (exit code 0); message left unchanged. "
                          "Scan failed: SpamAssassin gave no verdict (exit code 0); message left unchanged.";
  window->SetLastResult(failure);
  TElidedLabel* last = window->LastResultLabel();
  EXPECT_EQ(window->LastResult(), failure);
  EXPECT_TRUE(last->text().startsWith("Scan failed:") && last->text().endsWith(QChar(0x2026))) << last->text().toStdString();
  EXPECT_EQ(last->toolTip(), failure);

  // Short texts show whole, without a tooltip.
  window->SetStatusLine("Idle.");
  window->SetLastResult("Spam message marked.");
  EXPECT_EQ(line->text(), "Idle.");
  EXPECT_TRUE(line->toolTip().isEmpty());
  EXPECT_EQ(last->text(), "Spam message marked.");
  EXPECT_TRUE(last->toolTip().isEmpty());
}

TEST_F(MainWindowTest, ExitStoresOnlyTheWindowPosition) {
  // FormLeft becomes x and FormTop becomes y, so the window starts at (40, 30).
  Create("[settings]\nDirToMonitor=" + dir.path() + "\n[form]\nFormTop=30\nFormLeft=40\n");
  EXPECT_EQ(window->pos(), QPoint(40, 30));
  window->move(123, 45);
  // A change to IniRec that was never applied stays out of the file. Exit writes only the form
  // position.
  IniRec.MaxMessageSize = 7;  // an unapplied change is not saved
  window->Stopservice1Click();
  EXPECT_EQ(exits, 1);
  std::string ini = ReadFile(IniFilePath());
  EXPECT_NE(ini.find("FormTop=45"), std::string::npos) << ini;
  EXPECT_NE(ini.find("FormLeft=123"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("MaxMessageSize"), std::string::npos) << ini;
  EXPECT_FALSE(MonitorActive());
}

TEST_F(MainWindowTest, ExitDuringAMessageWaitsForItsEnd) {
  Create();
  // CycleBusy stands for a scan in progress. While it is set, the exit must wait.
  CycleBusy = true;  // Exit chosen from the tray while a scan serves events
  window->Stopservice1Click();
  // No exit has come after 150 ms. Once the scan ends, exit must follow within 2 seconds.
  QTest::qWait(150);
  EXPECT_EQ(exits, 0);
  CycleBusy = false;
  EXPECT_TRUE(QTest::qWaitFor([&] { return exits == 1; }, 2000));
}

TEST_F(MainWindowTest, StartStopButtonTogglesTheMonitor) {
  // An empty user_prefs.txt, /bin/cat as the program and / as the config folder make the settings
  // complete. Create then starts the monitor at once.
  WriteFile(dir / "user_prefs.txt", "");
  Create("[settings]\nDirToMonitor=" + dir.path() + "\n[spamassassin]\nExePath=/bin/cat\nConfigDir=/\n");
  ASSERT_TRUE(MonitorActive()) << (messages.empty() ? "" : messages[0].toStdString());
  EXPECT_EQ(window->IndicatorColor(), clLime);
  EXPECT_EQ(window->MonitorCaption(), "Stop monitor");
  EXPECT_EQ(window->StatusLine().toStdString(), "File monitor is active on: " + dir.path());
  // dxButton8 toggles the monitor. Pausing turns the indicator red, puts back the Start caption
  // and shows the paused status line.
  window->dxButton8Click();
  EXPECT_FALSE(MonitorActive());
  EXPECT_EQ(window->IndicatorColor(), clRed);
  EXPECT_EQ(window->MonitorCaption(), "Start monitor");
  EXPECT_EQ(window->StatusLine(), "File monitor is paused.");
}

TEST_F(MainWindowTest, TheTrayTellsTheStateTheFolderAndTheCounters) {
  Create(ValidIni());
  QSystemTrayIcon* icon = window->KelTray1()->Icon();
  auto picture = [&] { return icon->icon().pixmap(32).toImage(); };
  const std::string folder = dir.path();
  EXPECT_EQ(icon->toolTip().toStdString(), "Trawlex: monitoring " + folder + ", 0 spam of 0");
  const QImage watching = picture();
  // SetStatistics takes six numbers. The tooltip shows the third as spam and the first as the
  // total. 34000 is shown with a comma as 34,000.
  window->SetStatistics({340, 1, 12, 327, 0, 4});
  EXPECT_EQ(icon->toolTip().toStdString(), "Trawlex: monitoring " + folder + ", 12 spam of 340");
  window->SetStatistics({34000, 1, 1200, 32799, 0, 4});
  EXPECT_EQ(icon->toolTip().toStdString(), "Trawlex: monitoring " + folder + ", 1,200 spam of 34,000");
  display.ShowIndicator(Indicator::Yellow);  // processing
  const QImage processing = picture();
  window->dxButton8Click();  // paused
  EXPECT_EQ(icon->toolTip().toStdString(), "Trawlex: paused, 1,200 spam of 34,000");
  const QImage paused = picture();
  // A failed last scan adds a note to the tooltip and changes the picture. A later good result
  // removes both, leaving exactly the paused picture again.
  display.ShowLastResult("Scan failed: SpamAssassin gave no verdict (exit code 0); message left unchanged.");
  EXPECT_EQ(icon->toolTip().toStdString(), "Trawlex: paused, 1,200 spam of 34,000; the last scan failed");
  const QImage failed = picture();
  // Each state has its own picture: the lamp in the indicator's colour.
  const std::vector<QImage> states = {watching, processing, paused, failed};
  for (std::size_t a = 0; a < states.size(); ++a)
    for (std::size_t b = a + 1; b < states.size(); ++b) EXPECT_NE(states[a], states[b]) << a << " " << b;
  // The lamp sits 7 pixels in from the top right corner of the 32-pixel picture. It is red when
  // paused and green while watching.
  EXPECT_EQ(paused.pixelColor(32 - 7, 7), QColor(255, 0, 0));
  EXPECT_EQ(watching.pixelColor(32 - 7, 7), QColor(0, 255, 0));
  display.ShowLastResult("Non spam message.");
  EXPECT_EQ(icon->toolTip().toStdString(), "Trawlex: paused, 1,200 spam of 34,000");
  EXPECT_EQ(picture(), paused);
}

TEST_F(MainWindowTest, ClearScreenEmptiesTheActivityListOnly) {
  Create();
  for (int i = 0; i < 5; ++i) LogActivity({"d", "/spool/" + std::to_string(i) + ".msg", "1", "Non spam message.", "f", "t", "s", i % 2 == 0});
  // Counter 0 takes the first number, 5, and the spam meter takes the sixth, 60. Clearing the list
  // must leave both as they are.
  window->SetStatistics({5, 0, 3, 2, 0, 60});
  QAbstractItemModel* list = window->ActivityView()->model();
  ASSERT_EQ(list->rowCount(), 6);  // five entries and the blank row
  window->SelectPage(TMain::kRecentPage);
  auto buttons = window->findChildren<QPushButton*>();
  // The button is found by its text, with & marking its Alt letter C.
  auto clear = std::find_if(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->text() == "&Clear screen"; });
  ASSERT_NE(clear, buttons.end());
  Click(*clear);
  EXPECT_EQ(list->rowCount(), 1);
  EXPECT_EQ(list->headerData(0, Qt::Horizontal).toString(), "Date");
  EXPECT_EQ(window->CounterText(0), "5");
  EXPECT_EQ(window->SpamMeterValue(), 60);
}

TEST_F(MainWindowTest, SpamAndNonSpamArrivingAreShownLive) {
  // The real SpamAssassin on its sample messages, in the real watched folder.
  const std::string examples = "/usr/share/doc/spamassassin/examples/";
  std::string spool = dir / "spool/";
  mkdir(spool.c_str(), 0755);
  WriteFile(dir / "user_prefs.txt", "");
  // With SpamAction=3, a spam row reads "Spam message ignored." in column 3. The test tells spam
  // rows apart by that text.
  Create("[settings]\nDirToMonitor=" + spool + "\nSpamAction=3\n");
  ASSERT_TRUE(MonitorActive());
  WriteFile(spool + "spam.msg", ReadFile(examples + "sample-spam.txt"));
  WriteFile(spool + "ham.msg", ReadFile(examples + "sample-nonspam.txt"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->CounterText(0) == "2"; }, 180000));
  EXPECT_EQ(window->CounterText(2), "1");
  EXPECT_EQ(window->CounterText(3), "1");
  // With one spam among 2 messages, the meter shows 50. Counter 2 is spam and counter 3 is
  // non-spam.
  EXPECT_EQ(window->SpamMeterValue(), 50);
  EXPECT_FALSE(window->LastResult().isEmpty());
  EXPECT_EQ(window->IndicatorColor(), clLime);
  QAbstractItemModel* list = window->ActivityView()->model();
  ASSERT_EQ(list->rowCount(), 3);
  for (int row = 0; row < 2; ++row) {
    bool spam = list->index(row, 3).data().toString() == "Spam message ignored.";
    for (int col = 0; col < 7; ++col) {
      QVariant colour = list->index(row, col).data(Qt::ForegroundRole);
      // A spam row is red in its first four columns only. Non-spam rows carry no foreground colour
      // at all.
      EXPECT_EQ(colour.isValid() && colour.value<QColor>() == QColor(255, 0, 0), spam && col < 4) << row << "," << col;
    }
  }
  window->grab().save(QString::fromStdString(ui_test::ScreenshotPath("main_status_live")));
  window->SelectPage(TMain::kRecentPage);
  window->grab().save(QString::fromStdString(ui_test::ScreenshotPath("main_recent_live")));
}

TEST_F(MainWindowTest, ImportedFilesWaitInTheQueueListWhilePaused) {
  // Create() with no settings leaves the monitor paused, so imported files stay queued and are not
  // scanned.
  Create();
  std::vector<std::string> files;
  for (const char* name : {"a.msg", "b.txt", "c.eml"}) {
    files.push_back(dir / name);
    WriteFile(files.back(), "Subject: imported\n\nbody\n");
  }
  window->SettingsPages()->RunOpenDialog = [&](QFileDialog&) {
    QStringList chosen;
    for (const std::string& f : files) chosen << QString::fromStdString(f);
    return chosen;
  };
  Click(window->SettingsPages()->dxButton6);
  QAbstractItemModel* queue = window->QueueView()->model();
  // Each of the three chosen files becomes a queue row, in the order chosen, followed by the blank
  // row.
  ASSERT_EQ(queue->rowCount(), 4);  // three entries and the blank row
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(queue->index(row, 0).data().toString().toStdString(), files[std::size_t(row)]);
    EXPECT_EQ(queue->index(row, 1).data().toString(), "Waiting for processing");
  }
  window->grab().save(QString::fromStdString(ui_test::ScreenshotPath("main_status_imported")));
}

// The test's own executable carries a version block and gives its version text. A file without
// one, or a missing file, gives all zeros.
TEST(FileVersionText, ReadsTheVersionBlockOrGivesZeros) {
  EXPECT_EQ(FileVersionText(platform::ExecutablePath()), "3.0.4 (Build 21)");
  EXPECT_EQ(FileVersionText("/bin/sh"), "0.0.0 (Build 0)");
  EXPECT_EQ(FileVersionText("/no/such/file"), "0.0.0 (Build 0)");
}

}  // namespace
