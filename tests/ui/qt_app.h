// One QApplication on the offscreen platform for the tests of the window.
#pragma once

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ui_test {

inline QApplication* EnsureQtApp() {
  static int argc = 1;
  static char name[] = "trawlex_ui_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A runtime folder of this test program's own: the window's single-instance
    // guard must not meet the windows of tests running beside it.
    struct RuntimeFolder {
      std::string path = (std::filesystem::temp_directory_path() / "trawlex-ui-XXXXXX").string();
      ~RuntimeFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
      }
    };
    static RuntimeFolder runtime;
    if (mkdtemp(runtime.path.data())) setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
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
