#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/activity_log.h"
#include "engine/queue.h"
#include "engine/settings.h"
#include "platform/paths.h"
#include "platform/version_resource.h"
#include "ui/anchor.h"
#include "ui/gauge.h"
#include "ui/gpanel.h"
#include "ui/about_box.h"
#include "ui/activity_model.h"
#include "ui/elided_label.h"
#include "ui/led.h"
#include "ui/list_view.h"
#include "ui/nav_icon.h"
#include "ui/pictures.h"
#include "ui/queue_model.h"
#include "ui/settings_controls.h"
#include "ui/settings_pages.h"
#include "ui/tray_icon.h"
#include "ui/window_place.h"
#include "host/only_one.h"

namespace trawlex::ui {
namespace {

constexpr QSize kDesignSize(780, 580);
constexpr TColor kLightBlue = 16112837;  // RGB (197, 220, 245)

// An aligned panel of the window: bevels off, no caption, a face and gradient colours.
TGPanel* Panel(QWidget* parent, TColor color, TColor c1, TColor c2, TColor c3, bool horizontal = true) {
  auto* p = new TGPanel(parent);
  p->SetBevelOuter(bvNone);
  p->SetColor(color);
  p->SetColor_1(c1);
  p->SetColor_2(c2);
  p->SetColor_3(c3);
  p->SetHorizontal(horizontal);
  return p;
}

QLabel* Label(QWidget* parent, const QString& text, const QPoint& at, bool bold = false) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setBold(bold);
  l->setFont(f);
  l->move(at);
  l->adjustSize();
  return l;
}

QPushButton* Button(QWidget* parent, const QString& caption, const QString& hint = QString()) {
  auto* b = new QPushButton(caption, parent);
  b->setToolTip(hint);
  b->resize(97, 25);
  b->setAutoDefault(true);  // Enter presses it when it has the focus, as Space does
  return b;
}

const char* const kCounterCaptions[] = {"Processed messages:", "Skipped messages:", "Spam messages:",
                                        "Non spam messages:", "Ignored messages:"};

// The pages in the order of their icons, left to right.
constexpr TMain::Page kIconOrder[] = {TMain::kStatusPage, TMain::kRecentPage, TMain::kSettingsPage,
                                      TMain::kSpamAssassinPage};

// The parts of a page: a top panel with a border, the middle between two 4-pixel
// white spacers, and a 40-pixel bottom bar whose buttons sit 8 from its top. Where
// the window is smaller than the page (a small screen, a desktop scaled up) the top
// panel and the middle scroll; the bottom bar with its buttons stays in view.
struct PageParts {
  TGPanel* top;
  TGPanel* middle;
  TGPanel* bottom;
};

constexpr int kPageWidth = 594;  // the width the pages' panels were laid out for

// minimum_width: the least width at which the page's controls are whole; the lists'
// pages need less than the settings pages.
PageParts BuildPageFrame(QWidget* page, int top_height, int middle_minimum, int minimum_width = kPageWidth) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* scroll = new QScrollArea(page);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* content = new QWidget;
  content->setMinimumSize(minimum_width, top_height + 8 + middle_minimum);
  auto* inner = new QVBoxLayout(content);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(0);
  auto spacer = [&] {
    TGPanel* s = Panel(content, clWhite, clWhite, clWhite, clWhite);
    s->setFixedHeight(4);
    inner->addWidget(s);
  };
  PageParts parts;
  parts.top = Panel(content, kLightBlue, clWhite, clWhite, clAqua);
  parts.top->SetBorderStyle(bsSingle);
  parts.top->setFixedHeight(top_height);
  inner->addWidget(parts.top);
  spacer();
  parts.middle = Panel(content, clWhite, clWhite, clWhite, clWhite);
  inner->addWidget(parts.middle, 1);
  spacer();
  scroll->setWidget(content);
  column->addWidget(scroll, 1);
  parts.bottom = Panel(page, clSkyBlue, clWhite, clWhite, clWhite, false);
  parts.bottom->SetBorderStyle(bsSingle);
  parts.bottom->setFixedHeight(40);
  column->addWidget(parts.bottom);
  return parts;
}

// The middle of a page filled by one control.
void Fill(TGPanel* middle, QWidget* control) {
  auto* layout = new QVBoxLayout(middle);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(control);
}

