// The shell's "open" verb: start a program or hand a document to the desktop, detached,
// without waiting and without a shell.
//
// A regular file that begins with the ELF magic or with "#!" is a program, whether or not
// it carries the execute permission: extracted files cannot carry POSIX modes, and
// Windows starts an .exe the same way. When the caller may not execute it, the owner's
// execute permission is added to that one file (nobody else's), then the file is executed
// directly (the kernel runs a "#!" script with its interpreter). The program runs in a new
// session (double fork), so it outlives us and leaves no zombie; it inherits the current
// folder and the standard streams.
//
// Anything else, folders included, goes to xdg-open when it is on the PATH; without it the
// answer is 31 (no association). The opener is started with posix_spawn in a session of
// its own, and its verdict is awaited for a short while: when it cannot find or start an
// application for the document it ends at once with a failure, which is reported (2 when
// the document is missing, else 31); an opener still running after that while has handed
// the document on and counts as started.
//
// Parameters are split into arguments by the rules of the Windows C runtime: blanks
// separate arguments; a double quote starts or ends a quoted part, inside which blanks are
// kept; two double quotes inside a quoted part give one literal quote; 2n backslashes
// before a quote give n backslashes and the quote is a quote, 2n + 1 give n backslashes and
// a literal quote; backslashes elsewhere are literal.
//
// Results follow the Win32 call: above 32 on success (42), otherwise 2 file not found,
// 3 path not found, 5 access denied, 8 out of memory, 11 bad format, 31 no association.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/internal.h"
#include "platform/platform.h"

namespace vlr::plat {
namespace {

using detail::kNativeSize;

constexpr std::intptr_t kStarted = 42;
constexpr std::size_t kMaxArguments = 256;
constexpr int kOpenerVerdictMs = 2000;  // how long an opener's failure is waited for
constexpr int kOpenerFileMissing = 2;   // xdg-open's exit code for a missing document

std::intptr_t ShellError(int error) {
  switch (error) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM: return 5;
    case ENOMEM:
    case E2BIG: return 8;
    case ENOEXEC: return 11;
    default: return 31;
  }
}

// Splits text into argv[first...] (storage holds the argument texts); returns the count.
std::size_t SplitArguments(const char* text, char* storage, std::size_t storageSize,
                           char** argv, std::size_t first) {
  std::size_t count = first;
  char* out = storage;
  char* const limit = storage + storageSize - 1;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || count + 1 >= kMaxArguments) break;
    char* argument = out;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        std::size_t n = 0;
        while (p[n] == '\\') ++n;
        if (p[n] == '"') {
          for (std::size_t i = 0; i < n / 2 && out < limit; ++i) *out++ = '\\';
          if (n % 2 == 1) {
            if (out < limit) *out++ = '"';
            p += n + 1;
          } else {
            p += n;  // the quote is handled as a quote next
          }
        } else {
          for (std::size_t i = 0; i < n && out < limit; ++i) *out++ = '\\';
          p += n;
        }
      } else if (*p == '"') {
        if (quoted && p[1] == '"') {
          if (out < limit) *out++ = '"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        if (out < limit) *out++ = *p;
        ++p;
      }
    }
    *out++ = '\0';
    argv[count++] = argument;
    if (out >= limit) break;
  }
  argv[count] = nullptr;
  return count;
}

bool FindOnPath(const char* name, char* out, std::size_t size) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || *path == '\0') path = "/usr/local/bin:/usr/bin:/bin";
  while (*path) {
    const std::size_t length = std::strcspn(path, ":");
    if (length > 0 && length + std::strlen(name) + 2 <= size) {
      std::memcpy(out, path, length);
      out[length] = '/';
      std::strcpy(out + length + 1, name);
      if (::access(out, X_OK) == 0) return true;
    }
    path += length;
    if (*path == ':') ++path;
  }
  return false;
}

// Starts the program detached; 0 when it was executed, else the errno of the failure.
int Spawn(const char* program, char* const* argv) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild < 0) {
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
      }
      ::_exit(0);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(program, argv);
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do n = ::read(report[0], &error, sizeof error);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Starts the document opener; 0 when it started and did not fail within the verdict time,
// -1 when it ended with a failure (its exit code in *exitCode), else the errno of the
// failed start.
int SpawnOpener(const char* program, char* const* argv, int* exitCode) {
  posix_spawnattr_t attributes;
  if (int error = ::posix_spawnattr_init(&attributes)) return error;
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int error = ::posix_spawn(&child, program, nullptr, &attributes, argv, environ);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) return error;
  for (int waited = 0; waited < kOpenerVerdictMs; waited += 10) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
      *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return -1;
    }
    if (done < 0 && errno != EINTR) return 0;  // not ours to wait for (SIGCHLD ignored)
    const timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  return 0;
}

bool IsProgram(const char* native, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  const int fd = ::open(native, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[4] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return (n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
         (n >= 2 && head[0] == '#' && head[1] == '!');
}

}  // namespace

std::intptr_t ShellOpen(const char* file, const char* parameters) {
  char native[kNativeSize];
  if (!detail::Native(file, native)) return 3;
  struct stat st;
  if (::stat(native, &st) != 0) return ShellError(errno);

  char* argv[kMaxArguments + 1];
  char storage[kNativeSize];
  char program[kNativeSize];
  if (IsProgram(native, st)) {
    if (::access(native, X_OK) != 0) ::chmod(native, (st.st_mode & 07777) | S_IXUSR);
    detail::CopyNative(program, sizeof program, native);
    argv[0] = program;
    char text[kNativeSize] = "";
    if (parameters != nullptr) AnsiToLocal(parameters, text, sizeof text);
    SplitArguments(text, storage, sizeof storage, argv, 1);
  } else {
    if (!FindOnPath("xdg-open", program, sizeof program)) return 31;
    argv[0] = program;
    argv[1] = native;
    argv[2] = nullptr;
    int exitCode = 0;
    const int error = SpawnOpener(program, argv, &exitCode);
    if (error < 0) return exitCode == kOpenerFileMissing ? 2 : 31;
    return error == 0 ? kStarted : ShellError(error);
  }
  const int error = Spawn(program, argv);
  return error == 0 ? kStarted : ShellError(error);
}

}  // namespace vlr::plat
