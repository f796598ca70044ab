// TGauge: the spam meter, a vertical bar from 0 to 100 that fills from the bottom
// in sky blue on white and shows its value as text ("58%").
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace trawlex::ui {

class TGauge : public QWidget {
  Q_OBJECT

 public:
  explicit TGauge(QWidget* parent = nullptr);

  int Progress() const { return progress_; }
  // Clamped to 0 .. 100; repaints.
  void SetProgress(int value);
  // The text drawn on the bar, e.g. "58%".
  QString Text() const;

  QColor ForeColor() const { return fore_; }  // the filled part
  QColor BackColor() const { return back_; }  // the rest

  QSize sizeHint() const override { return {49, 225}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int progress_ = 0;
  QColor fore_{166, 202, 240};
  QColor back_{Qt::white};
};

}  // namespace trawlex::ui
