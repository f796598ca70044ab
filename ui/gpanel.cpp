/*
 * The file resolves TColor values against the palette and computes gradient bands in integer
 * arithmetic scaled by 100. DrawGradient splits the area inside the bevels into one or two runs
 * and has GradientPart cut each run into bands. The panel's paintEvent first draws the plain face,
 * bevels and caption. While Active, it then fills CurrentGradient's bands over them, shifted from
 * client to widget coordinates.
 */
#include "ui/gpanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cstdlib>

namespace trawlex::ui {
namespace {

// The palette colour that stands in for system colour index i.
QColor SystemColor(int i, const QPalette& pal) {
  switch (i) {
    case 0: case 10: case 11: case 15: return pal.color(QPalette::Active, QPalette::Button);
    case 1: case 16: return pal.color(QPalette::Active, QPalette::Dark);
    case 2: case 13: case 27: case 29: return pal.color(QPalette::Active, QPalette::Highlight);
    case 3: case 12: case 28: return pal.color(QPalette::Active, QPalette::Mid);
    case 5: return pal.color(QPalette::Active, QPalette::Base);
    case 6: case 21: return pal.color(QPalette::Active, QPalette::Shadow);
    case 7: case 19: return pal.color(QPalette::Active, QPalette::WindowText);
    case 8: return pal.color(QPalette::Active, QPalette::Text);
    case 9: case 14: return pal.color(QPalette::Active, QPalette::HighlightedText);
    case 17: return pal.color(QPalette::Disabled, QPalette::Text);
    case 18: return pal.color(QPalette::Active, QPalette::ButtonText);
    case 20: return pal.color(QPalette::Active, QPalette::Light);
    case 22: return pal.color(QPalette::Active, QPalette::Midlight);
    case 23: return pal.color(QPalette::Active, QPalette::ToolTipText);
    case 24: return pal.color(QPalette::Active, QPalette::ToolTipBase);
    case 26: return pal.color(QPalette::Active, QPalette::Link);
    default: return pal.color(QPalette::Active, QPalette::Window);  // 4 menu, 30 menu bar, unknown
  }
}

// Bevel of width w just inside r: raised is light at the top and left and dark at
// the bottom and right, lowered the other way round; a space bevel stays face-coloured.
void Frame3D(QPainter& p, QRect r, TBevelCut cut, int w, const QPalette& pal) {
  // bvNone and bvSpace draw nothing here.
  if (cut != bvRaised && cut != bvLowered) return;
  QColor light = ColorToRGB(clBtnHighlight, pal), dark = ColorToRGB(clBtnShadow, pal);
  QColor top_left = cut == bvRaised ? light : dark;
  QColor bottom_right = cut == bvRaised ? dark : light;
  // One ring per pass, shrinking by a pixel each time. The top and left lines stop a pixel short,
  // so the bottom-right colour takes the top-right and bottom-left corners.
  for (int k = 0; k < w && r.width() > 0 && r.height() > 0; ++k) {
    p.fillRect(QRect(r.left(), r.top(), r.width() - 1, 1), top_left);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height() - 1), top_left);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottom_right);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottom_right);
    r.adjust(1, 1, -1, -1);
  }
}

bool IsBevel(TBevelCut b) { return b == bvRaised || b == bvLowered; }

}  // namespace

