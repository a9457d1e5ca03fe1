#include "app/window_system.h"

namespace vimora {

// Qt's windows platform is the only one deployed, and the desktop is always there.
bool PrepareWindowSystem() {
  return true;
}

// The Windows desktop does not go away under a running program: a logout ends it as a
// close does.
void OnWindowSystemLost(std::function<void()>) {}

}  // namespace vimora
