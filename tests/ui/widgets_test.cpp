// The spam meter gauge, the state LED and the artwork, on the offscreen platform.
// Also saves two sheets for a person to look at: every picture, and sample panels,
// gauges and LEDs.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSet>
#include <functional>
#include <string>
#include <vector>

#include "tests/ui/qt_app.h"
#include "ui/gauge.h"
#include "ui/gpanel.h"
#include "ui/led.h"
#include "ui/pictures.h"
#include "ui/window_place.h"

namespace trawlex::ui {
namespace {

const QRgb kSky = qRgb(166, 202, 240);

std::string Rgb(QRgb c) {
  return "(" + std::to_string(qRed(c)) + ", " + std::to_string(qGreen(c)) + ", " + std::to_string(qBlue(c)) + ")";
}

class WidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_test::EnsureQtApp(); }
};

// ---------------------------------------------------------------- gauge

TEST_F(WidgetsTest, GaugeClampsAndShowsPercentText) {
  TGauge g;
  struct Case { int set, stored; const char* text; };
  for (const Case& c : {Case{-5, 0, "0%"}, Case{0, 0, "0%"}, Case{58, 58, "58%"}, Case{100, 100, "100%"},
                        Case{150, 100, "100%"}}) {
    g.SetProgress(c.set);
    EXPECT_EQ(g.Progress(), c.stored) << "set " << c.set;
    EXPECT_EQ(g.Text().toStdString(), c.text) << "set " << c.set;
  }
}

// The bar fills the inside of its 1-pixel border from the bottom, in sky blue on
// white, to the share of the height its value says; the value is written on it.
TEST_F(WidgetsTest, GaugeFillsFromTheBottom) {
  TGauge g;
  g.resize(49, 225);
  struct Case { int value; int first_filled_row; };  // inside is rows 1..223
  for (const Case& c : {Case{0, 224}, Case{58, 224 - 223 * 58 / 100}, Case{100, 1}}) {
    g.SetProgress(c.value);
    const QImage img = g.grab().toImage();
    SCOPED_TRACE("value " + std::to_string(c.value));
    EXPECT_EQ(Rgb(img.pixel(0, 100)), Rgb(qRgb(0, 0, 0)));
    EXPECT_EQ(Rgb(img.pixel(48, 224)), Rgb(qRgb(0, 0, 0)));
    for (int y = 1; y < 224; ++y)
      ASSERT_EQ(Rgb(img.pixel(3, y)), Rgb(y >= c.first_filled_row ? kSky : qRgb(255, 255, 255))) << "row " << y;
    int dark = 0;  // the text in the middle
    for (int y = 100; y < 125; ++y)
      for (int x = 5; x < 44; ++x) dark += qGray(img.pixel(x, y)) < 100;
    EXPECT_GT(dark, 10);
  }
}

// ---------------------------------------------------------------- LED

TEST_F(WidgetsTest, LedShowsItsColourAtItsPictureSize) {
  TLed led;
  EXPECT_EQ(led.size(), QSize(TLed::kSize, TLed::kSize));
  EXPECT_EQ(led.Color(), clRed);  // red until the monitor starts
  for (auto [c, rgb] : std::vector<std::pair<TColor, QRgb>>{
           {clRed, qRgb(255, 0, 0)}, {clLime, qRgb(0, 255, 0)}, {clYellow, qRgb(255, 255, 0)}}) {
    led.SetColor(c);
    const QImage img = led.grab().toImage();
    EXPECT_EQ(Rgb(img.pixel(10, 10)), Rgb(rgb));  // the lamp's face, off the glint
    EXPECT_NE(Rgb(img.pixel(0, 0)), Rgb(rgb));    // round: the corner is not lit
  }
}

// ---------------------------------------------------------------- pictures

struct Picture {
  std::string name;
  QPixmap pixmap;
  QSize size;
};

std::vector<Picture> AllPictures() {
  std::vector<Picture> all;
  for (int s : {16, 24, 32, 48, 64, 128, 256})
    all.push_back({"icon " + std::to_string(s), ProgramIconPicture(s), QSize(s, s)});
  all.push_back({"header", HeaderPicture(), QSize(128, 128)});
  all.push_back({"left column", LeftColumnPicture(), QSize(128, 128)});
  all.push_back({"product name", ProductNamePicture(), QSize(137, 20)});
  const char* icons[] = {"status", "settings", "spamassassin", "recent activity"};
  const char* states[] = {"", " hover", " pressed"};
  for (int i = 0; i < 4; ++i)
    for (int s = 0; s < 3; ++s)
      all.push_back({std::string(icons[i]) + states[s],
                     NavigationPicture(static_cast<NavIcon>(i), static_cast<IconState>(s)), QSize(48, 48)});
  all.push_back({"about", AboutPicture(), QSize(300, 200)});
  return all;
}

