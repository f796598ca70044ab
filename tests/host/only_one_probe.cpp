// Test helper: runs a TKelOnlyOne with the Unique given as the first argument (may be
// empty) and reports on stdout, one line each: "unique <name>", then "first" or
// "second", and "shown" each time another instance called. It then runs the event
// loop until that ends or stdin closes, prints "end" and exits with the loop's status.
// With "--child" it first starts a long-lived child process that inherits whatever
// the guard failed to close on exec.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/only_one.h"

namespace {

void Say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  trawlex::TKelOnlyOne only_one;
  only_one.Unique = argc > 1 ? argv[1] : "";
  only_one.OnAnotherInstance = [] { Say("shown"); };
  only_one.Loaded();
  std::printf("unique %s\n", only_one.Unique.c_str());
  Say(only_one.AnotherInstanceRunning() ? "second" : "first");

  if (argc > 2 && std::strcmp(argv[2], "--child") == 0) {
    // The child keeps the descriptors the parent left open across exec. The report
    // waits for the exec (which closes the pipe), since until then the child holds
    // every descriptor.
    int exec_done[2];
    if (pipe2(exec_done, O_CLOEXEC) != 0) return 1;
    pid_t child = fork();
    if (child == 0) {
      execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(exec_done[1]);
    char c;
    while (read(exec_done[0], &c, 1) < 0 && errno == EINTR) {
    }
    close(exec_done[0]);
    std::printf("child %d\n", int(child));
    std::fflush(stdout);
  }

  QSocketNotifier on_stdin(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&on_stdin, &QSocketNotifier::activated, [&] {
    char buf[64];
    if (read(STDIN_FILENO, buf, sizeof buf) <= 0) {
      on_stdin.setEnabled(false);
      app.quit();
    }
  });
  int code = app.exec();
  Say("end");
  return code;
}
