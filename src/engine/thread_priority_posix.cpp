#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/live_palette.h"

namespace vimora {

void LowerThisThreadPriority() {
#ifdef __linux__
  // On Linux a nice value belongs to a thread (and to the threads it starts later), so this
  // lowers this thread alone; elsewhere it would be the whole process's, and is left be.
  // The weakest nice value, 19: the thread runs on what the others leave. (SCHED_IDLE would
  // leave it nothing on a busy machine, and no unprivileged thread can come back from it.)
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  // A failure leaves the thread as it was: quicker to fall behind, no worse.
  (void)::setpriority(PRIO_PROCESS, tid, 19);
#endif
}

}  // namespace vimora