QTableView* Grid(QWidget* parent) {
  auto* view = new QTableView(parent);
  view->verticalHeader()->hide();
  view->verticalHeader()->setDefaultSectionSize(21);
  view->setSelectionMode(QAbstractItemView::NoSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setTabKeyNavigation(false);  // Tab goes on to the next control, not to the next cell
  view->horizontalHeader()->setStyleSheet(
      "QHeaderView::section { background: rgb(166, 202, 240); font-weight: bold; border: 1px solid rgb(166, 202, "
      "240); }");
  // A widget with a style sheet does not take its parent's font: set it.
  view->setFont(CaptionFont());
  QFont bold = CaptionFont();
  bold.setBold(true);
  view->horizontalHeader()->setFont(bold);
  return view;
}

}  // namespace

std::string FileVersionText(const std::string& file_name) {
  uint32_t ms = 0, ls = 0;
  if (auto info = platform::QueryFixedFileInfo(platform::ReadVersionInfoBlock(file_name)))
    ms = info->file_version_ms, ls = info->file_version_ls;
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) +
         " (Build " + std::to_string(ls & 0xFFFF) + ")";
}

TMain::TMain(bool running_as_service) : service_(running_as_service) {
  setWindowTitle("Trawlex");
  setWindowIcon(ProgramIcon());
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // The design size is the least the window takes, unless the screen's room is less
  // (FitToScreen): then the pages scroll.
  setMinimumSize(kDesignSize);
  resize(kDesignSize);
  move(187, 415);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(166, 202, 240));
  setPalette(pal);
  setFont(CaptionFont());  // one typeface for every label, button and list
  // The program ends through the exit sequence, not when its last window is hidden
  // or closed: hidden, it goes on in the tray.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  OnExit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
  BuildFrame();
  BuildMenu();
  BuildShortcuts();
  // The tray icon is there from the window's creation to its destruction; its tip
  // is the application's title.
  tray_ = std::make_unique<TKelTray>(this, &popup_menu_);
  // One window per user: a later start brings this one forward and ends itself.
  only_one_ = new TKelOnlyOne(this);
  only_one_->Unique = "1";
  only_one_->OnAnotherInstance = [this] {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
  };
  only_one_->Loaded();
}

TMain::~TMain() = default;

