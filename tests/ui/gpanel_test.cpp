// The gradient panel: the band arithmetic as tables (no screen needed), then panels
// rendered on the offscreen platform and compared pixel by pixel with the bands.
#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/ui/qt_app.h"
#include "ui/gpanel.h"

namespace trawlex::ui {
namespace {

const QRgb kSky = qRgb(166, 202, 240);
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kTestBtnFace = qRgb(212, 208, 200);  // what clBtnFace stands for in the tables

QRgb Grey(int v) { return qRgb(v, v, v); }

// Plain colours as stored; clBtnFace as a fixed value, so the tables need no palette.
QRgb Resolve(TColor c) {
  if (c == clBtnFace) return kTestBtnFace;
  return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

std::string Rgb(QRgb c) {
  return "(" + std::to_string(qRed(c)) + ", " + std::to_string(qGreen(c)) + ", " + std::to_string(qBlue(c)) + ")";
}

// ---------------------------------------------------------------- GradientPart

struct BandExpect {
  int index;
  QRect rect;
  std::optional<QRgb> color;  // none: an empty band, colour not looked at
};

struct PartCase {
  const char* name;
  QRgb a, b;
  QRect area;
  bool horizontal;
  int step_count, band_size, band_count;
  std::vector<BandExpect> bands;
};

void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }

class GradientPartTable : public ::testing::TestWithParam<PartCase> {};

TEST_P(GradientPartTable, NumbersAndBands) {
  const PartCase& c = GetParam();
  const GradientRun run =
      GradientPart(c.a, c.b, c.area.x(), c.area.y(), c.area.width(), c.area.height(), c.horizontal);
  EXPECT_EQ(run.StepCount, c.step_count);
  EXPECT_EQ(run.BandSize, c.band_size);
  EXPECT_EQ(run.BandCount, c.band_count);
  EXPECT_EQ(run.Count, c.band_count == 0 ? 0 : c.band_count + 1);
  for (const BandExpect& e : c.bands) {
    SCOPED_TRACE("band " + std::to_string(e.index));
    ASSERT_LT(e.index, run.Count);
    EXPECT_EQ(run.Bands[e.index].Rect, e.rect);
    if (e.color) {
      EXPECT_EQ(Rgb(run.Bands[e.index].Color), Rgb(*e.color));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Gradient, GradientPartTable,
    ::testing::Values(
        // The left column of the main window: 137 x 435, top to bottom.
        PartCase{"LeftColumn", kSky, kWhite, QRect(0, 0, 137, 435), false, 8900, 5, 87,
                 {{0, QRect(0, 0, 137, 5), kSky},
                  {1, QRect(0, 5, 137, 5), qRgb(167, 202, 240)},
                  {2, QRect(0, 10, 137, 5), qRgb(168, 203, 240)},
                  {86, QRect(0, 430, 137, 5), qRgb(253, 253, 254)},
                  {87, QRect(0, 435, 137, 0), std::nullopt}}},
        PartCase{"BlackToWhiteOver100", kBlack, kWhite, QRect(0, 0, 100, 20), true, 25500, 1, 100,
                 {{0, QRect(0, 0, 1, 20), Grey(0)},
                  {1, QRect(1, 0, 1, 20), Grey(2)},
                  {2, QRect(2, 0, 1, 20), Grey(5)},
                  {99, QRect(99, 0, 1, 20), Grey(252)},
                  {100, QRect(100, 0, 0, 20), std::nullopt}}},
        // Falling components: divisions truncate toward zero, not down.
        PartCase{"WhiteToBlackOver100", kWhite, kBlack, QRect(0, 0, 100, 20), true, 25500, 1, 100,
                 {{1, QRect(1, 0, 1, 20), Grey(253)}, {99, QRect(99, 0, 1, 20), Grey(3)}}},
        // Longer than the colour steps: wide bands, and the last one shortened, not empty.
        PartCase{"ShortenedLastBand", qRgb(10, 50, 50), qRgb(13, 50, 50), QRect(7, 3, 10, 4), true, 300, 4, 2,
                 {{0, QRect(7, 3, 4, 4), qRgb(10, 50, 50)},
                  {1, QRect(11, 3, 4, 4), qRgb(11, 50, 50)},
                  {2, QRect(15, 3, 2, 4), qRgb(13, 50, 50)}}},
        PartCase{"OffsetOrigin", kBlack, kWhite, QRect(60, 2, 140, 30), true, 25500, 1, 140,
                 {{0, QRect(60, 2, 1, 30), Grey(0)}, {140, QRect(200, 2, 0, 30), std::nullopt}}},
        // No colour steps or no length: the arithmetic would divide by zero; nothing.
        PartCase{"EqualColours", kSky, kSky, QRect(0, 0, 137, 435), false, 0, 0, 0, {}},
        PartCase{"LengthZero", kBlack, kWhite, QRect(0, 0, 0, 20), true, 25500, 0, 0, {}},
        PartCase{"LengthNegative", kBlack, kWhite, QRect(0, 0, 30, -3), false, 25500, 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// For every pair of ends and every length: the bands tile the run's area without
// gap or overlap, there are at most 256, and each colour lies between the ends.
TEST(GradientPart, BandsTileTheAreaForAnyLength) {
  const std::vector<std::pair<QRgb, QRgb>> ends = {
      {kSky, kWhite}, {kBlack, kWhite}, {kWhite, kBlack}, {qRgb(10, 200, 30), qRgb(13, 190, 31)},
      {qRgb(0, 0, 0), qRgb(0, 0, 1)}, {qRgb(255, 0, 128), qRgb(0, 255, 127)}};
  for (auto [a, b] : ends) {
    for (bool horizontal : {true, false}) {
      for (int L = 1; L <= 700; ++L) {
        const int w = horizontal ? L : 9, h = horizontal ? 9 : L;
        const GradientRun run = GradientPart(a, b, 3, 5, w, h, horizontal);
        SCOPED_TRACE(Rgb(a) + " to " + Rgb(b) + " L " + std::to_string(L) + (horizontal ? " across" : " down"));
        ASSERT_GT(run.Count, 0);
        ASSERT_LE(run.Count, 256);
        int at = horizontal ? 3 : 5;
        for (const GradientBand& band : run.bands()) {
          const QRect expected = horizontal ? QRect(at, 5, band.Rect.width(), 9) : QRect(3, at, 9, band.Rect.height());
          ASSERT_EQ(band.Rect, expected);
          at += horizontal ? band.Rect.width() : band.Rect.height();
          for (int shift : {16, 8, 0}) {
            auto part = [shift](QRgb c) { return int(c >> shift) & 0xFF; };
            ASSERT_GE(part(band.Color), std::min(part(a), part(b)));
            ASSERT_LE(part(band.Color), std::max(part(a), part(b)));
          }
        }
        ASSERT_EQ(at, (horizontal ? 3 : 5) + L);
        // Only the last band may be shorter than BandSize.
        for (int i = 0; i + 1 < run.Count; ++i)
          ASSERT_EQ(horizontal ? run.Bands[i].Rect.width() : run.Bands[i].Rect.height(), run.BandSize);
      }
    }
  }
}

// ---------------------------------------------------------------- DrawGradient

struct RunExpect {
  QRect area;
  bool drawn;  // has bands
};

struct DrawCase {
  const char* name;
  GradientSpec face;
  int inset;
  std::vector<RunExpect> runs;
};

GradientSpec Face(int w, int h, TColor c1, TColor c2, TColor c3, int percent, bool horizontal = true) {
  GradientSpec s;
  s.Width = w;
  s.Height = h;
  s.Color_1 = c1;
  s.Color_2 = c2;
  s.Color_3 = c3;
  s.Percent = percent;
  s.Horizontal = horizontal;
  return s;
}

GradientSpec Bevels(GradientSpec s, TBevelCut outer, TBevelCut inner, int width) {
  s.BevelOuter = outer;
  s.BevelInner = inner;
  s.BevelWidth = width;
  return s;
}

void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

class DrawGradientTable : public ::testing::TestWithParam<DrawCase> {};

TEST_P(DrawGradientTable, Runs) {
  const DrawCase& c = GetParam();
  const Gradient g = DrawGradient(c.face, Resolve);
  EXPECT_EQ(g.Inset, c.inset);
  ASSERT_EQ(g.RunCount, static_cast<int>(c.runs.size()));
  for (size_t i = 0; i < c.runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_EQ(g.Runs[i].Area, c.runs[i].area);
    EXPECT_EQ(g.Runs[i].Count > 0, c.runs[i].drawn);
  }
}

const TColor kRed = RGBColor(255, 0, 0);

INSTANTIATE_TEST_SUITE_P(
    Gradient, DrawGradientTable,
    ::testing::Values(
        DrawCase{"LeftColumn", Face(137, 435, clSkyBlue, clWhite, clWhite, 100, false), 0,
                 {{QRect(0, 0, 137, 435), true}}},
        DrawCase{"Percent30On200", Face(200, 40, clBlack, clWhite, kRed, 30), 0,
                 {{QRect(0, 0, 60, 40), true}, {QRect(60, 0, 140, 40), true}}},
        DrawCase{"Percent30Vertical", Face(137, 435, clBlack, clWhite, kRed, 30, false), 0,
                 {{QRect(0, 0, 137, 130), true}, {QRect(0, 130, 137, 305), true}}},
        // Percent 0 is stored as 1 (see the clamp test): P(200) = 2.
        DrawCase{"Percent1On200", Face(200, 40, clBlack, clWhite, kRed, 1), 0,
                 {{QRect(0, 0, 2, 40), true}, {QRect(2, 0, 198, 40), true}}},
        // P(50) = 50 div 100 = 0, which becomes 1.
        DrawCase{"Percent1On50", Face(50, 40, clBlack, clWhite, kRed, 1), 0,
                 {{QRect(0, 0, 1, 40), true}, {QRect(1, 0, 49, 40), true}}},
        DrawCase{"Percent100IgnoresColor3", Face(200, 40, clBlack, clWhite, kRed, 100), 0,
                 {{QRect(0, 0, 200, 40), true}}},
        DrawCase{"RaisedOuterBevel2", Bevels(Face(100, 50, clBlack, clWhite, kRed, 100), bvRaised, bvNone, 2), 2,
                 {{QRect(2, 2, 96, 46), true}}},
        DrawCase{"BothBevelsRaised2", Bevels(Face(100, 50, clBlack, clWhite, kRed, 100), bvRaised, bvRaised, 2), 4,
                 {{QRect(4, 4, 92, 42), true}}},
        DrawCase{"LoweredInnerSpaceOuter", Bevels(Face(100, 50, clBlack, clWhite, kRed, 30), bvSpace, bvLowered, 3), 3,
                 {{QRect(3, 3, 28, 44), true}, {QRect(31, 3, 66, 44), true}}},
        DrawCase{"SpaceBevelsAddNothing", Bevels(Face(100, 50, clBlack, clWhite, kRed, 100), bvSpace, bvSpace, 2), 0,
                 {{QRect(0, 0, 100, 50), true}}},
        // Equal stored colours: no run; the plain face shows.
        DrawCase{"EqualColours", Face(200, 40, clSkyBlue, clSkyBlue, clSkyBlue, 100), 0, {}},
        DrawCase{"EqualFirstColoursPercent30", Face(200, 40, clWhite, clWhite, kRed, 30), 0,
                 {{QRect(60, 0, 140, 40), true}}},
        DrawCase{"EqualLastColoursPercent30", Face(200, 40, clBlack, clWhite, clWhite, 30), 0,
                 {{QRect(0, 0, 60, 40), true}}},
        DrawCase{"ClWhiteEqualsItsValue", Face(200, 40, clWhite, RGBColor(255, 255, 255), kRed, 100), 0, {}},
        // Stored values differ, RGB values do not: a run with StepCount 0, which paints nothing.
        DrawCase{"SystemColourAgainstItsValue", Face(200, 40, clBtnFace, RGBColor(212, 208, 200), kRed, 100), 0,
                 {{QRect(0, 0, 200, 40), false}}},
        // No room inside the bevels, or a second part of 0 pixels: nothing, no failure.
        DrawCase{"NoRoomInsideBevels", Bevels(Face(3, 3, clBlack, clWhite, kRed, 100), bvRaised, bvRaised, 2), 4,
                 {{QRect(4, 4, -5, -5), false}}},
        DrawCase{"NoRoomPercent30", Bevels(Face(3, 3, clBlack, clWhite, kRed, 30, false), bvRaised, bvRaised, 2), 4,
                 {{QRect(4, 4, -5, -1), false}, {QRect(4, 3, -5, -4), false}}},
        DrawCase{"SecondPartEmpty", Face(1, 10, clBlack, clWhite, kRed, 30), 0,
                 {{QRect(0, 0, 1, 10), true}, {QRect(1, 0, 0, 10), false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the panel on screen

class GPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_test::EnsureQtApp(); }

  // A panel without bevels, as the window uses them.
  static void Plain(TGPanel& p, int w, int h) {
    p.SetBevelOuter(bvNone);
    p.resize(w, h);
  }
};

TEST_F(GPanelTest, DefaultsAndPercentClamp) {
  TGPanel p;
  EXPECT_TRUE(p.Active());
  EXPECT_EQ(p.Color_1(), clBtnFace);
  EXPECT_EQ(p.Color_2(), clWhite);
  EXPECT_EQ(p.Color_3(), clAqua);
  EXPECT_TRUE(p.Horizontal());
  EXPECT_EQ(p.Percent(), 100);
  for (auto [set, stored] : std::vector<std::pair<int, int>>{{0, 1}, {-40, 1}, {1, 1}, {30, 30}, {100, 100}, {101, 100}, {1000, 100}}) {
    p.SetPercent(set);
    EXPECT_EQ(p.Percent(), stored) << "set " << set;
  }
  // Percent 0 as set on a panel 200 wide: the first run gets 2 pixels.
  Plain(p, 200, 40);
  p.SetColor_1(clBlack);
  p.SetColor_3(clRed);
  p.SetPercent(0);
  const Gradient g = p.CurrentGradient();
  ASSERT_EQ(g.RunCount, 2);
  EXPECT_EQ(g.Runs[0].Area, QRect(0, 0, 2, 40));
}

// Every pixel of every row of the left column equals the colour of its band.
TEST_F(GPanelTest, RenderedLeftColumnMatchesBandsRowByRow) {
  TGPanel p;
  Plain(p, 137, 435);
  p.SetHorizontal(false);
  p.SetColor(clSkyBlue);
  p.SetColor_1(clSkyBlue);
  p.SetColor_2(clWhite);
  p.SetColor_3(clWhite);
  const QImage img = p.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(img.size(), QSize(137, 435));

  const GradientRun run = GradientPart(kSky, kWhite, 0, 0, 137, 435, false);
  std::vector<QRgb> row_colour(435, 0);
  for (const GradientBand& band : run.bands())
    for (int y = band.Rect.top(); y < band.Rect.top() + band.Rect.height(); ++y) row_colour[y] = band.Color;
  for (int y = 0; y < 435; ++y)
    for (int x = 0; x < 137; ++x)
      ASSERT_EQ(Rgb(img.pixel(x, y)), Rgb(row_colour[y])) << "at " << x << ", " << y;
  EXPECT_EQ(Rgb(img.pixel(70, 0)), Rgb(kSky));
  EXPECT_EQ(Rgb(img.pixel(70, 7)), Rgb(qRgb(167, 202, 240)));
  EXPECT_EQ(Rgb(img.pixel(70, 434)), Rgb(qRgb(253, 253, 254)));
  img.save(QString::fromStdString(ui_test::ScreenshotPath("ui_gpanel_left_column")));
}

// Two runs inside a single-line border and a raised bevel of 2: the border and the
// bevel stay, the gradient fills the rest column by column.
TEST_F(GPanelTest, RenderedTwoRunsInsideBorderAndBevel) {
  TGPanel p;
  p.resize(206, 40);
  p.SetBorderStyle(bsSingle);
  p.SetBevelOuter(bvRaised);
  p.SetBevelWidth(2);
  p.SetColor_1(clBlack);
  p.SetColor_2(clWhite);
  p.SetColor_3(RGBColor(255, 0, 0));
  p.SetPercent(30);
  ASSERT_EQ(p.ClientRect(), QRect(1, 1, 204, 38));
  const QImage img = p.grab().toImage().convertToFormat(QImage::Format_RGB32);

  // Client 204 x 38, inset 2: runs over x 2..61 and 62..201 of the client.
  std::vector<QRgb> column(206, 0);
  for (const GradientRun& run : {GradientPart(kBlack, kWhite, 2, 2, 60, 34, true),
                                 GradientPart(kWhite, qRgb(255, 0, 0), 62, 2, 140, 34, true)})
    for (const GradientBand& band : run.bands())
      for (int x = band.Rect.left(); x < band.Rect.left() + band.Rect.width(); ++x) column[x] = band.Color;
  for (int x = 2; x < 202; ++x)
    for (int y = 2; y < 36; ++y)
      ASSERT_EQ(Rgb(img.pixel(1 + x, 1 + y)), Rgb(column[x])) << "client " << x << ", " << y;

  const QRgb light = ColorToRGB(clBtnHighlight, p.palette());
  const QRgb dark = ColorToRGB(clBtnShadow, p.palette());
  EXPECT_EQ(Rgb(img.pixel(0, 20)), Rgb(p.palette().color(QPalette::WindowText).rgb()));  // the border
  EXPECT_EQ(Rgb(img.pixel(1, 20)), Rgb(light));    // outer bevel, left
  EXPECT_EQ(Rgb(img.pixel(2, 20)), Rgb(light));
  EXPECT_EQ(Rgb(img.pixel(204, 20)), Rgb(dark));   // outer bevel, right
  EXPECT_EQ(Rgb(img.pixel(100, 38)), Rgb(dark));   // outer bevel, bottom
}

TEST_F(GPanelTest, GradientCoversCaptionUntilInactive) {
  TGPanel p;
  Plain(p, 160, 40);
  p.SetColor(clWhite);
  p.SetColor_1(clSkyBlue);
  p.SetColor_2(clWhite);
  p.SetCaption("WWWWWW");
  auto dark_pixels = [&p] {
    const QImage img = p.grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += qGray(img.pixel(x, y)) < 100;
    return n;
  };
  EXPECT_EQ(dark_pixels(), 0);
  p.SetActive(false);
  EXPECT_GT(dark_pixels(), 20);
  const QImage img = p.grab().toImage();
  EXPECT_EQ(Rgb(img.pixel(2, 2)), Rgb(kWhite));  // the face, in Color
}

// Equal first colours with Percent 100: the face shows Color, not the gradient's colours.
TEST_F(GPanelTest, EqualColoursShowThePlainFace) {
  TGPanel p;
  Plain(p, 80, 30);
  p.SetColor(clSkyBlue);
  p.SetColor_1(clWhite);
  p.SetColor_2(clWhite);
  p.SetColor_3(RGBColor(255, 0, 0));
  const QImage img = p.grab().toImage();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 80; ++x) ASSERT_EQ(Rgb(img.pixel(x, y)), Rgb(kSky)) << x << ", " << y;
}

// A system colour takes the palette's value at each paint.
TEST_F(GPanelTest, SystemColoursResolveAtPaintTime) {
  TGPanel p;
  Plain(p, 100, 20);
  p.SetColor_1(clBtnFace);
  p.SetColor_2(clWhite);
  for (QRgb face : {qRgb(10, 20, 30), qRgb(200, 100, 50)}) {
    QPalette pal = p.palette();
    pal.setColor(QPalette::Button, QColor(face));
    p.setPalette(pal);
    EXPECT_EQ(Rgb(p.grab().toImage().pixel(0, 10)), Rgb(face));
  }
}

}  // namespace
}  // namespace trawlex::ui
