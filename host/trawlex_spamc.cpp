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
// It starts once per message, so it is built to start at once: a static program of a
// few kilobytes without the C library (its start-up, with the loading of shared
// libraries, cost more than the rest of this program's life). It makes its three
// system calls (execve, write, exit_group) itself, on x86-64 Linux.
#include <cerrno>
#include <cstddef>

#include <sys/syscall.h>

namespace {

long Syscall3(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return result;
}

std::size_t Length(const char* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool Same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The value of name in the environment ("PATH=" with its "="), or nullptr.
const char* Environment(char** envp, const char* name) {
  const std::size_t n = Length(name);
  for (; *envp; ++envp) {
    std::size_t i = 0;
    while (i < n && (*envp)[i] == name[i]) ++i;
    if (i == n) return *envp + n;
  }
  return nullptr;
}

void WriteError(const char* text) { Syscall3(SYS_write, 2, long(text), long(Length(text))); }

[[noreturn]] void Exit(int status) {
  for (;;) Syscall3(SYS_exit_group, status, 0, 0);
}

const char* ErrorText(int error) {
  switch (error) {
    case EACCES: return "Permission denied";
    case ENOEXEC: return "Exec format error";
    case E2BIG: return "Argument list too long";
    case ENOMEM: return "Cannot allocate memory";
    case ELOOP: return "Too many levels of symbolic links";
    case ENAMETOOLONG: return "File name too long";
    default: return "cannot be executed";
  }
}

// As execvp: "spamc" in each folder of path in turn (an empty one is the current
// folder). Returns only when none could be run: the error that tells why (EACCES
// when one was found but not runnable, ENOENT when none was found).
int ExecSpamc(const char* path, char** argv, char** envp) {
  static const char kName[] = "spamc";
  char file[4096];
  int error = ENOENT;
  for (const char* dir = path;; ++dir) {
    const char* end = dir;
    while (*end && *end != ':') ++end;
    std::size_t n = std::size_t(end - dir);
    if (n + sizeof kName + 1 <= sizeof file) {
      for (std::size_t i = 0; i < n; ++i) file[i] = dir[i];
      if (n > 0) file[n++] = '/';
      for (std::size_t i = 0; i < sizeof kName; ++i) file[n + i] = kName[i];
      const int e = int(-Syscall3(SYS_execve, long(file), long(argv), long(envp)));
      if (e == EACCES) error = EACCES;  // as a shell: go on, report it if nothing runs
      else if (e != ENOENT && e != ENOTDIR && e != ESTALE) return e;
    }
    if (!*end) return error;
    dir = end;
  }
}

int Main(int argc, char** argv, char** envp) {
  int n = argc - 1;
  if (n >= 4 && Same(argv[argc - 4], "-c") && Same(argv[argc - 2], "-p")) n -= 4;
  // "spamc", "-x", the n words and the closing null pointer.
  char* spamc_argv[n + 3];
  spamc_argv[0] = const_cast<char*>("spamc");
  // Without -x spamc hands the message back unchanged when no spamd answers, and a
  // verdict the sender wrote into it would pass for spamd's.
  spamc_argv[1] = const_cast<char*>("-x");
  for (int i = 0; i < n; ++i) spamc_argv[2 + i] = argv[1 + i];
  spamc_argv[n + 2] = nullptr;
  const char* path = Environment(envp, "PATH=");
  const int error = ExecSpamc(path ? path : "/bin:/usr/bin", spamc_argv, envp);
  // As a shell reports a command it cannot run: 127 not found, 126 not runnable.
  if (error == ENOENT) {
    WriteError("trawlex-spamc: spamc not found on PATH (install Debian's spamc package)\n");
    return 127;
  }
  WriteError("trawlex-spamc: cannot run spamc: ");
  WriteError(ErrorText(error));
  WriteError("\n");
  return 126;
}

}  // namespace

// The process starts here, without a C library: the stack holds argc, the arguments
// and the environment.
extern "C" [[noreturn]] __attribute__((force_align_arg_pointer, used)) void TrawlexSpamcStart(long* stack) {
  const int argc = int(stack[0]);
  char** argv = reinterpret_cast<char**>(stack + 1);
  Exit(Main(argc, argv, argv + argc + 1));
}

__asm__(
    ".text\n"
    ".globl _start\n"
    "_start:\n"
    "  xor %rbp, %rbp\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call TrawlexSpamcStart\n"
    "  hlt\n");
