// Holds Ctrl+Alt+R as a system hot key, as another program would, so that vimora.exe
// finds its start/stop key taken. Says "held" once it has it, and lets it go when the
// file named on the command line appears (or after two minutes).
//
//   hotkey_holder STOP_FILE

#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hotkey_holder STOP_FILE\n");
    return 2;
  }
  if (!RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'R')) {
    std::printf("not held: error %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (int i = 0; i < 600 && GetFileAttributesA(argv[1]) == INVALID_FILE_ATTRIBUTES; ++i) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(200);
  }
  UnregisterHotKey(nullptr, 1);
  return 0;
}
