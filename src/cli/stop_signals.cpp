#include "cli/stop_signals.h"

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
// Taken by the first SIGINT; a lock-free atomic is safe to use in a handler.
std::atomic<int> gInterruptFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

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
