#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/stop_signals.h"

namespace vimora {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler may run on any thread at any moment, so everything it reads is a lock-free
// atomic, and a clean-up's fields are written before its state says it is ready.
static_assert(std::atomic<int>::is_always_lock_free);

struct CleanupSlot {
  enum : int { kFree, kTaken, kReady };
  std::atomic<int> state{kFree};
  StopCleanup cleanup = nullptr;
  const void* data = nullptr;
};
CleanupSlot gCleanups[8];

// Armed by a StopSignals object: the pipe to write to and, one bit each, the signals
// that go there instead of stopping the process.
std::atomic<int> gEventFd{-1};
std::atomic<int> gEventSignals{0};
std::atomic<bool> gEventOnce{false};

int Bit(int signal) {
  return 1 << signal;
}

void OnStopSignal(int signal) {
  const int saved = errno;
  if (gEventSignals.load() & Bit(signal)) {
    // In the first-interrupt mode the pipe is taken, so that the next signal stops.
    const int fd = gEventOnce.load() ? gEventFd.exchange(-1) : gEventFd.load();
    if (fd >= 0) {
      const auto byte = static_cast<unsigned char>(signal);
      // The pipe does not block: with it full, a stop is already on its way.
      [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
      errno = saved;
      return;
    }
  }
  for (CleanupSlot& slot : gCleanups) {
    if (slot.state.load(std::memory_order_acquire) == CleanupSlot::kReady) slot.cleanup(slot.data);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  errno = saved;
}

sigset_t StopSet() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : kStopSignals) sigaddset(&stops, s);
  return stops;
}

}  // namespace

bool InstallStopHandlers(std::string* error) {
  static bool installed = false;
  if (installed) return true;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kStopSignals) {
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    if (sigaction(s, &action, nullptr) != 0) {
      if (error) *error = "cannot handle signal " + std::to_string(s) + ": " + std::strerror(errno);
      return false;
    }
  }
  installed = true;
  return true;
}

int AddStopCleanup(StopCleanup cleanup, const void* data) {
  for (size_t i = 0; i < std::size(gCleanups); ++i) {
    int expected = CleanupSlot::kFree;
    if (!gCleanups[i].state.compare_exchange_strong(expected, CleanupSlot::kTaken)) continue;
    gCleanups[i].cleanup = cleanup;
    gCleanups[i].data = data;
    gCleanups[i].state.store(CleanupSlot::kReady, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void RemoveStopCleanup(int id) {
  if (id < 0 || static_cast<size_t>(id) >= std::size(gCleanups)) return;
  gCleanups[id].state.store(CleanupSlot::kFree, std::memory_order_release);
}

StopSignalsBlocked::StopSignalsBlocked() {
  const sigset_t stops = StopSet();
  pthread_sigmask(SIG_BLOCK, &stops, &previous_);
}

StopSignalsBlocked::~StopSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

StopSignals::StopSignals(QObject* parent) : QObject(parent) {}

StopSignals::~StopSignals() {
  Disarm();
  Close();
}

bool StopSignals::Arm(Catch which, std::string* error) {
  Disarm();
  Close();
  if (!InstallStopHandlers(error)) return false;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("cannot make the signal pipe: ") + std::strerror(errno);
    return false;
  }
  fds_[0].reset(ends[0]);
  fds_[1].reset(ends[1]);
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0].get(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadPipe(); });
  armed_ = true;
  gEventOnce = which == Catch::kFirstInterrupt;
  gEventFd = fds_[1].get();
  gEventSignals =
      which == Catch::kFirstInterrupt ? Bit(SIGINT) : Bit(SIGINT) | Bit(SIGTERM) | Bit(SIGHUP);
  return true;
}

void StopSignals::Disarm() {
  gEventSignals = 0;
  gEventFd = -1;
  armed_ = false;
  // The notifier may be the one whose signal is being handled: it goes with the object
  // or at the next Arm, not now.
  if (notifier_) notifier_->setEnabled(false);
}

void StopSignals::Close() {
  notifier_.reset();
  for (UniqueFd& fd : fds_) fd.reset();
}

void StopSignals::ReadPipe() {
  unsigned char bytes[16];
  ssize_t n;
  while (armed_ && (n = ::read(fds_[0].get(), bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n && armed_; ++i) emit Received(bytes[i]);
  }
}

}  // namespace vimora
