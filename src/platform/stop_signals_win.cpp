// Windows has no stop signals: a console program gets console control events instead,
// each on a thread the system starts for it. Ctrl-C and Ctrl-Break stand for SIGINT;
// closing the console, a logoff and a shutdown for SIGTERM. "Held back" is a lock that
// the event's thread takes before it looks at the clean-ups, and a hard stop runs them
// (newest first, so that a file open in the working folder is closed before the folder
// goes) and ends the process the way the default handler would have.

#include <windows.h>

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <iterator>

#include "platform/stop_signals.h"

namespace vimora {
namespace {

// The exit code the system's own handler gives a process it ends for Ctrl-C.
constexpr UINT kControlCExit = 0xC000013A;

struct CleanupSlot {
  bool taken = false;
  StopCleanup cleanup = nullptr;
  const void* data = nullptr;
  unsigned long order = 0;
};

CRITICAL_SECTION& Lock() {
  static CRITICAL_SECTION lock = [] {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    return section;
  }();
  return lock;
}

CleanupSlot gCleanups[8];
unsigned long gOrder = 0;

// Armed by a StopSignals object: it, and which events go to it instead of stopping the
// process. Read and changed under Lock().
StopSignals* gArmed = nullptr;
bool gEveryEvent = false;

int SignalOf(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
}

void RunCleanups() {
  // Newest first.
  bool ran[std::size(gCleanups)] = {};
  for (;;) {
    int newest = -1;
    for (size_t i = 0; i < std::size(gCleanups); ++i) {
      if (!gCleanups[i].taken || ran[i]) continue;
      if (newest < 0 || gCleanups[i].order > gCleanups[newest].order) newest = static_cast<int>(i);
    }
    if (newest < 0) return;
    ran[newest] = true;
    gCleanups[newest].cleanup(gCleanups[newest].data);
  }
}

BOOL WINAPI OnControlEvent(DWORD event) {
  const int signal = SignalOf(event);
  EnterCriticalSection(&Lock());
  if (gArmed && (gEveryEvent || signal == SIGINT)) {
    QPointer<StopSignals> target(gArmed);
    // Only the first interrupt is an event in that mode; the next one stops.
    if (!gEveryEvent) gArmed = nullptr;
    QMetaObject::invokeMethod(
        target.data(),
        [target, signal] {
          if (target) emit target->Received(signal);
        },
        Qt::QueuedConnection);
    LeaveCriticalSection(&Lock());
    return TRUE;
  }
  RunCleanups();
  // The lock stays taken: nothing of the run may change what the clean-ups removed.
  TerminateProcess(GetCurrentProcess(), kControlCExit);
  return TRUE;
}

}  // namespace

bool InstallStopHandlers(std::string* error) {
  static bool installed = false;
  if (installed) return true;
  if (!SetConsoleCtrlHandler(OnControlEvent, TRUE)) {
    if (error) *error = "cannot handle console control events";
    return false;
  }
  installed = true;
  return true;
}

int AddStopCleanup(StopCleanup cleanup, const void* data) {
  EnterCriticalSection(&Lock());
  int id = -1;
  for (size_t i = 0; i < std::size(gCleanups); ++i) {
    if (gCleanups[i].taken) continue;
    gCleanups[i] = {true, cleanup, data, ++gOrder};
    id = static_cast<int>(i);
    break;
  }
  LeaveCriticalSection(&Lock());
  return id;
}

void RemoveStopCleanup(int id) {
  if (id < 0 || static_cast<size_t>(id) >= std::size(gCleanups)) return;
  EnterCriticalSection(&Lock());
  gCleanups[id].taken = false;
  LeaveCriticalSection(&Lock());
}

StopSignalsBlocked::StopSignalsBlocked() {
  EnterCriticalSection(&Lock());
}

StopSignalsBlocked::~StopSignalsBlocked() {
  LeaveCriticalSection(&Lock());
}

StopSignals::StopSignals(QObject* parent) : QObject(parent) {}

StopSignals::~StopSignals() {
  Disarm();
}

bool StopSignals::Arm(Catch which, std::string* error) {
  Disarm();
  if (!InstallStopHandlers(error)) return false;
  EnterCriticalSection(&Lock());
  gArmed = this;
  gEveryEvent = which == Catch::kEverySignal;
  LeaveCriticalSection(&Lock());
  armed_ = true;
  return true;
}

void StopSignals::Disarm() {
  EnterCriticalSection(&Lock());
  if (gArmed == this) gArmed = nullptr;
  LeaveCriticalSection(&Lock());
  armed_ = false;
}

// Events arrive through the event loop (Received is queued to this object's thread);
// there is no pipe to read or close.
void StopSignals::ReadPipe() {}
void StopSignals::Close() {}

}  // namespace vimora
