/*
 * Finds places on the X screen for streams that came with a size but no position. XRandrMonitors
 * opens a connection of its own to the X display, reads the active monitors and closes it again on
 * return. PlaceUnpositioned does no I/O: it matches streams against such a list by size, in list
 * order.
 */
#include "capture/portal_placement.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "capture/x11_reply.h"

namespace vimora {

void PlaceUnpositioned(std::vector<PortalPlacement>& streams,
                       const std::vector<CaptureRegion>& xMonitors) {
  // Shared by both passes. The first must finish before the second starts, or a stream without a
  // position could take the monitor of a positioned stream later in the list.
  std::vector<bool> used(xMonitors.size(), false);
  // A monitor a stream already lies on exactly is not free for another of its size.
  for (const PortalPlacement& s : streams) {
    if (!s.positioned) continue;
    for (size_t m = 0; m < xMonitors.size(); ++m) {
      if (!used[m] && xMonitors[m] == s.rect) {
        used[m] = true;
        break;
      }
    }
  }
  for (PortalPlacement& s : streams) {
    if (s.positioned) continue;
    const int width = s.rect.Width(), height = s.rect.Height();
    // The fallback is set first and replaced on a match. With monitors of 1920x1080 at x = 0 and x
    // = 1920, two unplaced streams of that size get 0 and 1920, and a third stays at the origin.
    s.rect = {0, 0, width, height};
    for (size_t m = 0; m < xMonitors.size(); ++m) {
      if (used[m] || xMonitors[m].Width() != width || xMonitors[m].Height() != height) continue;
      used[m] = true;
      s.rect = xMonitors[m];
      break;
    }
  }
}

std::vector<CaptureRegion> XRandrMonitors(const std::string& display, std::string* error) {
  const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
  if (name == nullptr || *name == '\0') {
    *error = "no X display is named";
    return {};
  }
  int screenNumber = 0;
  // xcb_connect returns an object even when it fails, and that too must be disconnected, so it is
  // owned before the error check.
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(name, &screenNumber), &xcb_disconnect);
  if (xcb_connection_has_error(connection.get())) {
    *error = std::string("cannot open the X display '") + name + "'";
    return {};
  }
  xcb_connection_t* c = connection.get();
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0 || it.data == nullptr) {
    *error = "the X display has no such screen";
    return {};
  }
  // This reply belongs to the connection's cache and must not be freed.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_randr_id);
  if (extension == nullptr || !extension->present) {
    *error = "the X display has no XRandR";
    return {};
  }
  x11::Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  if (!version || (version->major_version == 1 && version->minor_version < 5)) {
    *error = "the X display's XRandR has no monitors (before version 1.5)";
    return {};
  }
  // The 1 asks for active monitors only. With no error pointer, a failed request shows up as a
  // null reply.
  x11::Reply<xcb_randr_get_monitors_reply_t> monitors(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, it.data->root, 1), nullptr));
  if (!monitors) {
    *error = "the X display did not list its monitors";
    return {};
  }
  std::vector<CaptureRegion> result;
  for (auto m = xcb_randr_get_monitors_monitors_iterator(monitors.get()); m.rem > 0;
       xcb_randr_monitor_info_next(&m)) {
    result.push_back({m.data->x, m.data->y, m.data->x + m.data->width, m.data->y + m.data->height});
  }
  return result;
}

}  // namespace vimora
