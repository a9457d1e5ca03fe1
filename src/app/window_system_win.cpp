#include "app/window_system.h"

namespace vimora {

// Qt's windows platform is the only one deployed, and the desktop is always there.
bool PrepareWindowSystem() {
  return true;
}

}  // namespace vimora
