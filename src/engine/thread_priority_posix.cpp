#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/live_palette.h"

namespace vimora {

void LowerThisThreadPriority() {
#ifdef __linux__
  // On Linux a nice value belongs to a thread (and to the threads it starts later), so this
  // lowers this thread alone; elsewhere it would be the whole process's, and is left be.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return;
  // A failure leaves the thread as it was: slower to fall behind, no worse.
  (void)::setpriority(PRIO_PROCESS, tid, std::min(now + 10, 19));
#endif
}

}  // namespace vimora
