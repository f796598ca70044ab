// trawlex-spamc: lets Trawlex scan through spamd. Trawlex runs its classifier as
//   ExePath Options -c ConfigDir -p UserPrefs
// With ExePath this program, Options holds spamc's own words (for example
// "-d 127.0.0.1 -p 783" or "-d host1,host2"). The trailing "-c ConfigDir -p UserPrefs"
// that Trawlex adds are dropped, because spamc reads -c and -p as options of its
// own; every other word goes to Debian's spamc unchanged, after "-x" (fail rather than
// echo the message when no spamd answers). spamc is found on PATH
// (/bin:/usr/bin when PATH is not set) and replaces this process, so the message
// on standard input, the output, the exit status and signals are spamc's.
//
// It runs once per message, so it starts lean: it uses nothing of the C++ runtime
// (no allocation, no exceptions) and loads only the C library.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv) {
  int n = argc - 1;
  if (n >= 4 && std::strcmp(argv[argc - 4], "-c") == 0 && std::strcmp(argv[argc - 2], "-p") == 0) n -= 4;
  // "spamc", "-x", the n words and the closing null pointer.
  char* spamc_argv[n + 3];
  spamc_argv[0] = const_cast<char*>("spamc");
  // Without -x spamc hands the message back unchanged when no spamd answers, and a
  // verdict the sender wrote into it would pass for spamd's.
  spamc_argv[1] = const_cast<char*>("-x");
  for (int i = 0; i < n; ++i) spamc_argv[2 + i] = argv[1 + i];
  spamc_argv[n + 2] = nullptr;
  execvp("spamc", spamc_argv);
  const int error = errno;
  // As a shell reports a command it cannot run: 127 not found, 126 not runnable.
  if (error == ENOENT)
    std::fprintf(stderr, "trawlex-spamc: spamc not found on PATH (install Debian's spamc package)\n");
  else
    std::fprintf(stderr, "trawlex-spamc: cannot run spamc: %s\n", std::strerror(error));
  return error == ENOENT ? 127 : 126;
}
