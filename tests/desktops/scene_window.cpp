// Puts a known picture on an X screen: one override-redirect window, so that no window
// manager moves, frames or decorates it, filled with solid rectangles.
//
//   scene_window [--blink MS] X,Y,W,H RRGGBB [x,y,w,h,RRGGBB ...]
//
// The window lands at X,Y with size W x H and background RRGGBB; each later argument fills
// a rectangle in window coordinates. Prints "ready" on stdout once the picture is drawn and
// the server has answered a round trip, then keeps the picture (redrawing on Expose) until
// the process ends or stdin closes. With --blink the background turns to its complement
// and back every MS milliseconds: a compositor that sends screen-cast frames only for
// damage then keeps sending them, while the rest of the screen stays still.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Fill {
  xcb_rectangle_t rect;
  uint32_t rgb;
};

bool ParseInts(const std::string& text, std::vector<long>& out) {
  out.clear();
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p) return false;
    out.push_back(v);
    p = end;
    if (*p == ',') ++p;
  }
  return true;
}

bool ParseColour(const std::string& text, uint32_t& rgb) {
  if (text.size() != 6) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0') return false;
  rgb = static_cast<uint32_t>(v);
  return true;
}

// "x,y,w,h,RRGGBB" or, for the window itself, "X,Y,W,H" followed by a colour argument.
bool ParseFill(const std::string& text, Fill& fill) {
  const auto comma = text.rfind(',');
  if (comma == std::string::npos) return false;
  std::vector<long> v;
  if (!ParseInts(text.substr(0, comma), v) || v.size() != 4) return false;
  if (v[2] <= 0 || v[3] <= 0 || v[2] > 65535 || v[3] > 65535) return false;
  fill.rect = {static_cast<int16_t>(v[0]), static_cast<int16_t>(v[1]), static_cast<uint16_t>(v[2]),
               static_cast<uint16_t>(v[3])};
  return ParseColour(text.substr(comma + 1), fill.rgb);
}

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  int blinkMs = -1;
  if (argc > 2 && std::string(argv[1]) == "--blink") {
    blinkMs = std::atoi(argv[2]);
    if (blinkMs <= 0) {
      std::fprintf(stderr, "bad --blink period: %s\n", argv[2]);
      return 2;
    }
    first = 3;
  }
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: %s [--blink MS] X,Y,W,H RRGGBB [x,y,w,h,RRGGBB ...]\n", argv[0]);
    return 2;
  }
  Fill window;
  if (!ParseFill(std::string(argv[first]) + "," + argv[first + 1], window)) {
    std::fprintf(stderr, "bad window geometry or colour\n");
    return 2;
  }
  std::vector<Fill> fills;
  for (int i = first + 2; i < argc; ++i) {
    Fill f;
    if (!ParseFill(argv[i], f)) {
      std::fprintf(stderr, "bad rectangle: %s\n", argv[i]);
      return 2;
    }
    fills.push_back(f);
  }

  int screenNumber = 0;
  std::unique_ptr<xcb_connection_t, ConnectionCloser> conn(xcb_connect(nullptr, &screenNumber));
  if (xcb_connection_has_error(conn.get())) {
    std::fprintf(stderr, "cannot open the X display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;
  if (screen->root_depth != 24) {
    // Pixel values below are 0xRRGGBB, which only a 24-bit TrueColor root takes as is.
    std::fprintf(stderr, "the root window is %d bits deep, not 24\n", screen->root_depth);
    return 1;
  }

  const xcb_window_t win = xcb_generate_id(conn.get());
  const uint32_t values[] = {window.rgb, 1, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(conn.get(), XCB_COPY_FROM_PARENT, win, screen->root, window.rect.x,
                    window.rect.y, window.rect.width, window.rect.height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  const xcb_gcontext_t gc = xcb_generate_id(conn.get());
  xcb_create_gc(conn.get(), gc, win, 0, nullptr);
  xcb_map_window(conn.get(), win);

  auto draw = [&] {
    const xcb_rectangle_t all = {0, 0, window.rect.width, window.rect.height};
    xcb_change_gc(conn.get(), gc, XCB_GC_FOREGROUND, &window.rgb);
    xcb_poly_fill_rectangle(conn.get(), win, gc, 1, &all);
    for (const Fill& f : fills) {
      xcb_change_gc(conn.get(), gc, XCB_GC_FOREGROUND, &f.rgb);
      xcb_poly_fill_rectangle(conn.get(), win, gc, 1, &f.rect);
    }
  };
  draw();
  // A round trip: every request above has been handled when the reply comes.
  free(xcb_get_input_focus_reply(conn.get(), xcb_get_input_focus(conn.get()), nullptr));
  std::printf("ready\n");
  std::fflush(stdout);

  const int xfd = xcb_get_file_descriptor(conn.get());
  for (;;) {
    pollfd fds[2] = {{xfd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int ready = poll(fds, 2, blinkMs);
    if (ready < 0) continue;
    if (ready == 0) {
      window.rgb ^= 0xffffff;
      draw();
      xcb_flush(conn.get());
      continue;
    }
    if (fds[1].revents) {
      char buf[64];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) return 0;
    }
    bool exposed = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn.get())) {
      exposed |= (ev->response_type & 0x7f) == XCB_EXPOSE;
      free(ev);
    }
    if (xcb_connection_has_error(conn.get())) return 1;
    if (exposed) {
      draw();
      xcb_flush(conn.get());
    }
  }
}
