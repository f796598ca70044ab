// A header icon that selects a page: a 48 x 48 picture with a hover picture, an
// optional pressed picture, a hand cursor and a hint. It is a button: reached with
// Tab (a click with the mouse leaves the focus where it was), pressed with the mouse,
// Space or Enter, and named by its hint for screen readers.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace trawlex::ui {

class TNavIcon : public QAbstractButton {
  Q_OBJECT

 public:
  TNavIcon(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed, const QString& hint,
           QWidget* parent = nullptr);

  QSize sizeHint() const override { return normal_.deviceIndependentSize().toSize(); }

 signals:
  void Click();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPixmap normal_, hover_, pressed_;
};

}  // namespace trawlex::ui
