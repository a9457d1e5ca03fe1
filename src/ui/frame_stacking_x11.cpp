#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ui/frame_stacking.h"
#include "ui/x11_reply.h"

namespace vimora {

using x11::Reply;

namespace {

constexpr qint64 kAskAgainMs = 1000;

// Root-window event selection is per client: several frames of one process (tests make
// them one after another, sometimes two at once) share the connection's selection.
int g_rootWatchers = 0;
uint32_t g_rootMaskBefore = 0;

}  // namespace

struct FrameStacking::Impl : QAbstractNativeEventFilter, QObject {
  QWidget* toolbar = nullptr;
  std::vector<QWidget*> parts;
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = XCB_WINDOW_NONE;
  QTimer check;
  // Our own windows over the parts, looked at once the event that moved one is handed out.
  QTimer coverCheck;
  std::function<void()> coverChanged;
  std::vector<bool> covered;
  // Whether the window manager draws unmanaged windows over every managed one; asked of
  // it until one answers.
  mutable std::optional<bool> drawsUnmanagedOnTop;
  // When it was last asked without an answer: the layout asks at every step of a drag,
  // and a server without a window manager would cost round trips at each.
  mutable QElapsedTimer lastAsked;

  bool IsPart(const QObject* o) const {
    if (o == toolbar) return true;
    for (QWidget* part : parts)
      if (o == part) return true;
    return false;
  }

  // Shows, hides, moves and resizes of our windows other than the frame's own.
  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowStateChange:
        break;
      default:
        return false;
    }
    if (!watched->isWidgetType() || IsPart(watched)) return false;
    if (!static_cast<QWidget*>(watched)->isWindow()) return false;
    if (coverChanged && !coverCheck.isActive()) coverCheck.start();
    return false;
  }

  std::string WindowManagerName() const {
    auto atom = [this](const char* name) {
      Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
          conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
      return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    Reply<xcb_get_property_reply_t> check(xcb_get_property_reply(
        conn,
        xcb_get_property(conn, 0, root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (!check || xcb_get_property_value_length(check.get()) < 4) return {};
    const xcb_window_t wm = *static_cast<const xcb_window_t*>(xcb_get_property_value(check.get()));
    Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, wm, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 64),
        nullptr));
    if (!name) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                       static_cast<size_t>(xcb_get_property_value_length(name.get())));
  }

  bool DrawsUnmanagedOnTop() const {
    if (!conn) return false;
    if (drawsUnmanagedOnTop) return *drawsUnmanagedOnTop;
    if (lastAsked.isValid() && lastAsked.elapsed() < kAskAgainMs) return false;
    const std::string name = WindowManagerName();
    if (name.empty()) {
      lastAsked.start();
      return false;
    }
    drawsUnmanagedOnTop = name == "wlroots wm";
    return *drawsUnmanagedOnTop;
  }

  // Whether one of our own managed windows, shown, lies over the part.
  bool Covered(const QWidget* part) const {
    const QRect r = part->geometry();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (IsPart(w) || !w->isVisible() || w->isMinimized()) continue;
      // Menus and tooltips are left alone by the window manager too, and mapped later:
      // they are drawn over the parts already.
      const Qt::WindowType type = w->windowType();
      if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen ||
          w->windowFlags().testFlag(Qt::BypassWindowManagerHint))
        continue;
      if (w->frameGeometry().intersects(r)) return true;
    }
    return false;
  }

  void CheckCover() {
    if (!DrawsUnmanagedOnTop()) return;
    std::vector<bool> now;
    for (QWidget* part : parts) now.push_back(Covered(part));
    if (now == covered) return;
    covered = now;
    if (coverChanged) coverChanged();
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* e = static_cast<const xcb_generic_event_t*>(message);
    switch (e->response_type & 0x7f) {
      case XCB_CONFIGURE_NOTIFY:
        if (reinterpret_cast<const xcb_configure_notify_event_t*>(e)->event != root) return false;
        break;
      case XCB_MAP_NOTIFY:
        if (reinterpret_cast<const xcb_map_notify_event_t*>(e)->event != root) return false;
        break;
      case XCB_REPARENT_NOTIFY:
        if (reinterpret_cast<const xcb_reparent_notify_event_t*>(e)->event != root) return false;
        break;
      case XCB_CIRCULATE_NOTIFY:
        if (reinterpret_cast<const xcb_circulate_notify_event_t*>(e)->event != root) return false;
        break;
      default:
        return false;
    }
    // A burst of changes (a drag, a window manager restacking many windows) is looked at
    // once, when it has been handed out; Qt still sees every event.
    if (!check.isActive()) check.start();
    return false;
  }

  // The child of the root that holds the window: the window manager's frame around a
  // managed window, or the window itself.
  xcb_window_t TopLevel(xcb_window_t w) const {
    for (int depth = 0; depth < 16; ++depth) {
      Reply<xcb_query_tree_reply_t> tree(
          xcb_query_tree_reply(conn, xcb_query_tree(conn, w), nullptr));
      if (!tree) return XCB_WINDOW_NONE;
      if (tree->parent == root || tree->parent == XCB_WINDOW_NONE) return w;
      w = tree->parent;
    }
    return XCB_WINDOW_NONE;
  }

  void Restack() {
    if (!conn || !toolbar->testAttribute(Qt::WA_WState_Created)) return;
    std::vector<xcb_window_t> ids;
    for (QWidget* part : parts)
      if (part->testAttribute(Qt::WA_WState_Created))
        ids.push_back(static_cast<xcb_window_t>(part->winId()));
    if (ids.empty()) return;
    const xcb_window_t top = TopLevel(static_cast<xcb_window_t>(toolbar->winId()));
    if (top == XCB_WINDOW_NONE) return;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    int at = -1;
    for (int i = 0; i < count; ++i)
      if (children[i] == top) at = i;
    if (at < 0) return;
    bool inPlace = at + static_cast<int>(ids.size()) < count;
    for (size_t k = 0; inPlace && k < ids.size(); ++k)
      inPlace = children[at + 1 + static_cast<int>(k)] == ids[k];
    if (inPlace) return;
    // Bottom up, each directly over the one before: the window manager's own windows
    // above the toolbar (our dialogs, other programs kept above) stay above the parts.
    xcb_window_t below = top;
    for (xcb_window_t id : ids) {
      const uint32_t values[] = {below, XCB_STACK_MODE_ABOVE};
      xcb_configure_window(conn, id, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                           values);
      below = id;
    }
    xcb_flush(conn);
  }
};

