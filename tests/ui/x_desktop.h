#pragma once
// A second connection to the X server for the tests of the frame under real window
// managers: it sees what the server holds, not what Qt assumes, and acts from outside the
// program as a panel, a taskbar or a script would.
#include <xcb/xcb.h>

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ui/bottom_dialog.h"
#include "ui/capture_dlg.h"
#include "ui/strip_dialogs.h"

namespace vimora::test {

struct XcbDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, XcbDeleter>;

inline QString Describe(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

class Desktop {
 public:
  static constexpr uint32_t kPanelColour = 0x303030;
  // The desktop behind the frame: a pattern of four colours in 16-pixel squares, so that
  // a recording shifted by any number of pixels differs from the hole.
  static constexpr uint32_t kPattern[4] = {0xe03020, 0x20a040, 0x2040e0, 0xf0f0f0};
  static constexpr int kCell = 16;

  Desktop() {
    conn_ = xcb_connect(nullptr, nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  }
  ~Desktop() {
    if (panel_) xcb_destroy_window(conn_, panel_);
    for (xcb_window_t w : others_) xcb_destroy_window(conn_, w);
    xcb_flush(conn_);
    xcb_disconnect(conn_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool ok() const { return conn_ && !xcb_connection_has_error(conn_) && screen_; }
  xcb_window_t root() const { return screen_->root; }
  QSize ScreenSize() const { return QSize(screen_->width_in_pixels, screen_->height_in_pixels); }

  xcb_atom_t Atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  }

  // Paints the root window with the pattern.
  void PaintBackground() {
    const xcb_pixmap_t pixmap = xcb_generate_id(conn_);
    xcb_create_pixmap(conn_, screen_->root_depth, pixmap, root(), 2 * kCell, 2 * kCell);
    const xcb_gcontext_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, pixmap, 0, nullptr);
    for (int i = 0; i < 4; ++i) {
      const uint32_t colour = kPattern[i];
      xcb_change_gc(conn_, gc, XCB_GC_FOREGROUND, &colour);
      const xcb_rectangle_t cell{static_cast<int16_t>(i % 2 * kCell),
                                 static_cast<int16_t>(i / 2 * kCell), kCell, kCell};
      xcb_poly_fill_rectangle(conn_, pixmap, gc, 1, &cell);
    }
    xcb_change_window_attributes(conn_, root(), XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(conn_, 0, root(), 0, 0, 0, 0);
    xcb_free_gc(conn_, gc);
    xcb_free_pixmap(conn_, pixmap);
    xcb_flush(conn_);
  }

  // A dock along the top edge that reserves its height, as a desktop's panel does.
  void AddTopPanel(int height) {
    panel_ = xcb_generate_id(conn_);
    const uint32_t values[] = {kPanelColour};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, panel_, root(), 0, 0, screen_->width_in_pixels,
                      uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    const xcb_atom_t dock = Atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, panel_, Atom("_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &dock);
    const uint32_t strut[4] = {0, 0, uint32_t(height), 0};
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, panel_, Atom("_NET_WM_STRUT"),
                        XCB_ATOM_CARDINAL, 32, 4, strut);
    const uint32_t partial[12] = {
        0, 0, uint32_t(height), 0, 0, 0, 0, 0, 0, uint32_t(screen_->width_in_pixels - 1), 0, 0};
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, panel_, Atom("_NET_WM_STRUT_PARTIAL"),
                        XCB_ATOM_CARDINAL, 32, 12, partial);
    xcb_map_window(conn_, panel_);
    xcb_flush(conn_);
  }

  // The top of the work area the window manager announces (0 until it has one).
  int WorkAreaTop() {
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, root(), Atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
    if (!r || xcb_get_property_value_length(r.get()) < 16) return 0;
    return static_cast<int>(static_cast<const uint32_t*>(xcb_get_property_value(r.get()))[1]);
  }

  // Where the server has the window, in root coordinates, and its size.
  QRect RealRect(QWidget* w) {
    const auto id = static_cast<xcb_window_t>(w->winId());
    Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, id), nullptr));
    Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
        conn_, xcb_translate_coordinates(conn_, id, root(), 0, 0), nullptr));
    if (!g || !t) return {};
    return QRect(t->dst_x, t->dst_y, g->width, g->height);
  }

  bool IsViewable(QWidget* w) {
    Reply<xcb_get_window_attributes_reply_t> a = Attributes(w);
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  // The window manager has the window minimised (WM_STATE is IconicState). A compositing
  // manager may keep a minimised window mapped, only not shown.
  bool IsIconic(QWidget* w) {
    const xcb_atom_t wmState = Atom("WM_STATE");
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        conn_,
        xcb_get_property(conn_, 0, static_cast<xcb_window_t>(w->winId()), wmState, wmState, 0, 1),
        nullptr));
    return r && xcb_get_property_value_length(r.get()) >= 4 &&
           *static_cast<const uint32_t*>(xcb_get_property_value(r.get())) == 3;
  }

  // A window the window manager does not manage.
  bool IsOverrideRedirect(QWidget* w) {
    Reply<xcb_get_window_attributes_reply_t> a = Attributes(w);
    return a && a->override_redirect;
  }

  // The size the window tells the window manager it must have: WM_NORMAL_HINTS with
  // the minimum and the maximum size both given and equal. Empty otherwise.
  QSize FixedSizeHint(QWidget* w) {
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        conn_,
        xcb_get_property(conn_, 0, static_cast<xcb_window_t>(w->winId()), XCB_ATOM_WM_NORMAL_HINTS,
                         XCB_ATOM_WM_SIZE_HINTS, 0, 18),
        nullptr));
    if (!r || xcb_get_property_value_length(r.get()) < 9 * 4) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    constexpr uint32_t kMinSize = 1u << 4, kMaxSize = 1u << 5;
    if ((v[0] & (kMinSize | kMaxSize)) != (kMinSize | kMaxSize)) return {};
    if (v[5] != v[7] || v[6] != v[8]) return {};
    return QSize(int(v[5]), int(v[6]));
  }

  // The topmost mapped child of the root window at p: a window the manager does not
  // manage, or the frame it put around one it manages. 0 where there is none.
  xcb_window_t TopWindowAt(QPoint p) {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root()), nullptr));
    if (!tree) return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Bottom to top: the last one that holds p is in front.
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
      Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(
          conn_, xcb_get_window_attributes(conn_, children[i]), nullptr));
      if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      Reply<xcb_get_geometry_reply_t> g(
          xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, children[i]), nullptr));
      if (g && QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width)
                   .contains(p))
        return children[i];
    }
    return 0;
  }

  // A move asked of the window manager from outside the program (what a script or a
  // keyboard move does): the manager receives it as a configure request.
  void RequestMove(QWidget* w, int x, int y) {
    const uint32_t values[] = {uint32_t(x), uint32_t(y)};
    xcb_configure_window(conn_, static_cast<xcb_window_t>(w->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(conn_);
  }

  // What a taskbar does on a click: asks the window manager to activate the window,
  // which also restores it from minimised.
  void Activate(QWidget* w) { Activate(static_cast<xcb_window_t>(w->winId())); }

  // The root's children, bottom to top: the server's stacking order of the top-level
  // windows (the window manager's frames, and the windows it does not manage).
  std::vector<xcb_window_t> Stacking() {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root()), nullptr));
    if (!tree) return {};
    const xcb_window_t* c = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(c, c + xcb_query_tree_children_length(tree.get()));
  }

  // The child of the root that holds w: the frame a window manager put around it, or w.
  xcb_window_t TopLevelOf(xcb_window_t w) {
    for (int depth = 0; depth < 16; ++depth) {
      Reply<xcb_query_tree_reply_t> tree(
          xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr));
      if (!tree) return 0;
      if (tree->parent == root()) return w;
      w = tree->parent;
    }
    return 0;
  }
  xcb_window_t TopLevelOf(QWidget* w) { return TopLevelOf(static_cast<xcb_window_t>(w->winId())); }

  // Where w's top-level window stands in the stacking order (0 at the bottom); -1 when
  // it is not there.
  int StackIndex(xcb_window_t w) {
    const xcb_window_t top = TopLevelOf(w);
    const std::vector<xcb_window_t> order = Stacking();
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == top) return static_cast<int>(i);
    return -1;
  }
  int StackIndex(QWidget* w) { return StackIndex(static_cast<xcb_window_t>(w->winId())); }

  // A window of another program (this connection is another client of the server), as
  // a browser playing the video would be: an ordinary managed window in one colour.
  xcb_window_t CreateOtherWindow(const QRect& r, uint32_t colour) {
    const xcb_window_t w = xcb_generate_id(conn_);
    const uint32_t values[] = {colour, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, root(), int16_t(r.x()), int16_t(r.y()),
                      uint16_t(r.width()), uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    static const char kTitle[] = "another program";
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof kTitle - 1, kTitle);
    // Placed where it asks (a program-given position), not where the manager likes.
    uint32_t hints[18] = {};
    hints[0] = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 3;  // user and program position and size
    hints[1] = uint32_t(r.x());
    hints[2] = uint32_t(r.y());
    hints[3] = uint32_t(r.width());
    hints[4] = uint32_t(r.height());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(conn_, w);
    xcb_flush(conn_);
    others_.push_back(w);
    return w;
  }

  // The window the window manager has made active (_NET_ACTIVE_WINDOW), 0 for none.
  xcb_window_t ActiveWindow() {
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        conn_,
        xcb_get_property(conn_, 0, root(), Atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (!r || xcb_get_property_value_length(r.get()) < 4) return 0;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
  }

  // Asks the window manager to activate w, as a taskbar does.
  void Activate(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = Atom("_NET_ACTIVE_WINDOW");
    ev.data.data32[0] = 2;  // from a pager
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(conn_, 0, root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(conn_);
  }

  // The screen's pixels in r as 0xRRGGBB.
  std::vector<uint32_t> Grab(const QRect& r) {
    Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), int16_t(r.x()), int16_t(r.y()),
                      uint16_t(r.width()), uint16_t(r.height()), ~0u),
        nullptr));
    std::vector<uint32_t> pixels;
    if (!img) return pixels;
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img.get()));
    const int stride = xcb_get_image_data_length(img.get()) / 4 / r.height();
    for (int y = 0; y < r.height(); ++y)
      for (int x = 0; x < r.width(); ++x) pixels.push_back(data[y * stride + x] & 0xffffff);
    return pixels;
  }

 private:
  Reply<xcb_get_window_attributes_reply_t> Attributes(QWidget* w) {
    const auto id = static_cast<xcb_window_t>(w->winId());
    return Reply<xcb_get_window_attributes_reply_t>(
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, id), nullptr));
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t panel_ = 0;
  std::vector<xcb_window_t> others_;
};

