// Verilo: checks one program for a newer release and downloads it.
#include <QApplication>
#include <cstdlib>

#include "wizard/config.h"
#include "wizard/form1.h"
#include "wizard/steps.h"

int main(int argc, char** argv) {
  // The switches are taken as given, before Qt removes the options it knows.
  for (int i = 1; i < argc; ++i) verilo::CommandLine.emplace_back(argv[i]);
  int qt_argc = 1;
  // The window system looks into the user's runtime folder. Without XDG_RUNTIME_DIR
  // Qt would make $TMPDIR/runtime-<user> for that and leave it behind: the run's
  // private folder stands in while the window system starts.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool lend_runtime_folder = !runtime || !*runtime;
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
