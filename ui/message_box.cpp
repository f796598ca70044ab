#include "ui/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace trawlex::ui {
namespace {

std::function<void(const QString&)> message_hook;

}  // namespace

void SetMessageHook(std::function<void(const QString& text)> hook) { message_hook = std::move(hook); }

void ShowMessageBox(QWidget* parent, const QString& text) {
  if (message_hook) {
    message_hook(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace trawlex::ui