void TMain::BuildFrame() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Header: artwork, header text and the icon strip with the four page icons.
  TGPanel* header = Panel(this, clSkyBlue, clSkyBlue, clSkyBlue, clSkyBlue);
  header->setFixedHeight(81);
  auto* image3 = new QLabel(header);
  image3->setPixmap(HeaderPicture());
  image3->setGeometry(4, 17, 128, 128);
  header_text_ = new QLabel("Status overview", header);
  QFont hf("Liberation Sans");
  hf.setPixelSize(21);
  hf.setBold(true);
  header_text_->setFont(hf);
  header_text_->setGeometry(136, 52, 400, 28);
  // The outcome of "Apply settings", beside the header text of the page where it was
  // pressed: in view however small the window and its page are.
  applied_note_ = new TElidedLabel("", Qt::ElideRight, header);
  QFont note_font = CaptionFont();
  note_font.setBold(true);
  applied_note_->setFont(note_font);
  applied_note_->setAlignment(Qt::AlignRight | Qt::AlignBottom);
  Anchor(applied_note_, QRect(400, 58, 372, 16), QSize(kDesignSize.width(), 81),
         Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
  TGPanel* strip = Panel(header, clSkyBlue, clSkyBlue, clSkyBlue, clSkyBlue);
  Anchor(strip, QRect(136, 0, 636, 57), QSize(kDesignSize.width(), 81), Qt::TopEdge | Qt::RightEdge);
  struct Icon {
    NavIcon picture;
    QPoint at;
    const char* hint;
    Page page;
    bool pressed;
  } icons[] = {
      {NavIcon::Status, {345, 5}, "Status overview", kStatusPage, true},
      {NavIcon::RecentActivity, {417, 6}, "Recent activity log", kRecentPage, false},
      {NavIcon::Settings, {489, 6}, "Program settings", kSettingsPage, false},
      {NavIcon::SpamAssassin, {561, 6}, "Spam Assassin settings", kSpamAssassinPage, false},
  };
  for (const Icon& i : icons) {
    auto* icon = new TNavIcon(NavigationPicture(i.picture, IconState::Normal),
                              NavigationPicture(i.picture, IconState::Hover),
                              i.pressed ? NavigationPicture(i.picture, IconState::Pressed) : QPixmap(), i.hint, strip);
    icon->move(i.at);
    Page page = i.page;
    connect(icon, &TNavIcon::Click, this, [this, page] { ChangePage(page); });
  }
  outer->addWidget(header);

  // Middle: left column, centre with the pages, right strip.
  auto* middle = new QHBoxLayout;
  middle->setSpacing(0);
  TGPanel* left = Panel(this, clSkyBlue, clSkyBlue, clWhite, clWhite, false);
  left->setFixedWidth(137);
  const QSize column(137, 435);
  auto* image2 = new QLabel(left);
  image2->setPixmap(LeftColumnPicture());
  image2->setGeometry(4, -64, 128, 128);
  gauge_ = new TGauge(left);
  gauge_->setAccessibleName("Spam meter: 0%");
  Anchor(gauge_, QRect(40, 104, 49, 225), column, Qt::LeftEdge | Qt::TopEdge | Qt::BottomEdge);
  QLabel* meter = Label(left, "Spam meter", QPoint(31, 336), true);
  Anchor(meter, meter->geometry(), column, Qt::LeftEdge | Qt::BottomEdge);
  start_stop_ = Button(left, "&Start monitor", "Start and stop of the file monitor.");
  Anchor(start_stop_, QRect(19, 405, 97, 25), column, Qt::BottomEdge | Qt::RightEdge);
  connect(start_stop_, &QPushButton::clicked, this, [this] { dxButton8Click(); });
  middle->addWidget(left);

  TGPanel* centre = Panel(this, clWhite, clWhite, clWhite, clWhite);
  centre->SetBorderStyle(bsSingle);
  auto* centre_layout = new QVBoxLayout(centre);
  centre_layout->setContentsMargins(1, 1, 1, 1);
  pages_ = new QStackedWidget(centre);
  centre_layout->addWidget(pages_);
  for (int i = 0; i < 4; ++i) pages_->addWidget(new QWidget);
  QWidget* status_bottom = BuildStatusPage(pages_->widget(kStatusPage));
  QWidget* recent_top = BuildRecentPage(pages_->widget(kRecentPage));
  // The middle of the Settings page holds controls down to y = 189; the others a
  // list or an editor that may be short.
  PageParts settings = BuildPageFrame(pages_->widget(kSettingsPage), TSettingsPage::kTopHeight, 197);
  PageParts spamassassin = BuildPageFrame(pages_->widget(kSpamAssassinPage), TSpamAssassinPage::kTopHeight, 80);
  settings_pages_ = new TSettingsPages(this, {settings.top, settings.middle, settings.bottom},
                                       {spamassassin.top, spamassassin.middle, spamassassin.bottom}, recent_top,
                                       status_bottom);
  settings_pages_->RevealControl = [this](QWidget* control) { RevealControl(control); };
  settings_pages_->ShowApplied = [this](const QString& text) { applied_note_->SetFullText(text); };
  middle->addWidget(centre, 1);

  TGPanel* right = Panel(this, clSkyBlue, clSkyBlue, clWhite, clWhite, false);
  right->setFixedWidth(25);
  middle->addWidget(right);
  outer->addLayout(middle, 1);

  // Bottom bar: product name, version, and the state indicator in its box.
  TGPanel* bottom = Panel(this, clWhite, clWhite, clWhite, clWhite);
  bottom->setFixedHeight(30);
  auto* bar = new QHBoxLayout(bottom);
  bar->setContentsMargins(6, 0, 0, 0);
  bar->setSpacing(0);
  auto* image1 = new QLabel(bottom);
  image1->setPixmap(ProductNamePicture());
  bar->addWidget(image1);
  version_label_ = new QLabel("Trawlex", bottom);
  version_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bar->addWidget(version_label_, 1);
  TGPanel* led_box = Panel(bottom, clWhite, clWhite, clWhite, clWhite);
  led_box->setFixedSize(30, 30);
  led_ = new TLed(led_box);
  led_->move(8, 6);
  led_->SetColor(clRed);
  led_->setAccessibleName("State: paused");
  bar->addWidget(led_box);
  outer->addWidget(bottom);
}