// Share of the pixels of rows [top, bottom) that are not transparent.
double Covered(const QImage& img, int top, int bottom) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 0;
  return double(n) / (img.width() * (bottom - top));
}

TEST_F(WidgetsTest, PicturesHaveTheirSizesAndContent) {
  for (const Picture& p : AllPictures()) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.pixmap.size(), p.size);
    const QImage img = p.pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) colours.insert(img.pixel(x, y));
    EXPECT_GE(colours.size(), 6);
    EXPECT_GT(Covered(img, 0, img.height()), 0.10);
  }
  // The header shows only the upper half of its picture, the left column only the
  // lower half: the drawing must be there. The About box shows its picture as the
  // whole client area: no holes.
  EXPECT_GT(Covered(HeaderPicture().toImage(), 0, 64), 0.3);
  EXPECT_GT(Covered(LeftColumnPicture().toImage(), 64, 128), 0.3);
  EXPECT_EQ(Covered(AboutPicture().toImage(), 0, 200), 1.0);
}

TEST_F(WidgetsTest, NavigationStatesAndIconsDiffer) {
  std::vector<QImage> seen;
  for (int i = 0; i < 4; ++i)
    for (int s = 0; s < 3; ++s) {
      const QImage img = NavigationPicture(static_cast<NavIcon>(i), static_cast<IconState>(s)).toImage();
      for (const QImage& other : seen) EXPECT_NE(img, other) << "icon " << i << " state " << s;
      seen.push_back(img);
    }
}

TEST_F(WidgetsTest, ProgramIconOffersSeveralSizes) {
  const QIcon icon = ProgramIcon();
  ASSERT_FALSE(icon.isNull());
  for (int s : {16, 32, 48, 256}) {
    EXPECT_TRUE(icon.availableSizes().contains(QSize(s, s))) << s;
    EXPECT_EQ(icon.pixmap(QSize(s, s)).size(), QSize(s, s)) << s;
  }
}

// ---------------------------------------------------------------- sheets to look at

// A panel as the window lays them out: no bevel, a face and the gradient colours.
TGPanel* FlatPanel(QWidget* parent, const QRect& at, TColor face, TColor c1, TColor c2, TColor c3) {
  auto* panel = new TGPanel(parent);
  panel->SetBevelOuter(bvNone);
  panel->setGeometry(at);
  panel->SetColor(face);
  panel->SetColor_1(c1);
  panel->SetColor_2(c2);
  panel->SetColor_3(c3);
  return panel;
}

