// trawlex-spamc: lets Trawlex scan through spamd. Trawlex runs its classifier as
//   ExePath Options -c ConfigDir -p UserPrefs
// With ExePath this program, Options holds spamc's own words (for example
// "-d 127.0.0.1 -p 783" or "-d host1,host2"). The trailing "-c ConfigDir -p UserPrefs"
// that Trawlex adds are dropped, because spamc reads -c and -p as options of its
// own; every other word goes to Debian's spamc unchanged, after "-x" (fail rather than
// echo the message when no spamd answers). spamc is found on PATH
// (/bin:/usr/bin when PATH is not set) and replaces this process, so the message
// on standard input, the output, the exit status and signals are spamc's.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
  std::vector<char*> words(argv + 1, argv + argc);
  const std::size_t n = words.size();
  if (n >= 4 && std::strcmp(words[n - 4], "-c") == 0 && std::strcmp(words[n - 2], "-p") == 0)
    words.resize(n - 4);
  std::vector<char*> spamc_argv;
  spamc_argv.push_back(const_cast<char*>("spamc"));
  // Without -x spamc hands the message back unchanged when no spamd answers, and a
  // verdict the sender wrote into it would pass for spamd's.
  spamc_argv.push_back(const_cast<char*>("-x"));
  spamc_argv.insert(spamc_argv.end(), words.begin(), words.end());
  spamc_argv.push_back(nullptr);
  execvp("spamc", spamc_argv.data());
  const int error = errno;
  // As a shell reports a command it cannot run: 127 not found, 126 not runnable.
  if (error == ENOENT)
    std::fprintf(stderr, "trawlex-spamc: spamc not found on PATH (install Debian's spamc package)\n");
  else
    std::fprintf(stderr, "trawlex-spamc: cannot run spamc: %s\n", std::strerror(error));
  return error == ENOENT ? 127 : 126;
}