QWidget* TMain::BuildStatusPage(QWidget* page) {
  PageParts parts = BuildPageFrame(page, 137, 80, 400);
  const int rows[] = {9, 25, 49, 65, 81};
  for (int i = 0; i < 5; ++i) {
    QLabel* caption = Label(parts.top, kCounterCaptions[i], QPoint(0, rows[i]));
    caption->move(123 - caption->width(), rows[i]);
    counters_[i] = Label(parts.top, "0", QPoint(128, rows[i]));
    counters_[i]->resize(100, counters_[i]->height());
    // A screen reader reads the value with its caption.
    counters_[i]->setAccessibleName(caption->text() + " 0");
  }
  QLabel* last = Label(parts.top, "Last result:", QPoint(0, 111), true);
  last->move(123 - last->width(), 111);
  last_result_ = new TElidedLabel("", Qt::ElideRight, parts.top);
  last_result_->setFont(last->font());
  last_result_->SetCaption(last->text());
  Anchor(last_result_, QRect(128, 111, 403, last->height()), QSize(594, 137), Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
  queue_view_ = Grid(page);
  queue_model_ = new QueueModel(this);
  queue_view_->setModel(queue_model_);
  queue_view_->setAccessibleName("Message queue");
  // A path is cut in its folder, so that the file name shows.
  queue_view_->setItemDelegate(new TCellDelegate({{0, TCellDelegate::kElidePath}}, queue_view_));
  queue_view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  queue_view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  queue_columns_ = new TColumnFitter(queue_view_, {465, 130}, {0}, 0);
  Fill(parts.middle, queue_view_);
  status_line_ = new TElidedLabel("Idle.", Qt::ElideMiddle, parts.bottom);
  QFont bold = status_line_->font();
  bold.setBold(true);
  status_line_->setFont(bold);
  Anchor(status_line_, QRect(6, 13, 447, status_line_->sizeHint().height()), QSize(594, 40),
         Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
  return parts.bottom;
}

QWidget* TMain::BuildRecentPage(QWidget* page) {
  PageParts parts = BuildPageFrame(page, TRecentLogItemsBox::kTopHeight, 80, 480);
  activity_view_ = Grid(page);
  activity_model_ = new ActivityModel(this);
  activity_view_->setModel(activity_model_);
  activity_view_->setAccessibleName("Recent activity log");
  // The date is cut on its left, so that the time shows; the message's path in its
  // folder, so that the file name shows.
  activity_view_->setItemDelegate(
      new TCellDelegate({{0, Qt::ElideLeft}, {1, TCellDelegate::kElidePath}}, activity_view_));
  activity_view_->setShowGrid(true);
  activity_view_->setStyleSheet("QTableView { gridline-color: rgb(166, 202, 240); }");
  // Room beyond the widths goes to Message, Action, From, To and Subject; Subject
  // gives up room first.
  activity_columns_ = new TColumnFitter(activity_view_, {110, 117, 49, 103, 65, 72, 79}, {1, 3, 4, 5, 6}, 6);
  Fill(parts.middle, activity_view_);
  QPushButton* clear = Button(parts.bottom, "&Clear screen", "Clear recent activity screen");
  clear_screen_ = clear;
  Anchor(clear, QRect(490, 8, 97, 25), QSize(594, 40), Qt::TopEdge | Qt::RightEdge);
  connect(clear, &QPushButton::clicked, this, [this] { dxButton4Click(); });
  return parts.top;
}

void TMain::BuildMenu() {
  QAction* show = popup_menu_.addAction("&Show", this, [this] { Show1Click(); });
  popup_menu_.setDefaultAction(show);
  popup_menu_.addAction("&Hide", this, [this] { Hide1Click(); });
  popup_menu_.addAction("&Settings", this, [this] { Settings1Click(); });
  popup_menu_.addAction("&About", this, [this] { About1Click(); });
  stop_service_ = popup_menu_.addAction("&Exit", this, [this] { Stopservice1Click(); });
}

void TMain::BuildShortcuts() {
  auto add = [this](const QKeySequence& keys, std::function<void()> run) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, run);
    // On X11 Ctrl+Shift+Tab arrives as several key sequences at once (with Tab and
    // with Backtab), which match more than one of these shortcuts: all do the same.
    connect(shortcut, &QShortcut::activatedAmbiguously, this, run);
  };
  for (int i = 0; i < 4; ++i) add(QKeySequence(Qt::CTRL | (Qt::Key_1 + i)), [this, i] { ChangePage(kIconOrder[i]); });
  auto step = [this](int by) {
    const int at = int(std::find(std::begin(kIconOrder), std::end(kIconOrder), Page(CurrentPage())) - kIconOrder);
    ChangePage(kIconOrder[(at + by + 4) % 4]);
  };
  for (QKeyCombination keys : {Qt::CTRL | Qt::Key_Tab, Qt::CTRL | Qt::Key_PageDown})
    add(QKeySequence(keys), [step] { step(1); });
  for (QKeyCombination keys : {Qt::CTRL | Qt::Key_Backtab, Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab,
                               Qt::CTRL | Qt::SHIFT | Qt::Key_Tab, Qt::CTRL | Qt::Key_PageUp})
    add(QKeySequence(keys), [step] { step(-1); });
}

