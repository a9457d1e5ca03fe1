// Reads the z-order of vimora.exe's windows as the system keeps it: the toolbar is
// topmost, the strips and the status bar are windows it owns, and the preview, when it
// is shown, stands above all of them. Prints what it saw; exit status 0 when all holds.
//
//   window_order [--preview]
//   window_order --dialog-focus   exit 0 when the foreground window is untitled and the
//                                 keyboard focus is inside it (the save dialog, ready
//                                 to be typed into)

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

struct Found {
  HWND toolbar = nullptr;
  HWND preview = nullptr;
};

BOOL CALLBACK FindByTitle(HWND hwnd, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  if (!IsWindowVisible(hwnd)) return TRUE;
  if (std::wcscmp(title, L"Vimora") == 0 && GetWindow(hwnd, GW_OWNER) == nullptr)
    found->toolbar = hwnd;
  if (std::wcscmp(title, L"Preview") == 0) found->preview = hwnd;
  return TRUE;
}

// Position from the top of the z-order (0 is the top); -1 when not found.
int ZIndex(HWND hwnd) {
  int i = 0;
  for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT), ++i)
    if (h == hwnd) return i;
  return -1;
}

bool Topmost(HWND hwnd) {
  return (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

}  // namespace

// Whether the keyboard goes into an untitled foreground window, and which control has it.
int DialogFocus() {
  HWND foreground = GetForegroundWindow();
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  wchar_t title[64] = {};
  char focusClass[64] = "none";
  if (foreground) GetWindowTextW(foreground, title, 64);
  const bool focused = foreground && GetGUIThreadInfo(0, &info) && info.hwndFocus &&
                       (info.hwndFocus == foreground || IsChild(foreground, info.hwndFocus));
  if (info.hwndFocus) GetClassNameA(info.hwndFocus, focusClass, sizeof focusClass);
  std::printf("dialog focus: foreground %p titled \"%ls\", focus on a %s\n",
              static_cast<void*>(foreground), title, focusClass);
  return foreground && title[0] == L'\0' && focused ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--dialog-focus") == 0) return DialogFocus();
  const bool wantPreview = argc > 1 && std::strcmp(argv[1], "--preview") == 0;
  Found found;
  for (int attempt = 0; attempt < 50; ++attempt) {
    found = Found{};
    EnumWindows(FindByTitle, reinterpret_cast<LPARAM>(&found));
    if (found.toolbar && (!wantPreview || found.preview)) break;
    Sleep(100);
  }
  if (!found.toolbar || (wantPreview && !found.preview)) {
    std::printf("window order: no %s window\n", found.toolbar ? "preview" : "toolbar");
    return 1;
  }
  int failed = 0;
  if (!Topmost(found.toolbar)) {
    std::printf("window order: the toolbar is not topmost\n");
    failed = 1;
  }
  // The frame's parts: the toolbar's visible owned windows other than the preview.
  std::vector<HWND> parts;
  for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT))
    if (h != found.preview && IsWindowVisible(h) && GetWindow(h, GW_OWNER) == found.toolbar)
      parts.push_back(h);
  if (parts.size() != 3) {
    std::printf("window order: %zu visible windows owned by the toolbar, not the 3 parts\n",
                parts.size());
    failed = 1;
  }
  const int toolbarAt = ZIndex(found.toolbar);
  for (HWND part : parts) {
    const int at = ZIndex(part);
    if (!Topmost(part) || at > toolbarAt) {
      std::printf("window order: a part at %d (topmost %d) is not over the toolbar at %d\n", at,
                  int(Topmost(part)), toolbarAt);
      failed = 1;
    }
    if (found.preview && ZIndex(found.preview) > at) {
      std::printf("window order: the preview at %d is under a part at %d\n", ZIndex(found.preview),
                  at);
      failed = 1;
    }
  }
  std::printf("window order: toolbar at %d (topmost %d), %zu parts, preview at %d\n", toolbarAt,
              int(Topmost(found.toolbar)), parts.size(),
              found.preview ? ZIndex(found.preview) : -1);
  return failed;
}
