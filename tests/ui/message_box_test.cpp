// The toolbar's message boxes on an X server without a window manager: nobody places,
// raises or maps them but the program itself, so the box must be mapped, on top and
// painted on the screen.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "engine/engine_messages.h"
#include "message_box_guard.h"
#include "settings/capture_app.h"
#include "ui/bottom_dialog.h"
#include "ui/capture_dlg.h"
#include "ui/engine_link.h"
#include "ui_test_util.h"

namespace vimora {
namespace {

using test::WaitFor;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

class XConnection {
 public:
  XConnection() : c_(xcb_connect(nullptr, nullptr)) {}
  ~XConnection() { xcb_disconnect(c_); }
  bool ok() const { return xcb_connection_has_error(c_) == 0; }
  xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }

  // Whether a window manager has announced itself on the root window.
  bool HasWindowManager() const {
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 1, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) return false;
    Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, Root(), atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
    return prop && xcb_get_property_value_length(prop.get()) > 0;
  }
  bool Viewable(xcb_window_t w) const {
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  }

 private:
  xcb_connection_t* c_;
};

// The engine's thread is not started: its commands are taken and dropped here, and its
// answers are delivered by hand.
struct QuietEngine : EngineLink {
  void SetRegion(const CaptureRegion&) override {}
  void SetGifParams(int, float, int, const std::string&) override {}
  void SetScale(float) override {}
  bool PostThreadMessage(int, qintptr, qintptr) override { return true; }
  void CancelGif() override {}
};

CaptureDlgOptions QuietOptions(EngineLink* link) {
  CaptureDlgOptions options;
  options.startEngine = false;
  options.engineLink = link;
  return options;
}

// The engine comes first, so it outlives the toolbar.
class QuietEngineDlg : private QuietEngine, public CCaptureDlg {
 public:
  QuietEngineDlg() : CCaptureDlg(QuietOptions(this)) {}
};

struct Seen {
  bool box = false;
  bool viewable = false;
  int percentOnScreen = 0;  // of the box's own pixels, found at its place on the screen
  QString text;
};

// Runs trigger, which opens a box from a modal loop, looks at the screen once the box
// has been up a moment, and closes it.
Seen LookAtBox(const std::function<void()>& trigger) {
  Seen seen;
  test::ExpectMessageBoxes expected;
  XConnection x;
  QTimer timer;
  int ticks = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || ++ticks < 10) return;  // a moment for the server to map and paint it
    timer.stop();
    seen.box = true;
    seen.text = box->text();
    seen.viewable = x.Viewable(static_cast<xcb_window_t>(box->winId()));
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QImage own = box->grab().toImage();
    const QRect at = box->geometry();
    int same = 0, total = 0;
    for (int y = 0; y < own.height(); y += 2) {
      for (int x = 0; x < own.width(); x += 2, ++total) {
        const QPoint p = at.topLeft() + QPoint(x, y);
        if (screen.rect().contains(p) && screen.pixel(p) == own.pixel(x, y)) ++same;
      }
    }
    seen.percentOnScreen = total ? same * 100 / total : 0;
    box->accept();
  });
  timer.start(20);
  trigger();
  WaitFor([&] { return seen.box; }, 20000);
  return seen;
}

TEST(MessageBoxWithoutWindowManager, IsMappedOnTopAndPainted) {
  XConnection x;
  ASSERT_TRUE(x.ok());
  if (x.HasWindowManager()) GTEST_SKIP() << "VIMORA_TEST_DISPLAY has a window manager";
  test::ScopedSettingsFolder settings;
  theApp() = CCaptureApp();
  QuietEngineDlg dlg;
  dlg.show();
  ASSERT_TRUE(WaitFor([&] { return dlg.Bottom()->isVisible(); }));

  const struct {
    const char* name;
    std::function<void()> open;
    const char* text;
  } cases[] = {
      {"close refused while a GIF is built",
       [&] {
         dlg.OnCapture();
         dlg.OnMakeGif();
         dlg.OnCancel();
       },
       "正在生成GIF文件中"},
      {"a GIF that could not be written",
       [&] {
         MessageEvent done(WM_GIF_DONE, 0, 0);
         done.report.code = ReportCode::kGifNotWritten;
         QApplication::sendEvent(&dlg, &done);
       },
       "无法写入GIF文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = LookAtBox(c.open);
    ASSERT_TRUE(seen.box);
    EXPECT_TRUE(seen.text.contains(QString::fromUtf8(c.text))) << seen.text.toStdString();
    EXPECT_TRUE(seen.viewable);
    EXPECT_GE(seen.percentOnScreen, 95);
  }
  dlg.OnCancel();
}

}  // namespace
}  // namespace vimora
