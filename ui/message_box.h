// Modal messages of the window: a message box, or in tests a hook that answers it.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace trawlex::ui {

// When set, every message the window would show modally goes to the hook instead,
// which returns at once; tests answer message boxes this way, without polling.
void SetMessageHook(std::function<void(const QString& text)> hook);

// Shows text in a modal message box with one OK button, the application's title as
// caption, centred over parent (or the screen); returns once it is closed.
void ShowMessageBox(QWidget* parent, const QString& text);

}  // namespace trawlex::ui