QRgb ColorToRGB(TColor c, const QPalette& palette) {
  // A high byte of 0x80 marks a system colour with its index in the low byte: clBtnFace 0x8000000F
  // gives index 15, the palette's Button.
  if ((c & 0xFF000000u) == 0x80000000u) return SystemColor(static_cast<int>(c & 0xFF), palette).rgb();
  // Red is the low byte and blue the third: clSkyBlue 0x00F0CAA6 gives (166, 202, 240).
  return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

GradientRun GradientPart(QRgb A, QRgb B, int X0, int Y0, int Wr, int Hr, bool Horizontal) {
  GradientRun run;
  run.Area = QRect(X0, Y0, Wr, Hr);
  const int c1[3] = {100 * qRed(A), 100 * qGreen(A), 100 * qBlue(A)};
  const int d[3] = {100 * qRed(B) - c1[0], 100 * qGreen(B) - c1[1], 100 * qBlue(B) - c1[2]};
  // StepCount is the largest channel difference times 100. From (0,0,0) to (255,128,0), d is
  // {25500, 12800, 0} and StepCount is 25500.
  run.StepCount = std::max({std::abs(d[0]), std::abs(d[1]), std::abs(d[2])});
  const int L = Horizontal ? Wr : Hr;
  // Equal colours or no room: the band arithmetic would divide by zero; paint nothing.
  if (run.StepCount == 0 || L <= 0) return run;

  // When the length is at most StepCount / 100 there are enough colour levels for one-pixel bands.
  // Otherwise the expression is the ceiling of L / (StepCount / 100): for L 1000 and StepCount
  // 25500, (255 + 999) * 100 / 25500 = 4.
  run.BandSize = int64_t{L} * 100 <= run.StepCount
                     ? 1
                     : static_cast<int>((int64_t{run.StepCount / 100} + L - 1) * 100 / run.StepCount);
  // With L 1000 and BandSize 4 this gives 250 bands.
  run.BandCount = L / run.BandSize;
  // BandSize is the ceiling of L / (StepCount / 100), so BandCount never passes 255.
  run.Count = std::min(run.BandCount + 1, static_cast<int>(run.Bands.size()));

  int S = run.BandSize;
  for (int i = 0; i < run.Count; ++i) {
    // Only the band that would pass L is cut to the remainder.
    if ((i + 1) * run.BandSize > L) S = L - i * run.BandSize;
    int c[3];
    // The step per band truncates: red 25500 / 250 = 102, so band 249 is 102 * 249 / 100 = 253.
    for (int k = 0; k < 3; ++k) c[k] = c1[k] / 100 + (d[k] / run.BandCount) * i / 100;
    const int at = i * run.BandSize;
    run.Bands[i].Rect = Horizontal ? QRect(X0 + at, Y0, S, Hr) : QRect(X0, Y0 + at, Wr, S);
    run.Bands[i].Color = qRgb(c[0], c[1], c[2]);
  }
  return run;
}

Gradient DrawGradient(const GradientSpec& panel, const ColorResolver& resolve) {
  Gradient g;
  // Each real bevel insets the gradient by BevelWidth. The border width is not counted, so the
  // gradient covers the face-coloured space between the bevels.
  if (IsBevel(panel.BevelInner)) g.Inset += panel.BevelWidth;
  if (IsBevel(panel.BevelOuter)) g.Inset += panel.BevelWidth;
  const int inset = g.Inset;
  const int W = panel.Width - 2 * inset, H = panel.Height - 2 * inset;
  const bool hz = panel.Horizontal;
  auto add = [&](TColor a, TColor b, int x, int y, int w, int h) {
    g.Runs[g.RunCount++] = GradientPart(resolve(a), resolve(b), x, y, w, h, hz);
  };

  // At 100 percent there is one run from Color_1 to Color_2 over the whole inner area; equal
  // stored colours give none.
  if (panel.Percent >= 100) {
    if (panel.Color_1 != panel.Color_2) add(panel.Color_1, panel.Color_2, inset, inset, W, H);
    return g;
  }
  // The first run's length is at least 1: W 200 at 30 percent gives 60, and the second run then
  // starts at inset + 60 and is 140 wide.
  auto P = [&](int L) {
    int p = L * panel.Percent / 100;
    return p == 0 ? 1 : p;
  };
  if (panel.Color_1 != panel.Color_2) {
    if (hz) add(panel.Color_1, panel.Color_2, inset, inset, P(W), H);
    else add(panel.Color_1, panel.Color_2, inset, inset, W, P(H));
  }
  if (panel.Color_2 != panel.Color_3) {
    if (hz) add(panel.Color_2, panel.Color_3, inset + P(W), inset, W - P(W), H);
    else add(panel.Color_2, panel.Color_3, inset, inset + P(H), W, H - P(H));
  }
  return g;
}

TGPanel::TGPanel(QWidget* parent) : QFrame(parent) {}

void TGPanel::SetActive(bool on) { active_ = on; update(); }
void TGPanel::SetColor_1(TColor c) { color_1_ = c; update(); }
void TGPanel::SetColor_2(TColor c) { color_2_ = c; update(); }
void TGPanel::SetColor_3(TColor c) { color_3_ = c; update(); }
void TGPanel::SetHorizontal(bool on) { horizontal_ = on; update(); }
// Percent stays within 1 to 100, so P never yields 0.
void TGPanel::SetPercent(int value) { percent_ = std::clamp(value, 1, 100); update(); }
void TGPanel::SetColor(TColor c) { color_ = c; update(); }
void TGPanel::SetBevelInner(TBevelCut b) { bevel_inner_ = b; update(); }
void TGPanel::SetBevelOuter(TBevelCut b) { bevel_outer_ = b; update(); }
// The bevel width stays at least 1; the border width is never negative.
void TGPanel::SetBevelWidth(int w) { bevel_width_ = std::max(1, w); update(); }
void TGPanel::SetBorderWidth(int w) { border_width_ = std::max(0, w); update(); }
void TGPanel::SetCaption(const QString& text) { caption_ = text; update(); }

void TGPanel::SetBorderStyle(TBorderStyle s) {
  border_style_ = s;
  // The plain one-pixel QFrame box makes frameWidth 1, so ClientRect shrinks by 1 on each side.
  if (s == bsSingle) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
  update();
}

QRect TGPanel::ClientRect() const {
  const int fw = frameWidth();
  return rect().adjusted(fw, fw, -fw, -fw);
}

Gradient TGPanel::CurrentGradient() const {
  const QRect client = ClientRect();
  GradientSpec face{client.width(), client.height(), bevel_inner_, bevel_outer_, bevel_width_,
                    color_1_,       color_2_,        color_3_,     horizontal_,  percent_};
  // System colours take their value from the palette in force now.
  const QPalette pal = palette();
  // The resolver uses this palette copy only while DrawGradient runs.
  return DrawGradient(face, [&pal](TColor c) { return ColorToRGB(c, pal); });
}

void TGPanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);  // the single-line border, when there is one
  QPainter p(this);
  const QPalette pal = palette();
  QRect r = ClientRect();

  // The ordinary panel: face, outer bevel, border width, inner bevel, caption.
  p.fillRect(r, QColor(ColorToRGB(color_, pal)));
  Frame3D(p, r, bevel_outer_, bevel_width_, pal);
  if (IsBevel(bevel_outer_)) r.adjust(bevel_width_, bevel_width_, -bevel_width_, -bevel_width_);
  r.adjust(border_width_, border_width_, -border_width_, -border_width_);
  Frame3D(p, r, bevel_inner_, bevel_width_, pal);
  if (IsBevel(bevel_inner_)) r.adjust(bevel_width_, bevel_width_, -bevel_width_, -bevel_width_);
  if (!caption_.isEmpty()) {
    p.setPen(pal.color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter, caption_);
  }

  // The gradient goes over the face and the caption.
  if (!active_) return;
  // Bands are in client coordinates; with a single border they shift by 1 pixel.
  p.translate(ClientRect().topLeft());
  for (const GradientRun& run : CurrentGradient().runs())
    for (const GradientBand& band : run.bands())
      if (!band.Rect.isEmpty()) p.fillRect(band.Rect, QColor(band.Color));
}

void TGPanel::mouseReleaseEvent(QMouseEvent* event) {
  QFrame::mouseReleaseEvent(event);
  // Click fires only for a left-button release inside the panel, so dragging off cancels it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Click();
}

}  // namespace trawlex::ui
