#pragma once

// Read before every source file of the libraries that use the POSIX file calls (open,
// read, write, fstat), so that they build against the Microsoft C runtime unchanged. Each
// flag keeps the meaning the code relies on, or is dropped where Windows has nothing to
// guard against.

#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#ifdef _WIN32
// The runtime opens files in text mode unless told otherwise, turning every 0x0a written
// into 0x0d 0x0a and stopping reads at 0x1a: every file opened here holds bytes. Keeping a
// descriptor from child processes is what close-on-exec means on Windows.
#ifndef O_CLOEXEC
#define O_CLOEXEC (O_BINARY | O_NOINHERIT)
#endif
// Opening a file never blocks on a writer (no FIFOs) nor adopts a terminal here.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
// The runtime's open follows symbolic links, which only administrators (or developer
// mode) can make; the safe-output rules for links belong to the Windows output code.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
// The longest name in a folder, as NTFS allows it (the runtime's limits.h gives it only to
// strict POSIX builds).
#ifndef NAME_MAX
#define NAME_MAX 255
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(m) 0
#endif
// Without symbolic links worth telling apart, the file's own status is the link's.
#define lstat stat
// The thread-safe local time under its POSIX name; the runtime has it with the
// arguments the other way round.
inline struct tm* localtime_r(const time_t* when, struct tm* out) {
  return localtime_s(out, when) == 0 ? out : nullptr;
}
#endif
