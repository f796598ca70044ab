// TGPanel: a panel that paints a colour gradient over its face, in solid bands
// computed in integer fixed-point arithmetic (scale 100). The band computation is a
// plain function (GradientPart, DrawGradient) so it can be checked without a screen;
// the panel's paintEvent draws what it returns.
#pragma once

#include <QFrame>
#include <QRect>
#include <QRgb>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <span>

class QPalette;

namespace trawlex::ui {

// A colour as the window's tables give it: 0x00BBGGRR for a plain colour, or a
// system colour 0x800000nn (nn the system colour index), resolved against the
// widget's palette each time it is painted.
using TColor = uint32_t;

constexpr TColor RGBColor(int r, int g, int b) {
  return static_cast<TColor>(r & 0xFF) | static_cast<TColor>(g & 0xFF) << 8 |
         static_cast<TColor>(b & 0xFF) << 16;
}

inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clWhite = 0x00FFFFFF;
inline constexpr TColor clRed = 0x000000FF;
inline constexpr TColor clLime = 0x0000FF00;
inline constexpr TColor clYellow = 0x0000FFFF;
inline constexpr TColor clAqua = 0x00FFFF00;
inline constexpr TColor clSkyBlue = 0x00F0CAA6;  // RGB (166, 202, 240)

inline constexpr TColor clWindow = 0x80000005;
inline constexpr TColor clWindowText = 0x80000008;
inline constexpr TColor clHighlight = 0x8000000D;
inline constexpr TColor clHighlightText = 0x8000000E;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clBtnShadow = 0x80000010;
inline constexpr TColor clGrayText = 0x80000011;
inline constexpr TColor clBtnText = 0x80000012;
inline constexpr TColor clBtnHighlight = 0x80000014;

// The RGB value of c; a system colour is taken from palette (unknown indices give
// the palette's window colour). Alpha is always 255.
QRgb ColorToRGB(TColor c, const QPalette& palette);

// Turns a stored colour into RGB at the moment the gradient is computed.
using ColorResolver = std::function<QRgb(TColor)>;

// One solid band of a run: the rectangle (right and bottom exclusive, as QRect's
// width and height say) and its colour. The last band may be empty.
struct GradientBand {
  QRect Rect;
  QRgb Color;
};

// One run from colour A to colour B over Area, with the numbers it was computed
// from. A run with StepCount 0 (equal RGB values) or a length of 0 or less has no
// bands. At most 256 bands; nothing is allocated.
struct GradientRun {
  QRect Area;
  int StepCount = 0;
  int BandSize = 0;
  int BandCount = 0;
  int Count = 0;  // bands in Bands, BandCount + 1 when drawn
  std::array<GradientBand, 256> Bands{};

  std::span<const GradientBand> bands() const { return {Bands.data(), static_cast<size_t>(Count)}; }
};

// The bands from A to B over the rectangle of width Wr and height Hr at (X0, Y0);
// Horizontal: the colour changes from left to right.
GradientRun GradientPart(QRgb A, QRgb B, int X0, int Y0, int Wr, int Hr, bool Horizontal);

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TBorderStyle { bsNone, bsSingle };

// What DrawGradient needs of a panel. Width and Height are the client size (inside
// a single-line border, bevels included).
struct GradientSpec {
  int Width = 0;
  int Height = 0;
  TBevelCut BevelInner = bvNone;
  TBevelCut BevelOuter = bvNone;
  int BevelWidth = 1;
  TColor Color_1 = clBtnFace;
  TColor Color_2 = clWhite;
  TColor Color_3 = clAqua;
  bool Horizontal = true;
  int Percent = 100;
};

// The runs a panel paints over its face: none, one or two, in client coordinates.
// Runs are chosen by comparing the stored colours (clWhite equals 0x00FFFFFF, but
// clBtnFace differs from the RGB value it stands for); resolve turns them into RGB.
struct Gradient {
  int Inset = 0;
  int RunCount = 0;
  std::array<GradientRun, 2> Runs{};

  std::span<const GradientRun> runs() const { return {Runs.data(), static_cast<size_t>(RunCount)}; }
};
Gradient DrawGradient(const GradientSpec& panel, const ColorResolver& resolve);

// A panel (plain face in Color, optional bevels, single-line border and centred
// caption, like an ordinary panel) with a gradient painted over its face and
// caption while Active. Every setter repaints. Defaults are those of an ordinary
// panel: raised outer bevel of width 1, no inner bevel, no border, face clBtnFace;
// the window's panels switch the bevels off with SetBevelOuter(bvNone).
class TGPanel : public QFrame {
  Q_OBJECT

 public:
  explicit TGPanel(QWidget* parent = nullptr);

  // The gradient.
  bool Active() const { return active_; }
  void SetActive(bool on);
  TColor Color_1() const { return color_1_; }
  void SetColor_1(TColor c);
  TColor Color_2() const { return color_2_; }
  void SetColor_2(TColor c);
  TColor Color_3() const { return color_3_; }  // not used while Percent is 100
  void SetColor_3(TColor c);
  bool Horizontal() const { return horizontal_; }  // true: colour changes left to right
  void SetHorizontal(bool on);
  int Percent() const { return percent_; }  // share of the first run, 1 to 100
  void SetPercent(int value);               // clamped to 1 .. 100

  // The plain panel.
  TColor Color() const { return color_; }  // the face
  void SetColor(TColor c);
  TBevelCut BevelInner() const { return bevel_inner_; }
  void SetBevelInner(TBevelCut b);
  TBevelCut BevelOuter() const { return bevel_outer_; }
  void SetBevelOuter(TBevelCut b);
  int BevelWidth() const { return bevel_width_; }
  void SetBevelWidth(int w);
  int BorderWidth() const { return border_width_; }  // face-coloured space between the bevels
  void SetBorderWidth(int w);
  TBorderStyle BorderStyle() const { return border_style_; }  // bsSingle: 1-pixel line outside the client area
  void SetBorderStyle(TBorderStyle s);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& text);

  // The client area (inside the border) in widget coordinates.
  QRect ClientRect() const;
  // The gradient as the next paint draws it, in client coordinates.
  Gradient CurrentGradient() const;

 signals:
  void Click();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool active_ = true;
  TColor color_1_ = clBtnFace;
  TColor color_2_ = clWhite;
  TColor color_3_ = clAqua;
  bool horizontal_ = true;
  int percent_ = 100;
  TColor color_ = clBtnFace;
  TBevelCut bevel_inner_ = bvNone;
  TBevelCut bevel_outer_ = bvRaised;
  int bevel_width_ = 1;
  int border_width_ = 0;
  TBorderStyle border_style_ = bsNone;
  QString caption_;
};

}  // namespace trawlex::ui
