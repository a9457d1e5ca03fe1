#pragma once

namespace vimora {

// Picks the window system Qt is to use and checks that it can be reached, before
// QApplication exists (Qt aborts when it cannot reach it). False once it has said on
// standard error why the program cannot show its windows.
bool PrepareWindowSystem();

}  // namespace vimora
