// Loaded into a program under test with LD_PRELOAD, to bring about what a test cannot
// otherwise make happen on demand, from outside the program and with its own code
// unchanged. Each is off unless its environment variable is set:
//   VIMORA_TEST_FAIL_GD_CREATE=n    the n-th gdImageCreate finds no memory (returns null)
//   VIMORA_TEST_HOLD_GD_CREATE=path the first gdImageCreate makes the file path and then
//                                   waits (at most 60 s) before it goes on, so that a
//                                   test can act while the GIF is being written
//   VIMORA_TEST_NO_TMPFILE=1        opening with O_TMPFILE fails as on a file system
//                                   without it (EOPNOTSUPP)
//   VIMORA_TEST_SLOW_GD_CREATE=path every gdImageCreate, one at a time, adds a byte to
//                                   the file path and then takes 300 ms: a GIF of many
//                                   frames takes long, and a test sees how far it got
#include <dlfcn.h>
#include <fcntl.h>
#include <gd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

long EnvNumber(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atol(value) : 0;
}

bool RefuseTmpfile(int flags) {
  static const bool refuse = EnvNumber("VIMORA_TEST_NO_TMPFILE") != 0;
  if (refuse && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return true;
  }
  return false;
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" {

gdImagePtr gdImageCreate(int sx, int sy) {
  using Fn = gdImagePtr (*)(int, int);
  static const Fn real = Next<Fn>("gdImageCreate");
  static const long failAt = EnvNumber("VIMORA_TEST_FAIL_GD_CREATE");
  static std::atomic<long> calls{0};
  const long call = ++calls;
  if (call == 1) {
    if (const char* hold = std::getenv("VIMORA_TEST_HOLD_GD_CREATE")) {
      const int fd = ::open(hold, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
      for (int i = 0; i < 600; ++i) ::usleep(100 * 1000);
    }
  }
  if (const char* slow = std::getenv("VIMORA_TEST_SLOW_GD_CREATE")) {
    // One at a time, so that the GIF's length does not depend on the machine's cores.
    static std::mutex one;
    std::lock_guard lock(one);
    const int fd = ::open(slow, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const char mark = '.';
      if (::write(fd, &mark, 1) != 1) std::abort();
      ::close(fd);
    }
    ::usleep(300 * 1000);
  }
  if (call == failAt) return nullptr;
  return real(sx, sy);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (RefuseTmpfile(flags)) return -1;
  using Fn = int (*)(const char*, int, ...);
  static const Fn real = Next<Fn>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (RefuseTmpfile(flags)) return -1;
  using Fn = int (*)(const char*, int, ...);
  static const Fn real = Next<Fn>("open64");
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (RefuseTmpfile(flags)) return -1;
  using Fn = int (*)(int, const char*, int, ...);
  static const Fn real = Next<Fn>("openat");
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (RefuseTmpfile(flags)) return -1;
  using Fn = int (*)(int, const char*, int, ...);
  static const Fn real = Next<Fn>("openat64");
  return real(dir, path, flags, mode);
}

}  // extern "C"