// The four windows of the frame as the server has them.
struct FrameOnServer {
  QRect toolbar, left, right, bottom;
  // The rectangle between the strips, under the toolbar and over the status bar.
  QRect hole;
  // The strips and the status bar stand where the layout puts them around the toolbar's
  // real rectangle, for a capture height of `captureHeight`.
  bool laidOut = false;
  // ... and the server shows them, out of the window manager's hands.
  bool partsShown = false;
  QString text;
};

inline FrameOnServer ReadFrame(Desktop& d, CCaptureDlg& dlg, int captureHeight) {
  FrameOnServer f;
  f.toolbar = d.RealRect(&dlg);
  f.left = d.RealRect(dlg.Left());
  f.right = d.RealRect(dlg.Right());
  f.bottom = d.RealRect(dlg.Bottom());
  const QRect& t = f.toolbar;
  const int h = captureHeight;
  f.laidOut = !t.isEmpty() && f.left == QRect(t.x(), t.bottom() + 1, 5, h) &&
              f.right == QRect(t.right() - 4, t.bottom() + 1, 5, h) &&
              f.bottom == QRect(t.x(), t.bottom() + 1 + h, t.width(), 40);
  f.hole = QRect(f.left.right() + 1, t.bottom() + 1, f.right.x() - f.left.right() - 1, h);
  bool shown = true;
  for (QWidget* part : {static_cast<QWidget*>(dlg.Left()), static_cast<QWidget*>(dlg.Right()),
                        static_cast<QWidget*>(dlg.Bottom())})
    shown = shown && d.IsViewable(part) && d.IsOverrideRedirect(part);
  f.partsShown = shown;
  const CaptureRegion& c = dlg.m_rcCapture;
  f.text =
      "toolbar " + Describe(t) + " left " + Describe(f.left) + " right " + Describe(f.right) +
      " bottom " + Describe(f.bottom) +
      QStringLiteral(" capture %1,%2-%3,%4").arg(c.left).arg(c.top).arg(c.right).arg(c.bottom) +
      QStringLiteral(" toolbar viewable %1 parts shown %2 minimised %3")
          .arg(d.IsViewable(&dlg))
          .arg(shown)
          .arg(dlg.isMinimized());
  return f;
}

