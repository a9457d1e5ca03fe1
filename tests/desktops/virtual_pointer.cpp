// A pointer of a wlroots compositor's own seat, for tests: XTest events sent to XWayland
// stay inside the X server, so the compositor (its interactive moves, its focus) never
// sees them. This one speaks zwlr_virtual_pointer_v1 and so is a real input device of
// the seat, as a mouse would be.
//
//   vimora_virtual_pointer WIDTH HEIGHT
//
// reads one command a line from standard input and answers each with a line "ok" once
// the compositor has handled it (a round trip), or "error: ..." :
//
//   move X Y     the pointer to (X, Y) of the WIDTH x HEIGHT layout
//   press        the left button down
//   release      the left button up
//
// It prints "ready" when the device exists, and ends at the end of its input. The
// device goes with the process, so a test that dies leaves no button held.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    g->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    (void)version;
  }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

uint32_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

void Answer(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// A whole number in [0, limit]; false for anything else.
bool ParseCoordinate(const char* text, uint32_t limit, uint32_t* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 0 || v > static_cast<long>(limit)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t width = 0, height = 0;
  if (argc != 3 || !ParseCoordinate(argv[1], 65535, &width) ||
      !ParseCoordinate(argv[2], 65535, &height) || width == 0 || height == 0) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT (commands on standard input)\n", argv[0]);
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "virtual_pointer: cannot connect to the Wayland display\n");
    return 1;
  }
  Globals g;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &g);
  if (wl_display_roundtrip(display) < 0 || !g.manager) {
    std::fprintf(stderr, "virtual_pointer: the compositor offers no %s\n",
                 zwlr_virtual_pointer_manager_v1_interface.name);
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.manager, g.seat);
  if (wl_display_roundtrip(display) < 0) {
    std::fprintf(stderr, "virtual_pointer: the compositor refused the device\n");
    return 1;
  }
  Answer("ready");

  // Where this device has put the pointer; nothing is known before the first move.
  bool placed = false;
  uint32_t at_x = 0, at_y = 0;
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    line[std::strcspn(line, "\r\n")] = '\0';
    char* save = nullptr;
    const char* verb = strtok_r(line, " ", &save);
    if (!verb) continue;
    const std::string command = verb;
    if (command == "move") {
      uint32_t x = 0, y = 0;
      const char* xs = strtok_r(nullptr, " ", &save);
      const char* ys = strtok_r(nullptr, " ", &save);
      if (!ParseCoordinate(xs, width, &x) || !ParseCoordinate(ys, height, &y) ||
          strtok_r(nullptr, " ", &save)) {
        Answer("error: move X Y, within the layout");
        continue;
      }
      // Absolute motion comes to wlroots as the fraction x / x_extent of the layout,
      // multiplied back by its size in doubles, and for some x that lands a hair off the
      // pixel (220 of 800 comes back as 220.00000000000003). sway keeps a dragged window's
      // place in doubles and hands X integers cut toward zero, so the window would end a
      // pixel off where the pointer says. Whole relative steps from the corner, where the
      // fraction is exact, keep the pointer on whole pixels.
      if (!placed) {
        zwlr_virtual_pointer_v1_motion_absolute(pointer, NowMs(), 0, 0, width, height);
        zwlr_virtual_pointer_v1_frame(pointer);
        placed = true;
      }
      zwlr_virtual_pointer_v1_motion(
          pointer, NowMs(), wl_fixed_from_int(static_cast<int>(x) - static_cast<int>(at_x)),
          wl_fixed_from_int(static_cast<int>(y) - static_cast<int>(at_y)));
      at_x = x;
      at_y = y;
    } else if (command == "press" || command == "release") {
      zwlr_virtual_pointer_v1_button(
          pointer, NowMs(), BTN_LEFT,
          command == "press" ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    } else {
      Answer("error: unknown command");
      continue;
    }
    zwlr_virtual_pointer_v1_frame(pointer);
    if (wl_display_roundtrip(display) < 0) {
      std::fprintf(stderr, "virtual_pointer: the connection to the compositor failed\n");
      return 1;
    }
    Answer("ok");
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(g.manager);
  if (g.seat) wl_seat_destroy(g.seat);
  wl_registry_destroy(registry);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
