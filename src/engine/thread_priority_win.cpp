#include <windows.h>

#include "engine/live_palette.h"

namespace vimora {

void LowerThisThreadPriority() {
  // A failure leaves the thread as it was: quicker to fall behind, no worse.
  (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}

}  // namespace vimora
