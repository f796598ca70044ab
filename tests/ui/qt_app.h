// One QApplication on the offscreen platform for the tests of the window.
#pragma once

#include <QApplication>
#include <cstdlib>
#include <string>

namespace ui_test {

inline QApplication* EnsureQtApp() {
  static int argc = 1;
  static char name[] = "trawlex_ui_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
  }
  return static_cast<QApplication*>(QApplication::instance());
}

// Where the tests save the screenshots that a person looks at.
inline std::string ScreenshotPath(const std::string& name) {
  return std::string(TEST_BINARY_DIR) + "/screenshots/" + name + ".png";
}

}  // namespace ui_test
