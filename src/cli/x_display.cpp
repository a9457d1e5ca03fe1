/*
 * Connects to an X server by display name, words any failure for the user, and reads the chosen
 * screen's pixel size from the connection's setup data.
 */
#include "cli/x_display.h"

#include <xcb/xcb.h>

namespace vimora::cli {

XDisplay::XDisplay() : connection_(nullptr, &xcb_disconnect) {}

XDisplay::~XDisplay() = default;

bool XDisplay::Open(const std::string& name, std::string* error) {
  int screenNumber = 0;
  // xcb_connect returns a non-null object even on failure, so the error is read from it and
  // xcb_disconnect still has to free it.
  connection_.reset(xcb_connect(name.c_str(), &screenNumber));
  switch (xcb_connection_has_error(connection_.get())) {
    case 0:
      break;
    case XCB_CONN_CLOSED_PARSE_ERR:
      *error = "that is not a display name";
      return false;
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      *error = "the display has no such screen";
      return false;
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      *error = "not enough memory";
      return false;
    default:
      *error = "no X server there accepts the connection";
      return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
  // For ":0.1" screenNumber is 1, so one step reaches the second screen; running out of screens
  // leaves rem at 0.
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0 || !it.data) {
    *error = "the display has no such screen";
    return false;
  }
  width_ = it.data->width_in_pixels;
  height_ = it.data->height_in_pixels;
  return true;
}

}  // namespace vimora::cli