void TMain::AttachToService() {
  attached_ = true;
  start_stop_->setEnabled(false);
  // The settings pages show the service's settings; nothing on them can be changed.
  pages_->widget(kSettingsPage)->setEnabled(false);
  pages_->widget(kSpamAssassinPage)->setEnabled(false);
  settings_pages_->dxButton6->setEnabled(false);  // "Import (test) files"
  clear_screen_->setEnabled(false);
}

void TMain::FormCreate() {
  queue_columns_->SetText(IniRec.QueueColumnWidths);
  activity_columns_->SetText(IniRec.ActivityColumnWidths);
  stop_service_->setText(service_ ? "Stop NT service" : "Exit");
  QString caption = "Trawlex";
  if (attached_)
    caption += " (NT service)";
  else if (service_ && DebugLogging)
    caption += " (NT service, Debug mode)";
  else if (service_)
    caption += " (NT service)";
  else if (DebugLogging)
    caption += " (Debug mode)";
  setWindowTitle(caption);
  if (service_) {
    WriteDebugLine(" << NT service started >>");
  } else if (AnotherInstanceRunning()) {
    return;  // a second start ends without showing itself or touching the spool
  } else {
    show();
  }
  if (!attached_) StartMonitor();  // attached, the service's monitor is shown
  UpdateTray();
}

void TMain::FitToScreen() {
  QScreen* screen = this->screen();
  if (!screen) return;
  // Until the window manager has framed the window a usual frame is assumed; once it
  // has (a move follows), the window is fitted again.
  const QMargins frame = FrameMargins(this);
  const QSize room = screen->availableGeometry().size().shrunkBy(frame);
  setMinimumSize(kDesignSize.boundedTo(room));
  if (!isMaximized() && !isFullScreen() && (width() > room.width() || height() > room.height()))
    resize(size().boundedTo(room));
}

void TMain::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Once framed (the window manager moves the window into its frame), the real frame
  // counts. Before, a change of size would undo the frame's place that the show just
  // asked for.
  if (frameGeometry() != geometry()) FitToScreen();
}

void TMain::FormShow() {
  FitToScreen();
  version_label_->setText(QString::fromStdString("Version " + FileVersionText(platform::ExecutablePath())));
  settings_pages_->ShowSettingsInControls();  // also moves the window to its stored place
  SelectPage(kStatusPage);
}

void TMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TMain::closeEvent(QCloseEvent* event) {
  // Closing hides the window; the program goes on in the tray.
  if (isVisible()) {
    event->ignore();
    hide();
  }
}

void TMain::Show1Click() {
  if (!isVisible()) show();
}

void TMain::Hide1Click() {
  if (isVisible()) hide();
}

void TMain::Settings1Click() {
  if (!isVisible()) show();
  setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
  ChangePage(kSettingsPage);
}

std::unique_ptr<QDialog> TMain::AboutBox() {
  std::unique_ptr<QDialog> about =
      MakeAboutBox(this, QString::fromStdString(FileVersionText(platform::ExecutablePath())));
  // Centred on the screen the window is on.
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (screen) about->move(screen->availableGeometry().center() - about->rect().center());
  return about;
}

void TMain::About1Click() {
  AboutBox()->exec();
}

void TMain::Stopservice1Click() {
  // The exit waits for a message in work: the cycle finishes it first.
  RunWhenCycleIdle(this, [this] { ExitNow(); });
}

void TMain::ExitNow() {
  if (attached_) {
    // The service goes on; its settings and the window's place are its administrator's.
    if (OnExit) OnExit();
    return;
  }
  StopMonitor();
  settings_pages_->ReadSettingsFromControls();  // also takes the window's position
  IniRec.QueueColumnWidths = queue_columns_->Text();
  IniRec.ActivityColumnWidths = activity_columns_->Text();
  try {
    SaveWindowPosition();
  } catch (const std::exception& e) {
    CurrentDisplay().ShowMessage(e.what());
  }
  if (OnExit) OnExit();
}

