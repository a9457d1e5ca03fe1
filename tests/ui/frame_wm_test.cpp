// The capture frame under a real window manager (openbox) on a desktop with a 40-pixel
// panel at the top: wherever the window manager puts the toolbar, the strips, the status
// bar and the recorded rectangle follow the real window, and a recording at 100 % holds
// exactly the pixels of the hole between the four windows.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/capture_app.h"
#include "preview/preview_dlg.h"
#include "ui/bottom_dialog.h"
#include "ui/capture_dlg.h"
#include "ui/strip_dialogs.h"
#include "ui_test_util.h"

namespace vimora {
namespace {

using test::WaitFor;

constexpr int kPanelHeight = 40;
constexpr uint32_t kPanelColour = 0x303030;
// The desktop behind the frame: a pattern of four colours in 16-pixel squares, so that
// a recording shifted by any number of pixels differs from the hole.
constexpr uint32_t kPattern[4] = {0xe03020, 0x20a040, 0x2040e0, 0xf0f0f0};
constexpr int kCell = 16;

struct XcbDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, XcbDeleter>;

// A second connection to the X server: it sees what the server holds, not what Qt
// assumes, and acts from outside the program as a panel or a script would.
class Desktop {
 public:
  Desktop() {
    conn_ = xcb_connect(nullptr, nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  }
  ~Desktop() {
    if (panel_) xcb_destroy_window(conn_, panel_);
    xcb_flush(conn_);
    xcb_disconnect(conn_);
  }
  bool ok() const { return conn_ && !xcb_connection_has_error(conn_) && screen_; }
  xcb_window_t root() const { return screen_->root; }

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
  void AddTopPanel() {
    panel_ = xcb_generate_id(conn_);
    const uint32_t values[] = {kPanelColour};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, panel_, root(), 0, 0, screen_->width_in_pixels,
                      kPanelHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    const xcb_atom_t dock = Atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, panel_, Atom("_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &dock);
    const uint32_t strut[4] = {0, 0, kPanelHeight, 0};
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, panel_, Atom("_NET_WM_STRUT"),
                        XCB_ATOM_CARDINAL, 32, 4, strut);
    const uint32_t partial[12] = {
        0, 0, kPanelHeight, 0, 0, 0, 0, 0, 0, uint32_t(screen_->width_in_pixels - 1), 0, 0};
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
    const auto id = static_cast<xcb_window_t>(w->winId());
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, id), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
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
  void Activate(QWidget* w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(w->winId());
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
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t panel_ = 0;
};

// The first image of a GIF file as 0xRRGGBB, read with giflib; empty when unreadable.
std::vector<uint32_t> FirstGifImage(const QString& path, QSize* size) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.toLocal8Bit().constData(), &error);
  std::vector<uint32_t> pixels;
  if (!gif) return pixels;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    *size = QSize(image.ImageDesc.Width, image.ImageDesc.Height);
    for (int i = 0; i < image.ImageDesc.Width * image.ImageDesc.Height; ++i) {
      const GifColorType c = map->Colors[image.RasterBits[i]];
      pixels.push_back(uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue);
    }
  }
  DGifCloseFile(gif, &error);
  return pixels;
}

QString Describe(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

class FrameUnderWindowManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop = new Desktop;
    ASSERT_TRUE(desktop->ok());
    desktop->PaintBackground();
    wm = new QProcess;
    wm->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(wm->waitForStarted(10000));
    desktop->AddTopPanel();
    // The panel's strut is in force once the window manager announces the work area
    // below it.
    ASSERT_TRUE(WaitFor([] { return desktop->WorkAreaTop() == kPanelHeight; }))
        << "work area top " << desktop->WorkAreaTop();
  }
  static void TearDownTestSuite() {
    wm->terminate();
    wm->waitForFinished(10000);
    delete wm;
    delete desktop;
  }

  void SetUp() override {
    theApp() = CCaptureApp();
    dlg_ = std::make_unique<CCaptureDlg>();
    theApp().m_nRatio = 100;  // after the settings were read
    dlg_->show();
  }
  void TearDown() override {
    if (dlg_ && dlg_->isVisible()) dlg_->OnCancel();
    dlg_.reset();
  }

