// A one-line label that cuts a text too long for its width with "…" (on the side the
// text loses least) and then shows the whole text as its tooltip. Screen readers get
// the whole text, after the label's caption when it has one.
#pragma once

#include <QLabel>

namespace trawlex::ui {

class TElidedLabel : public QLabel {
  Q_OBJECT
 public:
  TElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);

  // The whole text; text() is what shows.
  QString FullText() const { return full_; }
  void SetFullText(const QString& text);
  // The caption that names the value for screen readers ("Last result:").
  void SetCaption(const QString& caption);
  bool IsCut() const { return text() != full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Cut();

  QString full_, caption_;
  Qt::TextElideMode mode_;
};

}  // namespace trawlex::ui