FrameStacking::FrameStacking(QWidget* toolbar, std::vector<QWidget*> parts)
    : impl_(std::make_unique<Impl>()) {
  impl_->toolbar = toolbar;
  impl_->parts = std::move(parts);
  impl_->check.setSingleShot(true);
  impl_->check.setInterval(0);
  connect(&impl_->check, &QTimer::timeout, this, [this] { impl_->Restack(); });
  impl_->coverCheck.setSingleShot(true);
  impl_->coverCheck.setInterval(0);
  connect(&impl_->coverCheck, &QTimer::timeout, this, [this] { impl_->CheckCover(); });
  xcb_connection_t* conn = x11::QtConnection();
  if (!conn) return;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  if (!screen) return;
  impl_->conn = conn;
  impl_->root = screen->root;
  // The server tells every change of the root's children to a client that selected
  // SubstructureNotify there; Qt's own selection on the root is kept.
  if (g_rootWatchers++ == 0) {
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(
        conn, xcb_get_window_attributes(conn, impl_->root), nullptr));
    g_rootMaskBefore = a ? a->your_event_mask : 0;
    const uint32_t mask = g_rootMaskBefore | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, impl_->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn);
  }
  qApp->installNativeEventFilter(impl_.get());
}

FrameStacking::~FrameStacking() {
  qApp->removeEventFilter(impl_.get());
  if (!impl_->conn) return;
  qApp->removeNativeEventFilter(impl_.get());
  if (--g_rootWatchers == 0 && !(g_rootMaskBefore & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY)) {
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(
        impl_->conn, xcb_get_window_attributes(impl_->conn, impl_->root), nullptr));
    if (a) {
      const uint32_t mask = a->your_event_mask & ~uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
      xcb_change_window_attributes(impl_->conn, impl_->root, XCB_CW_EVENT_MASK, &mask);
      xcb_flush(impl_->conn);
    }
  }
}

void FrameStacking::Restack() {
  impl_->Restack();
}

bool FrameStacking::Hides(const QWidget* part) const {
  return impl_->DrawsUnmanagedOnTop() && impl_->Covered(part);
}

void FrameStacking::SetCoverChanged(std::function<void()> changed) {
  impl_->coverChanged = std::move(changed);
  if (impl_->coverChanged)
    qApp->installEventFilter(impl_.get());
  else
    qApp->removeEventFilter(impl_.get());
}

}  // namespace vimora
