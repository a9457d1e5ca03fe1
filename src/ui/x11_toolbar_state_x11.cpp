/*
 * Asks the X server about a window over Qt's own connection, so each question queues behind what
 * Qt has already sent. The functions block until the reply is there. Without a connection, or for
 * a widget that has no native window yet, the two queries return an empty optional, which callers
 * must keep apart from a real answer.
 */
#include "ui/x11_toolbar_state.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>

#include <cstring>

#include "ui/x11_reply.h"

namespace vimora::x11 {

namespace {

xcb_window_t Root(xcb_connection_t* c) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return XCB_WINDOW_NONE;
  return screen->root;
}

}  // namespace

std::optional<QPoint> ServerPosition(QWidget* window) {
  xcb_connection_t* c = QtConnection();
  // winId() would create the native window, so a widget without one is turned away first.
  if (!c || !window->testAttribute(Qt::WA_WState_Created)) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window->winId());
  Reply<xcb_translate_coordinates_reply_t> t(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, Root(c), 0, 0), nullptr));
  if (!t) return std::nullopt;
  // The server's pixels; the window's position in Qt is in logical ones.
  const qreal scale = window->devicePixelRatioF();
  // At a scale of 2, a server x of 301 becomes 150.5 and rounds to 151.
  return QPoint(qRound(t->dst_x / scale), qRound(t->dst_y / scale));
}

std::optional<bool> ServerIconic(QWidget* window) {
  xcb_connection_t* c = QtConnection();
  if (!c || !window->testAttribute(Qt::WA_WState_Created)) return std::nullopt;
  static const char kName[] = "WM_STATE";
  // The 1 asks for the atom only if some client has already made it.
  Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(kName)), kName), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const auto id = static_cast<xcb_window_t>(window->winId());
  Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, id, atom->atom, atom->atom, 0, 1), nullptr));
  if (!r) return std::nullopt;
  // The length is in bytes: fewer than 4 means there is no whole 32-bit state word to read.
  if (xcb_get_property_value_length(r.get()) < 4) return false;
  constexpr uint32_t kIconicState = 3;
  return *static_cast<const uint32_t*>(xcb_get_property_value(r.get())) == kIconicState;
}

void SyncWithServer() {
  xcb_connection_t* c = QtConnection();
  if (!c) return;
  // Any request with a reply: the server answers it only after the ones before it.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace vimora::x11