void TMain::SelectPage(Page page) {
  static const char* kHeaders[] = {"Status overview", "Trawlex settings", "SpamAssassin settings",
                                   "Recent activity log"};
  if (page != pages_->currentIndex()) applied_note_->SetFullText("");  // it belongs to the page left
  pages_->setCurrentIndex(page);
  header_text_->setText(kHeaders[page]);
  if (attached_ && (page == kSettingsPage || page == kSpamAssassinPage))
    applied_note_->SetFullText("The service's settings are changed by its administrator.");
}

bool TMain::ChangePage(Page page) {
  if (page != CurrentPage() && !settings_pages_->CheckBounds()) return false;
  SelectPage(page);
  return true;
}

void TMain::RevealControl(QWidget* control) {
  for (int i = 0; i < pages_->count(); ++i) {
    if (pages_->widget(i)->isAncestorOf(control)) SelectPage(Page(i));
  }
}

void TMain::dxButton8Click() {
  if (attached_) return;
  if (MonitorActive())
    StopMonitor();
  else
    StartMonitor();
}

void TMain::dxButton4Click() { ClearRecentActivity(); }

void TMain::SetIndicator(Indicator colour) {
  led_->SetColor(colour == Indicator::Red ? clRed : colour == Indicator::Green ? clLime : clYellow);
  led_->setAccessibleName(colour == Indicator::Red     ? "State: paused"
                          : colour == Indicator::Green ? "State: watching"
                                                       : "State: processing");
  indicator_ = colour;
  UpdateTray();
}

void TMain::UpdateTray() {
  const bool on = indicator_ != Indicator::Red;
  QString tip = "Trawlex: " + (on ? "monitoring " + QString::fromLocal8Bit(IniRec.DirToMonitor) : QString("paused")) +
                ", " + CountText(spam_) + " spam of " + CountText(processed_);
  if (scan_failed_) tip += "; the last scan failed";
  tray_->SetTip(tip);
  TrayState state = TrayState::Watching;
  if (scan_failed_)
    state = TrayState::Failed;
  else if (!on)
    state = TrayState::Paused;
  else if (indicator_ == Indicator::Yellow)
    state = TrayState::Processing;
  if (int(state) == tray_state_) return;
  tray_state_ = int(state);
  static const QIcon pictures[] = {TrayIcon(TrayState::Watching), TrayIcon(TrayState::Processing),
                                   TrayIcon(TrayState::Paused), TrayIcon(TrayState::Failed)};
  tray_->SetPicture(pictures[int(state)]);
}
// "Start monitor" and "Stop monitor" both answer Alt+S.
void TMain::SetMonitorCaption(const QString& text) { start_stop_->setText("&" + text); }
void TMain::SetStatusLine(const QString& text) { status_line_->SetFullText(text); }
void TMain::SetLastResult(const QString& text) {
  last_result_->SetFullText(text);
  const bool failed = text.startsWith("Scan failed");
  if (failed == scan_failed_) return;
  scan_failed_ = failed;
  UpdateTray();
}

void TMain::SetStatistics(const Statistics& s) {
  const int values[] = {s.processed, s.skipped, s.spam, s.non_spam, s.ignored};
  for (int i = 0; i < 5; ++i) {
    counters_[i]->setText(QString::number(values[i]));
    counters_[i]->setAccessibleName(kCounterCaptions[i] + QString(" ") + counters_[i]->text());
  }
  gauge_->SetProgress(s.spam_meter);
  gauge_->setAccessibleName("Spam meter: " + gauge_->Text());
  spam_ = s.spam;
  processed_ = s.processed;
  UpdateTray();
}

bool TMain::AnotherInstanceRunning() const { return only_one_->AnotherInstanceRunning(); }

QString TMain::HeaderText() const { return header_text_->text(); }
QString TMain::StatusLine() const { return status_line_->FullText(); }
QString TMain::LastResult() const { return last_result_->FullText(); }
QString TMain::MonitorCaption() const { return QString(start_stop_->text()).remove('&'); }
TColor TMain::IndicatorColor() const { return led_->Color(); }
int TMain::SpamMeterValue() const { return gauge_->Progress(); }
QString TMain::CounterText(int index) const { return counters_[index]->text(); }
int TMain::CurrentPage() const { return pages_->currentIndex(); }

}  // namespace trawlex::ui
