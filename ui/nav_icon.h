// A clickable header picture with a hover picture, an optional pressed picture, a
// hand cursor and a hint.
#pragma once

#include <QLabel>
#include <QPixmap>

namespace trawlex::ui {

class TNavIcon : public QLabel {
  Q_OBJECT

 public:
  TNavIcon(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed, const QString& hint,
           QWidget* parent = nullptr);

 signals:
  void Click();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPixmap normal_, hover_, pressed_;
};

}  // namespace trawlex::ui
