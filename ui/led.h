// TLed: the state indicator, a small round lamp in one colour (the window uses
// clRed, clLime and clYellow). Its size is fixed to its picture.
#pragma once

#include <QWidget>

#include "ui/gpanel.h"

namespace trawlex::ui {

class TLed : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSize = 16;  // width and height of the lamp's picture

  explicit TLed(QWidget* parent = nullptr);

  TColor Color() const { return color_; }
  // Repaints in c (system colours resolve against the palette when painted).
  void SetColor(TColor c);

  QSize sizeHint() const override { return {kSize, kSize}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TColor color_ = clRed;
};

}  // namespace trawlex::ui