TEST_F(WidgetsTest, SaveScreenshotSheets) {
  {
    const std::vector<Picture> all = AllPictures();
    QImage sheet(900, 820, QImage::Format_RGB32);
    sheet.fill(QColor(kSky));
    QPainter p(&sheet);
    p.setFont(QFont("Liberation Sans", 8));
    int x = 8, y = 8, row_h = 0;
    for (const Picture& pic : all) {
      const int w = std::max(pic.size.width(), 110);
      if (x + w > sheet.width() - 8) x = 8, y += row_h + 22, row_h = 0;
      // Pictures with a transparent ground are shown on the colour they sit on.
      if (pic.name == "product name") p.fillRect(QRect(QPoint(x, y), pic.size), Qt::white);
      p.drawPixmap(x, y, pic.pixmap);
      p.setPen(Qt::black);
      p.drawText(x, y + pic.size.height() + 13, QString::fromStdString(pic.name));
      x += w + 10;
      row_h = std::max(row_h, pic.size.height());
    }
    p.end();
    EXPECT_TRUE(sheet.save(QString::fromStdString(ui_test::ScreenshotPath("ui_pictures"))));
  }
  {
    QWidget sheet;
    sheet.resize(640, 470);
    sheet.setAutoFillBackground(true);
    QPalette pal = sheet.palette();
    pal.setColor(QPalette::Window, Qt::white);
    sheet.setPalette(pal);

    // The left column.
    TGPanel* column = FlatPanel(&sheet, QRect(10, 10, 137, 435), clSkyBlue, clSkyBlue, clWhite, clWhite);
    column->SetHorizontal(false);
    auto* image = new QLabel(column);
    image->setPixmap(LeftColumnPicture());
    image->setGeometry(4, -64, 128, 128);
    auto* gauge = new TGauge(column);
    gauge->setGeometry(40, 104, 49, 225);
    gauge->SetProgress(58);

    auto* three = new TGPanel(&sheet);  // three colours, split at 30 %
    three->setGeometry(170, 10, 440, 60);
    three->SetColor_1(RGBColor(40, 90, 160));
    three->SetColor_2(clWhite);
    three->SetColor_3(clSkyBlue);
    three->SetPercent(30);
    three->SetBevelOuter(bvRaised);
    three->SetBevelInner(bvLowered);
    three->SetBevelWidth(2);

    // Equal colours: the plain face, caption shown.
    TGPanel* plain = FlatPanel(&sheet, QRect(170, 85, 210, 50), RGBColor(197, 220, 245), clWhite, clWhite, clAqua);
    plain->SetBorderStyle(bsSingle);
    plain->SetCaption("Color_1 = Color_2");

    auto* inactive = new TGPanel(&sheet);  // not Active: an ordinary raised panel
    inactive->setGeometry(400, 85, 210, 50);
    inactive->SetActive(false);
    inactive->SetCaption("Active false");

    // The header with its icons.
    TGPanel* header = FlatPanel(&sheet, QRect(170, 150, 440, 81), clSkyBlue, clSkyBlue, clSkyBlue, clSkyBlue);
    auto* head_image = new QLabel(header);
    head_image->setPixmap(HeaderPicture());
    head_image->setGeometry(4, 17, 128, 128);
    for (int i = 0; i < 4; ++i) {
      auto* icon = new QLabel(header);
      icon->setPixmap(NavigationPicture(static_cast<NavIcon>(i), static_cast<IconState>(i % 3)));
      icon->setGeometry(200 + i * 60, 6, 48, 48);
    }

    // The bottom bar: product name and LEDs.
    TGPanel* bar = FlatPanel(&sheet, QRect(170, 250, 440, 30), clWhite, clWhite, clWhite, clWhite);
    bar->SetBorderStyle(bsSingle);
    auto* name = new QLabel(bar);
    name->setPixmap(ProductNamePicture());
    name->setGeometry(6, 5, 137, 20);
    int lx = 330;
    for (TColor c : {clRed, clLime, clYellow}) {
      auto* led = new TLed(bar);
      led->SetColor(c);
      led->move(lx, 6);
      lx += 30;
    }
    int gx = 170;
    for (int v : {0, 25, 100}) {
      auto* g = new TGauge(&sheet);
      g->setGeometry(gx, 300, 49, 150);
      g->SetProgress(v);
      gx += 70;
    }
    EXPECT_TRUE(sheet.grab().save(QString::fromStdString(ui_test::ScreenshotPath("ui_widgets"))));
  }
}


// ---------------------------------------------------------------- window place

TEST(TitleBarOnScreen, KeepsAReachableTitleBarAndBringsBackOneThatIsNot) {
  // Two screens side by side, the right one lower and with a panel on its top.
  const QList<QRect> screens = {QRect(0, 0, 1280, 1024), QRect(1280, 100, 1024, 668)};
  const QSize frame(782, 605);
  struct Case {
    QPoint wanted, placed;
    const char* what;
  } cases[] = {
      {{0, 0}, {0, 0}, "the corner"},
      {{1000, 700}, {1000, 700}, "partly off the right edge, grip on screen"},
      {{1100, 300}, {1100, 300}, "across both screens"},
      {{1500, 150}, {1500, 150}, "on the second screen"},
      {{-1, -20}, {0, 0}, "above the screen"},
      {{-700, 300}, {0, 300}, "too little of the title bar left of the screen"},
      {{600, 1010}, {498, 419}, "below the screen"},
      {{1500, 50}, {1500, 100}, "above the second screen, under no screen at all"},
      {{5000, 3000}, {1522, 163}, "far off, nearest the second screen"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TitleBarOnScreen(QRect(c.wanted, frame), 24, screens), c.placed) << c.what;
  // A frame larger than the screen keeps its title bar on it.
  EXPECT_EQ(TitleBarOnScreen(QRect(QPoint(-50, -50), QSize(1560, 1160)), 24, {QRect(0, 0, 1280, 1024)}), QPoint(0, 0));
  // Without screens nothing is known, and nothing moves.
  EXPECT_EQ(TitleBarOnScreen(QRect(QPoint(-50, -50), frame), 24, {}), QPoint(-50, -50));
}

}  // namespace
}  // namespace trawlex::ui
