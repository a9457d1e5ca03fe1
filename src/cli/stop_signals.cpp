#include "cli/stop_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace vimora::cli {
namespace {

// Written while the stop signals are blocked, so no handler sees them half-way.
int gPendingDir = -1;
char gPendingName[NAME_MAX + 1];
volatile sig_atomic_t gHavePending = 0;
int gFolderParent = -1;
int gFolderFd = -1;
char gFolderName[NAME_MAX + 1];
volatile sig_atomic_t gHaveFolder = 0;
// Taken by the first SIGINT; a lock-free atomic is safe to use in a handler.
std::atomic<int> gInterruptFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties the working folder and removes it, with the system's own directory reads and
// unlinks only: nothing here allocates or takes a lock, so it is safe in a handler.
// Another thread of the run may still add a file while this runs (the recording's frame
// file, the scaled frames' store), so the folder is emptied again until it can be
// removed; once it is gone, nothing can be made in it.
void RemovePendingFolder() {
  alignas(struct dirent64) char buffer[4096];
  for (int attempt = 0; attempt < 64; ++attempt) {
    // Entries removed while the folder is being read can make the read skip others, so it
    // is read again from the start until nothing is left (or it stops shrinking).
    for (int round = 0; round < 16; ++round) {
      if (::lseek(gFolderFd, 0, SEEK_SET) != 0) break;
      bool removed = false;
      ssize_t got;
      while ((got = ::getdents64(gFolderFd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
          const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
          at += entry->d_reclen;
          if (IsDots(entry->d_name)) continue;
          if (::unlinkat(gFolderFd, entry->d_name, 0) == 0 ||
              ::unlinkat(gFolderFd, entry->d_name, AT_REMOVEDIR) == 0) {
            removed = true;
          }
        }
      }
      if (!removed) break;
    }
    if (::unlinkat(gFolderParent, gFolderName, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) return;
  }
}

void OnStopSignal(int signal) {
  if (signal == SIGINT) {
    const int fd = gInterruptFd.exchange(-1);
    if (fd >= 0) {
      const int saved = errno;
      const char byte = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
      errno = saved;
      return;
    }
  }
  if (gHavePending) ::unlinkat(gPendingDir, gPendingName, 0);
  if (gHaveFolder) RemovePendingFolder();
  // Die of the same signal, so that the caller sees how the run ended.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

sigset_t StopSet() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  return stops;
}

}  // namespace

void InstallStopHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

void SetPendingFile(int dirFd, const std::string& name) {
  StopSignalsBlocked blocked;
  const size_t length = std::min(name.size(), sizeof gPendingName - 1);
  std::memcpy(gPendingName, name.data(), length);
  gPendingName[length] = '\0';
  gPendingDir = dirFd;
  gHavePending = 1;
}

void ClearPendingFile() {
  gHavePending = 0;
}

void SetPendingFolder(int parentDirFd, const std::string& name, int folderFd) {
  StopSignalsBlocked blocked;
  const size_t length = std::min(name.size(), sizeof gFolderName - 1);
  std::memcpy(gFolderName, name.data(), length);
  gFolderName[length] = '\0';
  gFolderParent = parentDirFd;
  gFolderFd = folderFd;
  gHaveFolder = 1;
}

void ClearPendingFolder() {
  gHaveFolder = 0;
}

void ArmInterrupt(int fd) {
  gInterruptFd = fd;
}

void DisarmInterrupt() {
  gInterruptFd = -1;
}

StopSignalsBlocked::StopSignalsBlocked() {
  const sigset_t stops = StopSet();
  pthread_sigmask(SIG_BLOCK, &stops, &previous_);
}

StopSignalsBlocked::~StopSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace vimora::cli
