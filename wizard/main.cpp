// Verilo: checks one program for a newer release and downloads it.
//
// With a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set) the window is
// created at once and its creation runs the steps. Without one no window system is
// started: the steps run without a window, which only silent mode can do.
#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>

#include "wizard/config.h"
#include "wizard/form1.h"
#include "wizard/options.h"
#include "wizard/steps.h"

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

bool HasDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

}  // namespace

int main(int argc, char** argv) {
  // The switches are taken as given, before Qt removes the options it knows.
  for (int i = 1; i < argc; ++i) verilo::CommandLine.emplace_back(argv[i]);
  if (auto status = verilo::AnswerInfoSwitch(verilo::CommandLine)) return *status;
  int qt_argc = 1;
  if (!HasDisplay()) {
    QCoreApplication app(qt_argc, argv);
    QCoreApplication::setApplicationName("Verilo");
    verilo::StartWizard();  // in silent mode every outcome ends the process in there
    return verilo::ExitCode & 255;
  }
  // The window system looks into the user's runtime folder. Without XDG_RUNTIME_DIR
  // Qt would make $TMPDIR/runtime-<user> for that and leave it behind: the run's
  // private folder stands in while the window system starts.
  const bool lend_runtime_folder = !Set("XDG_RUNTIME_DIR");
  if (lend_runtime_folder) {
    verilo::MakeTempFolder();
    setenv("XDG_RUNTIME_DIR", verilo::IniRec.TempDir.c_str(), 1);
  }
  QApplication app(qt_argc, argv);
  // Programs the wizard opens (a browser, the update) do not inherit it.
  if (lend_runtime_folder) unsetenv("XDG_RUNTIME_DIR");
  QApplication::setApplicationName("Verilo");
  verilo::TForm1 form;  // its creation runs the configuration and the first steps
  return app.exec();
}