// The frame's four windows in the server's stacking order.
struct FrameStackOnServer {
  int toolbar = -1;  // index of the toolbar's top-level window, 0 at the bottom
  int highest = -1;  // the highest of the four
  // The strips and the status bar stand directly over the toolbar, nothing between.
  bool block = false;
  QString text;
};

inline FrameStackOnServer ReadFrameStack(Desktop& d, CCaptureDlg& dlg) {
  FrameStackOnServer f;
  f.toolbar = d.StackIndex(&dlg);
  std::vector<int> parts;
  for (QWidget* part : {static_cast<QWidget*>(dlg.Left()), static_cast<QWidget*>(dlg.Right()),
                        static_cast<QWidget*>(dlg.Bottom())})
    parts.push_back(d.StackIndex(part));
  std::vector<int> sorted = parts;
  std::sort(sorted.begin(), sorted.end());
  f.block =
      f.toolbar >= 0 && sorted == std::vector<int>{f.toolbar + 1, f.toolbar + 2, f.toolbar + 3};
  f.highest = std::max(f.toolbar, sorted.back());
  f.text = QStringLiteral("stacking: toolbar %1, left %2, right %3, status bar %4 of %5")
               .arg(f.toolbar)
               .arg(parts[0])
               .arg(parts[1])
               .arg(parts[2])
               .arg(d.Stacking().size());
  return f;
}

inline CaptureRegion RegionOf(const QRect& r) {
  return CaptureRegion{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

}  // namespace vimora::test