  // True when the four windows stand, on the server, as the frame's layout puts them
  // around the toolbar's real rectangle, and the capture rectangle is the hole.
  bool FrameFollows(QRect* hole) {
    const QRect t = desktop->RealRect(dlg_.get());
    const QRect l = desktop->RealRect(dlg_->Left());
    const QRect r = desktop->RealRect(dlg_->Right());
    const QRect b = desktop->RealRect(dlg_->Bottom());
    const int h = l.height();
    const bool laidOut = t.size() == QSize(288, 64) && h == 250 &&
                         l == QRect(t.x(), t.bottom() + 1, 5, h) &&
                         r == QRect(t.right() - 4, t.bottom() + 1, 5, h) &&
                         b == QRect(t.x(), t.bottom() + 1 + h, t.width(), 40);
    *hole = QRect(l.right() + 1, t.bottom() + 1, r.x() - l.right() - 1, h);
    const CaptureRegion& c = dlg_->m_rcCapture;
    last_ =
        "toolbar " + Describe(t) + " left " + Describe(l) + " right " + Describe(r) + " bottom " +
        Describe(b) +
        QStringLiteral(" capture %1,%2-%3,%4").arg(c.left).arg(c.top).arg(c.right).arg(c.bottom) +
        QStringLiteral(" viewable %1%2 min %3 vis %4")
            .arg(desktop->IsViewable(dlg_.get()))
            .arg(desktop->IsViewable(dlg_->Bottom()))
            .arg(dlg_->isMinimized())
            .arg(dlg_->Bottom()->isVisible());
    return laidOut && desktop->IsViewable(dlg_->Bottom()) &&
           c == CaptureRegion{hole->x(), hole->y(), hole->x() + hole->width(),
                              hole->y() + hole->height()};
  }

  // Records a moment of the screen with the real engine at 100 % and checks that the
  // GIF holds exactly the pixels of the hole.
  void ExpectRecordingIsTheHole(const QRect& hole) {
    dlg_->OnCapture();
    ASSERT_TRUE(WaitFor([&] { return dlg_->m_nFrames >= 3; }));
    dlg_->OnCapture();
    ASSERT_TRUE(WaitFor([&] { return dlg_->m_nState == Stopped; }));
    dlg_->OnMakeGif();
    ASSERT_TRUE(WaitFor([&] { return !dlg_->IsGifRequested(); }));

    QSize size;
    const std::vector<uint32_t> gif = FirstGifImage(dlg_->m_strGifPath, &size);
    ASSERT_EQ(size, hole.size());
    const std::vector<uint32_t> screen = desktop->Grab(hole);
    ASSERT_EQ(screen.size(), gif.size());
    int differing = 0;
    for (size_t i = 0; i < gif.size(); ++i) differing += gif[i] != screen[i] ? 1 : 0;
    EXPECT_EQ(differing, 0) << "of " << gif.size() << " pixels";
    // The hole shows the desktop alone: none of the frame's own blue or gold.
    for (uint32_t p : gif) {
      const bool desktopColour = p == kPattern[0] || p == kPattern[1] || p == kPattern[2] ||
                                 p == kPattern[3] || p == kPanelColour;
      if (!desktopColour) {
        ADD_FAILURE() << "a pixel of colour " << std::hex << p << " in the recording";
        break;
      }
    }
  }

  static Desktop* desktop;
  static QProcess* wm;
  test::ScopedSettingsFolder settings_;
  std::unique_ptr<CCaptureDlg> dlg_;
  QString last_;
};
Desktop* FrameUnderWindowManagerTest::desktop = nullptr;
QProcess* FrameUnderWindowManagerTest::wm = nullptr;

TEST_F(FrameUnderWindowManagerTest, PlacedBelowThePanelTheFrameFollows) {
  QRect hole;
  // The toolbar asks for the top left corner; the window manager keeps it off the panel.
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole) && hole.y() >= kPanelHeight + 64; }))
      << last_.toStdString();
  EXPECT_EQ(dlg_->ToolbarRect(), dlg_->geometry());
  ExpectRecordingIsTheHole(hole);
}

TEST_F(FrameUnderWindowManagerTest, MovedByTheWindowManagerTheFrameFollows) {
  QRect hole;
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole); })) << last_.toStdString();
  desktop->RequestMove(dlg_.get(), 333, 211);
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole) && hole.topLeft() == QPoint(338, 275); }))
      << last_.toStdString();
  ExpectRecordingIsTheHole(hole);
  // The preview opens against the toolbar where it really is.
  ASSERT_TRUE(WaitFor([&] { return dlg_->Preview()->isVisible(); }));
  EXPECT_EQ(dlg_->Preview()->frameGeometry().topLeft(), QPoint(333 + 288, 211));
}

TEST_F(FrameUnderWindowManagerTest, RestoredAfterMinimiseTheFrameFollows) {
  QRect hole;
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole); })) << last_.toStdString();
  desktop->RequestMove(dlg_.get(), 120, 300);
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole) && hole.topLeft() == QPoint(125, 364); }))
      << last_.toStdString();
  dlg_->OnMinimize();
  ASSERT_TRUE(WaitFor([&] { return !desktop->IsViewable(dlg_.get()); }));
  EXPECT_FALSE(dlg_->Bottom()->isVisible());
  desktop->Activate(dlg_.get());
  ASSERT_TRUE(WaitFor([&] { return desktop->IsViewable(dlg_.get()) && FrameFollows(&hole); }))
      << last_.toStdString();
  ExpectRecordingIsTheHole(hole);
}

}  // namespace
}  // namespace vimora
