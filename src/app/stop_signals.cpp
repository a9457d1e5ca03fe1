/*
 * Turns process signals into Received on the event loop: Install makes a pipe and puts OnSignal in
 * place, OnSignal writes one byte, the notifier wakes the loop and ReadPipe emits once per byte.
 * The write end and the former handlers are globals because a signal handler gets no object
 * pointer.
 */
#include "app/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace vimora {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kSignals)];
volatile sig_atomic_t g_writeFd = -1;

void OnSignal(int signal) {
  // The interrupted code may be about to look at errno, so the write must not change it.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  // The pipe does not block: with it full, a stop is already on its way.
  const ssize_t written = ::write(g_writeFd, &byte, 1);
  (void)written;
  errno = saved;
}

QString ErrnoText() {
  return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {}

// The former handlers go back before the pipe closes, or a signal in between would write to a
// closed descriptor.
StopSignals::~StopSignals() {
  if (installed_) {
    for (size_t i = 0; i < std::size(kSignals); ++i)
      sigaction(kSignals[i], &g_previous[i], nullptr);
  }
  // The notifier must go before the descriptor it watches.
  notifier_.reset();
  if (readFd_ >= 0) ::close(readFd_);
  if (g_writeFd >= 0) {
    ::close(g_writeFd);
    g_writeFd = -1;
  }
}

bool StopSignals::Install(QString* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = QStringLiteral("cannot make the signal pipe: ") + ErrnoText();
    return false;
  }
  readFd_ = fds[0];
  g_writeFd = fds[1];
  notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadPipe(); });

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
      *error = QStringLiteral("cannot handle signal %1: ").arg(kSignals[i]) + ErrnoText();
      // Undoes only what was replaced: if SIGHUP fails at i = 2, SIGINT and SIGTERM get their
      // handlers back.
      for (size_t j = 0; j < i; ++j) sigaction(kSignals[j], &g_previous[j], nullptr);
      return false;
    }
  }
  installed_ = true;
  return true;
}

void StopSignals::ReadPipe() {
  unsigned char bytes[16];
  ssize_t n;
  // The read end does not block either, so an empty pipe ends the loop with -1.
  while ((n = ::read(readFd_, bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) emit Received(bytes[i]);
  }
}

}  // namespace vimora
