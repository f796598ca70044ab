// Modal messages of the window: a message box, or in tests a hook that answers it.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace trawlex::ui {

// When set, every message the window would show modally goes to the hook instead,
// which returns at once; tests answer message boxes this way, without polling.
void SetMessageHook(std::function<void(const QString& text)> hook);

// The message box for text: the standard icon, one plain OK button and the
// application's title as caption.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text,
                                            QMessageBox::Icon icon = QMessageBox::Warning);

// Shows text in that message box, modal and centred over parent (or the screen);
// returns once it is closed.
void ShowMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon = QMessageBox::Warning);

}  // namespace trawlex::ui
