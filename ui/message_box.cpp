#include "ui/message_box.h"

#include <QAbstractButton>
#include <QApplication>

namespace trawlex::ui {
namespace {

std::function<void(const QString&)> message_hook;

}  // namespace

void SetMessageHook(std::function<void(const QString& text)> hook) { message_hook = std::move(hook); }

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon) {
  auto box = std::make_unique<QMessageBox>(icon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
  // The desktop's icon theme may put a picture on the button; the button says OK.
  for (QAbstractButton* button : box->buttons()) button->setIcon(QIcon());
  return box;
}

void ShowMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon) {
  if (message_hook) {
    message_hook(text);
    return;
  }
  MakeMessageBox(parent, text, icon)->exec();
}

}  // namespace trawlex::ui
