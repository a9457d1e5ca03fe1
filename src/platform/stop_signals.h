#pragma once

#include <signal.h>

#include <QObject>

#include <memory>
#include <string>

#include "platform/unique_fd.h"

class QSocketNotifier;

namespace vimora {

// The stop signals are SIGINT, SIGTERM and SIGHUP (Ctrl-C in its terminal, a logout,
// kill). Each one either becomes an event of the event loop (while a StopSignals object
// asks for it) or is a hard stop: the handler runs the registered clean-ups and the
// process dies of the same signal, so that whoever started it sees how it ended.

// Puts the handler in place for the stop signals; a signal that was ignored when the
// process started (nohup, a background job) stays ignored. Once per process: later calls
// do nothing. False with the reason when a handler could not be set.
[[nodiscard]] bool InstallStopHandlers(std::string* error = nullptr);

// A clean-up for a hard stop. It runs in the signal handler, so it may only make calls
// that are safe there (no allocation, no lock, no stdio); data is the pointer given at
// registration.
using StopCleanup = void (*)(const void* data);

// Registers a clean-up, which runs on a hard stop until it is withdrawn. data must stay
// valid until then. Returns the registration's id, or -1 when every place is taken (a
// handful, as many as the objects a process keeps that need them).
int AddStopCleanup(StopCleanup cleanup, const void* data);
// Withdraws a registration; id -1 does nothing.
void RemoveStopCleanup(int id);

// Holds the stop signals back on the calling thread for its lifetime, so that a
// registration and the thing it cleans up change together.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
#ifndef _WIN32
  sigset_t previous_;  // Windows holds them back with a lock instead
#endif
};

// Stop signals as a Qt signal on the thread that arms them: the handler only writes the
// signal's number into a pipe, and the event loop reads it there. One armed instance per
// process.
class StopSignals : public QObject {
  Q_OBJECT
 public:
  enum class Catch {
    // Every stop signal becomes an event, for as long as the object is armed.
    kEverySignal,
    // Only the first SIGINT does; it disarms, so a second one, and any other stop
    // signal, is a hard stop.
    kFirstInterrupt,
  };

  explicit StopSignals(QObject* parent = nullptr);
  // Disarms. The handlers stay: later stop signals are hard stops.
  ~StopSignals() override;

  // Installs the handlers (InstallStopHandlers) and arms. False, with the reason, when
  // the pipe or a handler could not be set up.
  [[nodiscard]] bool Arm(Catch which, std::string* error);
  // From now on every stop signal is a hard stop. Safe to call from a slot of Received.
  void Disarm();

 signals:
  void Received(int signal);

 private:
  void ReadPipe();
  void Close();

  bool armed_ = false;
  UniqueFd fds_[2];  // the pipe the handler writes to (POSIX): its reading end, its writing end
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vimora
