#pragma once

#include <functional>

namespace vimora {

// Picks the window system Qt is to use and checks that it can be reached, before
// QApplication exists (Qt aborts when it cannot reach it). False once it has said on
// standard error why the program cannot show its windows.
bool PrepareWindowSystem();

// Runs lost once, on the GUI thread, when the connection to the window system breaks
// under the running program; the process then ends with status 1, where Qt would have
// ended it, and no destructor runs. lost may only work with files: no window call can
// work then, and nothing may wait for another thread. Call after QApplication exists.
void OnWindowSystemLost(std::function<void()> lost);

}  // namespace vimora
