/*
 * Grabs regions of X screens whose pixels are known and checks each pixel of the result, through
 * shared memory and through plain requests. XClient paints over a connection of its own, and
 * FrameShowsScreen works out the wanted colour of each position again from the painting function,
 * so no reference pictures are stored. The ScreenTest fixtures share the server named by DISPLAY
 * and one painted background; the tests of other depths, fallbacks, palettes and a dying server
 * start an Xvfb of their own. The conversion tests need no server and work on byte arrays. Tests
 * that change environment variables put them back before they go on.
 */
#include "capture/x11_screen_source.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "capture/allocation_counter.h"
#include "capture/screen_source.h"
#include "imaging/frame.h"
#include "support/xvfb.h"

namespace vimora {
namespace {

// The colour the test client paints at screen pixel (x, y), as 0x00RRGGBB. Never black
// (red >= 0x80), and different for every pixel of a 1280 x 800 screen, so an offset
// or a wrong clip shows.
uint32_t PatternAt(int x, int y) {
  // Blue and green repeat every 256 pixels, and red tells the 256 x 256 tiles apart. (300, 520)
  // lies in tile (1, 2): blue 0x2c, green 0x08, red 0x80 | (1 * 8 + 2) = 0x8a, so 0x8a082c. Tiles
  // stay distinct as long as there are fewer than eight down and sixteen across.
  const uint32_t blue = x & 0xff;
  const uint32_t green = y & 0xff;
  const uint32_t red = 0x80 | (((x >> 8) * 8 + (y >> 8)) & 0x7f);
  return (red << 16) | (green << 8) | blue;
}

// xcb hands out replies from malloc, which the caller must release with free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// A plain X client of its own that puts known pixels on the screen.
class XClient {
 public:
  explicit XClient(const std::string& display) {
    int screenNumber = 0;
    // xcb_connect returns an object even when it fails, and that object must be disconnected too,
    // so it goes into c_ before the error check. On failure screen_ stays null, and ok() must be
    // checked before the other methods are used.
    c_.reset(xcb_connect(display.c_str(), &screenNumber));
    if (xcb_connection_has_error(c_.get())) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_.get()));
    // The display name may pick a screen, as ":0.1" does; the roots list has to be walked to reach
    // it.
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    screen_ = it.data;
  }
  bool ok() const { return screen_ != nullptr; }
  int width() const { return screen_->width_in_pixels; }
  int height() const { return screen_->height_in_pixels; }
  int depth() const { return screen_->root_depth; }

  // Makes PatternAt the root window's background, so the server repaints it by itself.
  bool PaintRootPattern() {
    // 0x5a in the unused byte: the grab must ignore it.
    return PaintRoot([](int x, int y) { return 0x5a000000u | PatternAt(x, y); });
  }

  // Makes the root window's background the raw pixel values pixelAt(x, y) gives, laid
  // out as the server says (bits per pixel, byte order, row padding).
  bool PaintRoot(const std::function<uint32_t(int, int)>& pixelAt) {
    // Draws into a pixmap, makes that the root's background and clears the root. As the server
    // owns the background, areas uncovered later, such as where a test window was, are repainted
    // without help from this client.
    xcb_connection_t* c = c_.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_format_t* format = RootFormat();
    if (!format) return false;
    const int bytes = format->bits_per_pixel / 8;
    const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const int w = width(), h = height();
    const size_t pad = format->scanline_pad / 8;
    // Rounds the row up to the server's padding: 5 pixels of 2 bytes are 10 bytes, and with 4-byte
    // padding (10 + 3) / 4 * 4 gives 12.
    const size_t stride = (static_cast<size_t>(w) * bytes + pad - 1) / pad * pad;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen_->root_depth, pixmap, screen_->root, w, h);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    const int band = 32;  // rows per PutImage, well inside the core request size
    std::vector<uint8_t> data(stride * band);
    for (int y0 = 0; y0 < h; y0 += band) {
      // The last band may be shorter: 200 rows make six bands of 32 and one of 8.
      const int rows = std::min(band, h - y0);
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint32_t p = pixelAt(x, y0 + y);
          uint8_t* d = &data[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytes];
          // k counts from the lowest byte of the value. A four-byte 0x00112233 is written as 33 22
          // 11 00 for an LSB-first server and as 00 11 22 33 for an MSB-first one.
          for (int k = 0; k < bytes; ++k)
            d[msbFirst ? bytes - 1 - k : k] = static_cast<uint8_t>(p >> (8 * k));
        }
      }
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, rows, 0, y0, 0,
                    screen_->root_depth, static_cast<uint32_t>(stride * rows), data.data());
    }
    xcb_change_window_attributes(c, screen_->root, XCB_CW_BACK_PIXMAP, &pixmap);
    // A width and height of zero mean the rest of the window, so the whole root is repainted with
    // the new background.
    xcb_clear_area(c, 0, screen_->root, 0, 0, 0, 0);
    xcb_free_gc(c, gc);
    // The server keeps the pixmap's contents while the background uses them; only the id is given
    // up here.
    xcb_free_pixmap(c, pixmap);
    // The grabs come over another connection, whose requests are not ordered against these.
    // Without the wait a grab could see a half-painted screen.
    return Sync();
  }

  // The pixel size and row padding of the root window's depth, or null when the server
  // lists none.
  const xcb_format_t* RootFormat() const {
    // The result points into the setup data that the connection owns, so it is valid only as long
    // as c_ is.
    const xcb_format_t* format = nullptr;
    for (auto f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c_.get())); f.rem;
         xcb_format_next(&f)) {
      if (f.data->depth == screen_->root_depth) format = f.data;
    }
    return format;
  }

  // The root visual's colour masks, or null when the server lists no root visual.
  const xcb_visualtype_t* RootVisual() const {
    // Visuals are listed by depth, so both levels are searched for the id the root window uses.
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->visual_id == screen_->root_visual) return v.data;
      }
    }
    return nullptr;
  }

  // An override-redirect window filled with rgb (0x00RRGGBB).
  xcb_window_t MapWindow(int x, int y, int w, int h, uint32_t rgb) {
    xcb_connection_t* c = c_.get();
    const xcb_window_t win = xcb_generate_id(c);
    // The values must stand in the order of their mask bits, background pixel before
    // override-redirect. rgb is used as the raw pixel, so the colour is right only where pixels
    // are laid out as 0x00RRGGBB. Override-redirect keeps a window manager from moving or framing
    // the window.
    const uint32_t values[] = {rgb, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen_->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, win);
    Sync();
    return win;
  }

  bool HasExtension(const std::string& name) {
    Reply<xcb_query_extension_reply_t> r(xcb_query_extension_reply(
        c_.get(), xcb_query_extension(c_.get(), name.size(), name.c_str()), nullptr));
    // A null reply, as after a lost connection, counts as not having the extension.
    return r && r->present;
  }

  void DestroyWindow(xcb_window_t win) {
    xcb_destroy_window(c_.get(), win);
    Sync();
  }

  // A round trip: everything sent before has been carried out (Xvfb paints
  // backgrounds while it handles the request that exposes them).
  bool Sync() {
    // The server handles one client's requests in order, so an answer to this one means the
    // earlier ones are done. GetInputFocus serves because it takes no arguments and has a reply.
    Reply<xcb_get_input_focus_reply_t> r(
        xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
    return r != nullptr;
  }

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  std::unique_ptr<xcb_connection_t, Disconnect> c_;
  const xcb_screen_t* screen_ = nullptr;
};

// Frame rows hold blue, green, red: the bytes 33 22 11 read as 0x112233. Only for 24-bit frames.
uint32_t PixelAt(const Frame& f, int x, int y) {
  const uint8_t* p = f.Row(y) + x * 3;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Every pixel of the frame: the pattern where the region lies on the screen, or the
// colour `inside` says, black elsewhere.
::testing::AssertionResult FrameShowsScreen(
    const Frame& f, const CaptureRegion& r, int screenW, int screenH,
    const std::function<std::optional<uint32_t>(int, int)>& inside = nullptr) {
  // Checked before any pixel, since PixelAt takes three bytes a pixel for granted.
  if (!f.IsValid() || f.Bpp() != 24 || f.Width() != r.Width() || f.Height() != r.Height())
    return ::testing::AssertionFailure()
           << "frame is " << f.Width() << "x" << f.Height() << "x" << f.Bpp() << ", wanted "
           << r.Width() << "x" << r.Height() << "x24";
  int wrong = 0;
  std::string first;
  for (int y = 0; y < f.Height(); ++y) {
    for (int x = 0; x < f.Width(); ++x) {
      // Frame positions are relative to the region. With left = -30, columns 0 to 29 lie off the
      // screen and must be black, and column 30 shows screen column 0.
      const int sx = r.left + x, sy = r.top + y;
      uint32_t want = 0;
      if (sx >= 0 && sy >= 0 && sx < screenW && sy < screenH) {
        // Asked only for points on the screen. An empty answer falls back to the pattern, while
        // black is an answer like any other colour.
        std::optional<uint32_t> special = inside ? inside(sx, sy) : std::nullopt;
        want = special ? *special : PatternAt(sx, sy);
      }
      const uint32_t got = PixelAt(f, x, y);
      // The count runs on over the whole frame, but text is made only for the first mismatch, so a
      // wholly wrong frame still gives a short message.
      if (got != want && wrong++ == 0) {
        char text[128];
        std::snprintf(text, sizeof text, "frame (%d,%d) = screen (%d,%d): got %06x, want %06x", x,
                      y, sx, sy, got, want);
        first = text;
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " wrong pixels; first " << first;
}

std::string Display() {
  const char* d = std::getenv("DISPLAY");
  // A std::string cannot be built from null, so an unset DISPLAY becomes an empty name.
  return d ? d : "";
}

// Waits (generously) for the X server to let go of a SysV segment.
bool SegmentGone(int id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  shmid_ds ds{};
  // The query succeeds for as long as the segment exists. The server detaches in its own time,
  // hence the polling.
  while (shmctl(id, IPC_STAT, &ds) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Only "no such id" and "removed" count as gone; another error, such as a denied permission,
  // does not prove it.
  return errno == EINVAL || errno == EIDRM;
}

class ScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The client stays connected until the suite ends. By default an X server resets when its last
    // client leaves, and the painted background would go with it.
    client_ = std::make_unique<XClient>(Display());
    ASSERT_TRUE(client_->ok()) << "cannot reach the test display " << Display();
    ASSERT_TRUE(client_->PaintRootPattern());
  }
  static void TearDownTestSuite() { client_.reset(); }
  // Shared by the suite: painting the pattern once is enough.
  static std::unique_ptr<XClient> client_;
};
std::unique_ptr<XClient> ScreenTest::client_;

// Both ways of reading the screen must give the same pixels.
class GrabPathTest : public ScreenTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter is forcePlain. Checking UsingShm keeps the shared-memory run from passing on the
  // plain path unnoticed, which would test one path twice.
  std::unique_ptr<X11ScreenSource> Open() {
    std::string error;
    auto source = X11ScreenSource::Open({.display = "", .forcePlain = GetParam()}, &error);
    EXPECT_TRUE(source) << error;
    if (source) {
      EXPECT_EQ(source->UsingShm(), !GetParam());
    }
    return source;
  }
};

TEST_P(GrabPathTest, ReturnsTheScreenPixelsExactly) {
  auto source = Open();
  ASSERT_TRUE(source);
  ASSERT_EQ(source->ScreenWidth(), client_->width());
  ASSERT_EQ(source->ScreenHeight(), client_->height());
  // Right and bottom are exclusive. The 3 x 2 region crosses a tile border of the pattern both
  // ways: red is 0x81 at (255, 511) and 0x8a at (256, 512). The last region needs a screen of at
  // least 1280 x 800.
  const CaptureRegion regions[] = {
      {37, 21, 437, 271},                           // the default 400 x 250
      {0, 0, client_->width(), client_->height()},  // the whole screen
      {255, 511, 258, 513},                         // 3 x 2, odd widths in the pixel loop
      {1279, 799, 1280, 800},                       // the last pixel
  };
  for (const CaptureRegion& r : regions) {
    Frame frame;
    ASSERT_TRUE(source->Grab(r, frame)) << source->LastError();
    EXPECT_TRUE(FrameShowsScreen(frame, r, client_->width(), client_->height()))
        << "region " << r.left << "," << r.top << " - " << r.right << "," << r.bottom;
    EXPECT_EQ(source->LastError(), "");
  }
}

TEST_P(GrabPathTest, OutsideTheScreenComesOutBlack) {
  auto source = Open();
  ASSERT_TRUE(source);
  const int w = client_->width(), h = client_->height();
  // A grab that leaves the screen succeeds and keeps the full size asked for. "left" is 100
  // columns wide, 30 of them black and 70 from the screen. "touching the right edge" starts at
  // column w, one past the last, so it is all black. 40000 is above 32767, the most a signed
  // 16-bit X coordinate holds.
  struct Case {
    const char* name;
    CaptureRegion r;
  } cases[] = {
      {"left", {-30, 100, 70, 150}},
      {"top", {200, -45, 260, 15}},
      {"right", {w - 20, 300, w + 60, 340}},
      {"bottom", {500, h - 7, 530, h + 33}},
      {"top-left corner", {-10, -10, 10, 10}},
      {"bottom-right corner", {w - 5, h - 5, w + 5, h + 5}},
      {"larger than the screen", {-3, -4, w + 5, h + 6}},
      {"wholly right and below", {w + 100, h + 100, w + 200, h + 150}},
      {"wholly left", {-500, 10, -100, 60}},
      {"wholly above", {10, -300, 60, -1}},
      {"touching the right edge", {w, 0, w + 10, 10}},
      {"beyond 16-bit coordinates", {40000, 40000, 40010, 40005}},
  };
  for (const Case& c : cases) {
    Frame frame;
    ASSERT_TRUE(source->Grab(c.r, frame)) << c.name << ": " << source->LastError();
    EXPECT_TRUE(FrameShowsScreen(frame, c.r, w, h)) << c.name;
  }
}

TEST_P(GrabPathTest, SeesAWindowOverTheBackground) {
  auto source = Open();
  ASSERT_TRUE(source);
  const uint32_t red = 0xe01020;
  const xcb_window_t win = client_->MapWindow(300, 200, 50, 30, red);
  // Leaves a margin around the window, 10 columns on either side, 5 rows above and 10 below, so a
  // window drawn in the wrong place shows as well.
  const CaptureRegion r{290, 195, 360, 240};
  Frame frame;
  const bool grabbed = source->Grab(r, frame);
  // Destroyed before the assertion: a failing ASSERT leaves the test at once, and the window would
  // stay over the background the other tests share.
  client_->DestroyWindow(win);
  ASSERT_TRUE(grabbed) << source->LastError();
  EXPECT_TRUE(FrameShowsScreen(frame, r, client_->width(), client_->height(),
                               [&](int x, int y) -> std::optional<uint32_t> {
                                 if (x >= 300 && x < 350 && y >= 200 && y < 230) return red;
                                 return std::nullopt;
                               }));
  // The window is gone again: the background shows.
  Frame after;
  ASSERT_TRUE(source->Grab(r, after)) << source->LastError();
  EXPECT_TRUE(FrameShowsScreen(after, r, client_->width(), client_->height()));
}

TEST_P(GrabPathTest, EmptyRegionIsRefusedAndLeavesTheFrameAlone) {
  auto source = Open();
  ASSERT_TRUE(source);
  // No width, no height, neither, and then left and right or top and bottom swapped. Swapped edges
  // count as empty and are not put in order.
  const CaptureRegion cases[] = {
      {10, 10, 10, 50}, {10, 10, 50, 10}, {10, 10, 10, 10}, {50, 10, 10, 50}, {10, 50, 50, 10}};
  for (const CaptureRegion& r : cases) {
    // Its odd size and marked byte show whether a refused grab resized or overwrote the caller's
    // frame.
    Frame frame(7, 5, 24);
    frame.Row(0)[0] = 0x42;
    EXPECT_FALSE(source->Grab(r, frame));
    EXPECT_NE(source->LastError().find("empty capture region"), std::string::npos)
        << source->LastError();
    EXPECT_EQ(frame.Width(), 7);
    EXPECT_EQ(frame.Row(0)[0], 0x42);
  }
  // A refusal does not spoil the next grab.
  Frame frame;
  const CaptureRegion r{1, 2, 11, 12};
  ASSERT_TRUE(source->Grab(r, frame)) << source->LastError();
  EXPECT_EQ(source->LastError(), "");
  EXPECT_TRUE(FrameShowsScreen(frame, r, client_->width(), client_->height()));
}

TEST_P(GrabPathTest, RegionTooBigForAFrameIsRefused) {
  auto source = Open();
  ASSERT_TRUE(source);
  // The first region is 4,000,000,000 wide, more than an int holds, so it is stopped at the size
  // calculation. The second has sides that fit, but would need about 30,000,000,000 bytes at three
  // a pixel, and is stopped when the frame is made. The different messages tell the two checks
  // apart.
  struct Case {
    CaptureRegion r;
    const char* says;
  } cases[] = {
      {{-2000000000, 0, 2000000000, 10}, "capture region too large"},
      {{0, 0, 100000, 100000}, "cannot make a 100000 x 100000 frame"},
  };
  for (const Case& c : cases) {
    Frame frame(2, 2, 24);
    EXPECT_FALSE(source->Grab(c.r, frame));
    EXPECT_NE(source->LastError().find(c.says), std::string::npos) << source->LastError();
    EXPECT_EQ(frame.Width(), 2);
  }
}

// Runs each test above twice, with false named Shm and true named Plain.
INSTANTIATE_TEST_SUITE_P(Paths, GrabPathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Plain" : "Shm"; });

TEST_F(ScreenTest, FactoryOpensTheDisplayFromTheEnvironment) {
  std::string error = "untouched";
  std::unique_ptr<ScreenSource> source = CreateScreenSource(&error);
  ASSERT_TRUE(source) << error;
  const CaptureRegion r{100, 100, 140, 130};
  Frame frame;
  ASSERT_TRUE(source->Grab(r, frame)) << source->LastError();
  EXPECT_TRUE(FrameShowsScreen(frame, r, client_->width(), client_->height()));
}

TEST_F(ScreenTest, SharedSegmentIsPrivateAndAlreadyMarkedForRemoval) {
  std::string error;
  auto source = X11ScreenSource::Open({}, &error);
  ASSERT_TRUE(source) << error;
  ASSERT_TRUE(source->UsingShm());
  const int first = source->ShmId();
  ASSERT_GE(first, 0);

  // Mode 0600 keeps other users out. A segment marked for removal is freed by the kernel at the
  // last detach, so it cannot outlive a test that crashes. The ASSERT leaves only this lambda, not
  // the test.
  auto expectPrivate = [](int id) {
    shmid_ds ds{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0) << std::strerror(errno);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    EXPECT_TRUE(ds.shm_perm.mode & SHM_DEST) << "not marked for removal";
    EXPECT_EQ(ds.shm_perm.__key, IPC_PRIVATE);
    EXPECT_EQ(ds.shm_perm.uid, getuid());
    // Attached here and in the X server.
    EXPECT_EQ(ds.shm_nattch, 2u);
  };
  expectPrivate(first);

  // A small grab fits; a large one moves to a bigger segment and lets the old one go.
  Frame frame;
  // At four bytes a pixel this needs 1024 bytes, and the 1000 x 700 grab below needs 2,800,000.
  ASSERT_TRUE(source->Grab({0, 0, 16, 16}, frame)) << source->LastError();
  EXPECT_EQ(source->ShmId(), first);
  ASSERT_TRUE(source->Grab({0, 0, 1000, 700}, frame)) << source->LastError();
  const int second = source->ShmId();
  // The id is the only outward sign that a new segment was made, so growth and reuse are both told
  // by comparing ids.
  EXPECT_NE(second, first);
  expectPrivate(second);
  EXPECT_TRUE(SegmentGone(first));
  // Smaller regions reuse the big segment.
  ASSERT_TRUE(source->Grab({5, 5, 405, 255}, frame)) << source->LastError();
  EXPECT_EQ(source->ShmId(), second);
  EXPECT_TRUE(FrameShowsScreen(frame, {5, 5, 405, 255}, client_->width(), client_->height()));

  // Destroying the source has to release the segment on both sides, or the id would still be
  // found.
  source.reset();
  EXPECT_TRUE(SegmentGone(second));
}

TEST_F(ScreenTest, AGrabAllocatesNothingButItsFrame) {
  std::string error;
  auto source = X11ScreenSource::Open({}, &error);
  ASSERT_TRUE(source) << error;
  ASSERT_TRUE(source->UsingShm());
  // The second region reaches 5 pixels past a 1280 x 800 screen on each side, so painting the
  // black border is measured too.
  const CaptureRegion regions[] = {{37, 21, 437, 271}, {-5, -5, 1285, 805}};
  for (const CaptureRegion& r : regions) {
    // What a bare frame of this size costs is measured first, so the test does not depend on how
    // Frame allocates its storage.
    long before = test::AllocationsOnThisThread();
    { Frame probe(r.Width(), r.Height(), 24); }
    const long perFrame = test::AllocationsOnThisThread() - before;
    ASSERT_GE(perFrame, 1);  // the counter sees the frame's storage
    Frame frame;
    ASSERT_TRUE(source->Grab(r, frame)) << source->LastError();  // sizes the segment
    const int shmId = source->ShmId();
    before = test::AllocationsOnThisThread();
    // Each round starts with an empty frame and pays for its storage again. Ten grabs must cost
    // ten frames exactly; a single scratch buffer would break the equality.
    for (int i = 0; i < 10; ++i) {
      Frame next;
      ASSERT_TRUE(source->Grab(r, next)) << source->LastError();
    }
    EXPECT_EQ(test::AllocationsOnThisThread() - before, 10 * perFrame)
        << r.Width() << " x " << r.Height();
    // The same id shows that the counted grabs made no new segment, which the allocation counter
    // need not notice.
    EXPECT_EQ(source->ShmId(), shmId);
  }
}

// True-colour screens other than 24-bit colour in 32-bit pixels, as Xvfb makes them.
struct DepthCase {
  const char* name;
  const char* screen;
  const char* extra;  // more Xvfb arguments
  int depth;
  int bitsPerPixel;
  // Where the server puts each channel: the painting below relies on it, so the test
  // checks it against what the server says.
  uint32_t redMask, greenMask, blueMask;
};

// Depth15 leaves one bit of its 16-bit pixel unused and Depth30 two bits of 32, while the masks of
// the other two fill the pixel. Channels run from 2 bits (blue at depth 8) to 10, so both
// narrowing and widening to 8 bits are covered. For Xvfb, "-cc 4" asks for a TrueColor root
// visual.
const DepthCase kDepths[] = {
    {"Depth16", "320x200x16", "", 16, 16, 0xf800, 0x07e0, 0x001f},
    {"Depth15", "320x200x15", "", 15, 16, 0x7c00, 0x03e0, 0x001f},
    {"Depth30", "320x200x30", "", 30, 32, 0x3ff00000, 0x000ffc00, 0x000003ff},
    // Blue in the top bits: only a grab that reads the masks gets these colours right.
    {"Depth8TrueColor", "320x200x8", "-cc 4", 8, 8, 0x07, 0x38, 0xc0},
};

// Names the case in messages, where GoogleTest would print its bytes.
void PrintTo(const DepthCase& d, std::ostream* os) {
  *os << d.name;
}

// The 8-bit value of an n-bit channel (n < 8) whose bits repeat: output bit i, counted
// from the top, is bit i mod n of the value, counted from its top.
uint32_t Repeated(uint32_t value, int n) {
  // For value 5 (101) and n = 3 the output is 10110110, or 0xb6; for 16 (10000) and n = 5 it is
  // 10000100, or 0x84. Zero stays 0x00 and the highest value becomes 0xff.
  uint32_t out = 0;
  for (int i = 0; i < 8; ++i) out = (out << 1) | ((value >> (n - 1 - i % n)) & 1);
  return out;
}

constexpr int kSwatchRows = 40;
// Eight swatches of 40 columns fill the 320 columns of the screens in kDepths.
constexpr int kSwatchWidth = 40;
// Pure colours, as 0xRRGGBB, side by side in the top rows of the screen.
constexpr uint32_t kSwatches[] = {0x000000, 0xffffff, 0xff0000, 0x00ff00,
                                  0x0000ff, 0xffff00, 0x00ffff, 0xff00ff};

// The raw pixel the test paints at screen (x, y) and the colour a grab must give there.
struct Painted {
  uint32_t pixel;
  uint32_t rgb;
};
// The painter uses pixel and the check uses rgb, so both come from one calculation and cannot
// drift apart.
Painted PaintedAt(const DepthCase& d, int x, int y) {
  const uint32_t masks[3] = {d.redMask, d.greenMask, d.blueMask};
  uint32_t pixel = 0, rgb = 0;
  if (y < kSwatchRows) {
    // Column 100 falls in swatch 2, pure red. Swatch channels are either 0 or 0xff, so a channel's
    // mask is set whole or not at all, which is exact at any channel width.
    rgb = kSwatches[(x / kSwatchWidth) % std::size(kSwatches)];
    for (int i = 0; i < 3; ++i) {
      if ((rgb >> (16 - 8 * i)) & 0xff) pixel |= masks[i];
    }
  } else {
    // A grey ramp that also runs down the rows, so that a row or column offset shows.
    // Channels wider than 8 bits get low bits of their own, which the grab drops.
    const uint32_t level = (x + 2 * y) & 0xff;
    // Depth16 at (3, 50): level is 103 (0x67). Red and blue keep 5 bits, 12, shown as 0x63; green
    // keeps 6 bits, 25, shown as 0x65. The pixel is 0x632c and the wanted colour 0x636563.
    for (uint32_t mask : masks) {
      const int shift = std::countr_zero(mask), bits = std::popcount(mask);
      uint32_t value = 0, shown = 0;
      if (bits < 8) {
        value = level >> (8 - bits);
        shown = Repeated(value, bits);
      } else {
        // With 10 bits at (3, 50) the level moves up two places to 0x19c and (3 ^ 50) & 3 adds 1,
        // giving 0x19d; dropping the two low bits gives 0x67 again. With 8 bits nothing is added.
        value = (level << (bits - 8)) | ((x ^ y) & ((1u << (bits - 8)) - 1));
        shown = level;
      }
      pixel |= value << shift;
      // The masks come in the order red, green, blue, so shifting the colour along puts each
      // channel in its place.
      rgb = (rgb << 8) | shown;
    }
  }
  // Bits outside the three channels, set on every other pixel: the grab ignores them.
  const uint32_t all = d.bitsPerPixel == 32 ? ~0u : (1u << d.bitsPerPixel) - 1;
  // Adds 0x8000 for Depth15 and 0xc0000000 for Depth30, and nothing where the masks fill the
  // pixel. The 32-bit case above is separate because shifting 1u by 32 is undefined.
  if ((x + y) & 1) pixel |= all & ~(d.redMask | d.greenMask | d.blueMask);
  return {pixel, rgb};
}

// Each parameter pairs a depth with the forcePlain choice. SetUp starts a server the first time
// its depth comes up, and later tests of that depth find it painted.
class DepthTest : public ::testing::TestWithParam<std::tuple<DepthCase, bool>> {
 protected:
  // One painted server a depth, shared by the suite.
  struct Screen {
    // Declared before the client, so it is destroyed after it and the client can disconnect from a
    // live server.
    std::unique_ptr<test::Xvfb> server;
    std::unique_ptr<XClient> client;
  };
  static void TearDownTestSuite() { screens_.clear(); }

  const DepthCase& Depth() const { return std::get<0>(GetParam()); }
  bool Plain() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    const DepthCase& d = Depth();
    // A screen is stored only after the checks below have passed. If one fails, nothing is kept,
    // and the next test of that depth tries again.
    if (!screens_.count(d.name)) {
      Screen s;
      s.server = std::make_unique<test::Xvfb>(d.screen, d.extra);
      ASSERT_TRUE(s.server->ok()) << s.server->error();
      s.client = std::make_unique<XClient>(s.server->display());
      ASSERT_TRUE(s.client->ok());
      ASSERT_EQ(s.client->depth(), d.depth);
      ASSERT_TRUE(s.client->RootFormat());
      ASSERT_EQ(s.client->RootFormat()->bits_per_pixel, d.bitsPerPixel);
      const xcb_visualtype_t* visual = s.client->RootVisual();
      ASSERT_TRUE(visual);
      ASSERT_EQ(visual->_class, XCB_VISUAL_CLASS_TRUE_COLOR);
      ASSERT_EQ(visual->red_mask, d.redMask);
      ASSERT_EQ(visual->green_mask, d.greenMask);
      ASSERT_EQ(visual->blue_mask, d.blueMask);
      ASSERT_TRUE(s.client->PaintRoot([&d](int x, int y) { return PaintedAt(d, x, y).pixel; }));
      screens_[d.name] = std::move(s);
    }
    // Inserting into a std::map does not move its other elements, so this stays valid when more
    // depths are added.
    screen_ = &screens_[d.name];
  }

  std::unique_ptr<X11ScreenSource> Open() {
    std::string error;
    auto source = X11ScreenSource::Open(
        {.display = screen_->server->display(), .forcePlain = Plain()}, &error);
    EXPECT_TRUE(source) << error;
    if (source) {
      EXPECT_EQ(source->UsingShm(), !Plain());
    }
    return source;
  }

  ::testing::AssertionResult ShowsWhatWasPainted(const Frame& frame, const CaptureRegion& r) {
    const DepthCase& d = Depth();
    // The function answers for each point it is asked about, so PatternAt never comes into play on
    // these screens.
    return FrameShowsScreen(frame, r, screen_->client->width(), screen_->client->height(),
                            [&d](int x, int y) { return PaintedAt(d, x, y).rgb; });
  }

  static std::map<std::string, Screen> screens_;
  Screen* screen_ = nullptr;
};
std::map<std::string, DepthTest::Screen> DepthTest::screens_;

TEST_P(DepthTest, GivesTheColoursOfTheScreenInEightBitChannels) {
  auto source = Open();
  ASSERT_TRUE(source);
  const int w = screen_->client->width(), h = screen_->client->height();
  // "odd width" is 71 columns and runs from row 33 to 51, across the change from swatches to ramp
  // at row 40. The regions that overlap an edge check that the black border and the converted
  // pixels meet at the right column.
  struct Case {
    const char* name;
    CaptureRegion r;
  } cases[] = {
      {"whole screen", {0, 0, w, h}},
      {"the pure colours", {0, 0, w, kSwatchRows}},
      {"inside", {37, 21, 237, 171}},
      // Narrow rows end inside the server's row padding.
      {"one pixel", {3, 50, 4, 51}},
      {"three by two", {5, 60, 8, 62}},
      {"odd width", {41, 33, 112, 52}},
      {"partly left and above", {-30, -20, 50, 45}},
      {"partly right and below", {w - 20, h - 10, w + 20, h + 30}},
      {"larger than the screen", {-5, -5, w + 5, h + 5}},
      {"wholly off the screen", {w + 80, 10, w + 100, 20}},
  };
  for (const Case& c : cases) {
    Frame frame;
    ASSERT_TRUE(source->Grab(c.r, frame)) << c.name << ": " << source->LastError();
    EXPECT_TRUE(ShowsWhatWasPainted(frame, c.r)) << c.name;
  }
}

// Pixels of these depths have to be converted, and that must not need a buffer of its own on the
// heap.
TEST_P(DepthTest, AGrabAllocatesNothingButItsFrame) {
  auto source = Open();
  ASSERT_TRUE(source);
  const int w = screen_->client->width(), h = screen_->client->height();
  const CaptureRegion regions[] = {{37, 21, 137, 171}, {-5, -5, w + 5, h + 5}};
  for (const CaptureRegion& r : regions) {
    long before = test::AllocationsOnThisThread();
    { Frame probe(r.Width(), r.Height(), 24); }
    const long perFrame = test::AllocationsOnThisThread() - before;
    ASSERT_GE(perFrame, 1);  // the counter sees the frame's storage
    Frame frame;
    ASSERT_TRUE(source->Grab(r, frame)) << source->LastError();  // sizes the segment
    before = test::AllocationsOnThisThread();
    for (int i = 0; i < 10; ++i) {
      Frame next;
      ASSERT_TRUE(source->Grab(r, next)) << source->LastError();
    }
    EXPECT_EQ(test::AllocationsOnThisThread() - before, 10 * perFrame)
        << r.Width() << " x " << r.Height();
    // Confirms that the grab measured was a correct one, border included.
    EXPECT_TRUE(ShowsWhatWasPainted(frame, r));
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, DepthTest,
                         ::testing::Combine(::testing::ValuesIn(kDepths), ::testing::Bool()),
                         [](const auto& info) {
                           // Gives names such as Depth16Shm and Depth30Plain, one for each pairing
                           // of a depth and a path.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Plain" : "Shm");
                         });

TEST(X11ScreenSourceFormat, ConvertsEveryLengthExactly) {
  // Both functions must give the same bytes, so they run through identical checks.
  for (auto convert : {&ConvertBgrxToBgr, &ConvertBgrxToBgrPortable}) {
    // The generator starts from a fixed seed, so a failure comes back with the same bytes on the
    // next run.
    std::mt19937 random(7);
    // Lengths lie on and just beside multiples of 4, 8, 16 and 32, where a loop that handles
    // pixels in blocks hands over to its remainder. Zero pixels must leave the guard byte
    // untouched.
    for (size_t pixels : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 400, 1921}) {
      std::vector<uint8_t> src(pixels * 4);
      for (auto& b : src) b = static_cast<uint8_t>(random());
      // One guard byte past the end catches a loop that writes too far.
      std::vector<uint8_t> dst(pixels * 3 + 1, 0xcd);
      convert(src.data(), dst.data(), pixels);
      for (size_t i = 0; i < pixels; ++i) {
        // Three bytes are copied and the fourth is dropped: pixel 1 takes source bytes 4 to 6 to
        // output bytes 3 to 5. The dropped byte is random, so a conversion that lets it through
        // shows.
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(dst[i * 3 + k], src[i * 4 + k]) << "pixel " << i << " of " << pixels;
      }
      EXPECT_EQ(dst.back(), 0xcd) << pixels << " pixels";
    }
  }
}

TEST(PackedPixelFormatTest, ConvertsEachLayoutBitByBit) {
  // Channels narrower than 8 bits widen by repeating their bits. In RGB565 the bytes 10 84, LSB
  // first, are 0x8410: red and blue 10000 become 0x84 and green 100000 becomes 0x82. In BGR233,
  // 0x49 has 001, 001 and 01, which become 0x24, 0x24 and 0x55.
  struct Case {
    const char* name;
    // In order: bits per pixel, whether the most significant byte comes first, and the red, green
    // and blue masks.
    PackedPixelFormat format;
    std::vector<uint8_t> src;
    std::vector<uint32_t> want;  // 0xRRGGBB, one a pixel
  } cases[] = {
      {"RGB565, LSB first",
       {16, false, 0xf800, 0x07e0, 0x001f},
       {0x00, 0xf8, 0xe0, 0x07, 0x1f, 0x00, 0xff, 0xff, 0x10, 0x84, 0x00, 0x00},
       {0xff0000, 0x00ff00, 0x0000ff, 0xffffff, 0x848284, 0x000000}},
      {"RGB565, MSB first",
       {16, true, 0xf800, 0x07e0, 0x001f},
       {0xf8, 0x00, 0x07, 0xe0, 0x00, 0x1f, 0x84, 0x10},
       {0xff0000, 0x00ff00, 0x0000ff, 0x848284}},
      {"BGR555 with the top bit unused",
       {16, false, 0x001f, 0x03e0, 0x7c00},
       {0x00, 0x7c, 0x01, 0x80, 0xe0, 0x03},
       {0x0000ff, 0x080000, 0x00ff00}},
      {"10 bits a channel in 32",
       {32, false, 0x3ff00000, 0x000ffc00, 0x000003ff},
       {0xff, 0xfc, 0x1f, 0xe0, 0xff, 0xff, 0xff, 0x3f},
       {0x80ff3f, 0xffffff}},
      {"24-bit packed, LSB first",
       {24, false, 0xff0000, 0x00ff00, 0x0000ff},
       {0x11, 0x22, 0x33, 0xff, 0x00, 0x80},
       {0x332211, 0x8000ff}},
      {"24-bit packed, MSB first",
       {24, true, 0xff0000, 0x00ff00, 0x0000ff},
       {0x11, 0x22, 0x33},
       {0x112233}},
      {"xRGB, MSB first",
       {32, true, 0xff0000, 0x00ff00, 0x0000ff},
       {0x5a, 0x11, 0x22, 0x33},
       {0x112233}},
      {"RGBx, LSB first",
       {32, false, 0xff000000, 0x00ff0000, 0x0000ff00},
       {0x5a, 0x33, 0x22, 0x11},
       {0x112233}},
      {"BGR233",
       {8, false, 0x07, 0x38, 0xc0},
       {0x07, 0x38, 0xc0, 0xff, 0x49},
       {0xff0000, 0x00ff00, 0x0000ff, 0xffffff, 0x242455}},
      {"BGRx, LSB first",
       {32, false, 0xff0000, 0x00ff00, 0x0000ff},
       {0x33, 0x22, 0x11, 0x5a, 0x00, 0x80, 0xff, 0x00},
       {0x112233, 0xff8000}},
  };
  for (const Case& c : cases) {
    std::string why;
    const std::optional<PixelConverter> converter = PixelConverter::For(c.format, &why);
    ASSERT_TRUE(converter) << c.name << ": " << why;
    // Only the layout whose bytes already lie as blue, green, red, unused may report this. Other
    // 32-bit layouts, such as RGBx or 10 bits a channel, must not, or their bytes would be taken
    // over in the wrong places.
    EXPECT_EQ(converter->IsBgrx(), std::string(c.name) == "BGRx, LSB first") << c.name;
    // One guard byte past the end catches a loop that writes too far.
    std::vector<uint8_t> dst(c.want.size() * 3 + 1, 0xcd);
    converter->ConvertRow(c.src.data(), dst.data(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      const uint32_t got =
          (uint32_t{dst[i * 3 + 2]} << 16) | (uint32_t{dst[i * 3 + 1]} << 8) | dst[i * 3];
      EXPECT_EQ(got, c.want[i]) << c.name << ", pixel " << i;
    }
    EXPECT_EQ(dst.back(), 0xcd) << c.name;
  }
}

TEST(PackedPixelFormatTest, RefusesLayoutsItCannotReadAndSaysWhy) {
  // The tail of the message the mask cases share; the "no red" case also checks that the masks are
  // printed in hex.
  const std::string masks = "are not three separate runs of bits in 16-bit pixels";
  // A mask must be one unbroken run of bits, inside the pixel and clear of the others. 0x07c1 has
  // a stray bit 0, 0x0fe0 shares bit 11 with red 0xf800, and 0x1f800 uses bit 16 of a 16-bit
  // pixel. Zero is refused as well.
  struct Case {
    const char* name;
    PackedPixelFormat format;
    std::string says;
  } cases[] = {
      {"12-bit pixels", {12, false, 0xf00, 0x0f0, 0x00f}, "its pixels take 12 bits"},
      {"4-bit pixels", {4, false, 0x4, 0x2, 0x1}, "its pixels take 4 bits"},
      {"no red",
       {16, false, 0, 0x07e0, 0x001f},
       "colour masks (red 0x0, green 0x7e0, blue 0x1f) " + masks},
      {"green in two pieces", {16, false, 0xf800, 0x07c1, 0x001e}, masks},
      {"green over red", {16, false, 0xf800, 0x0fe0, 0x001f}, masks},
      {"red beyond the pixel", {16, false, 0x1f800, 0x07e0, 0x001f}, masks},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(PixelConverter::For(c.format, &why)) << c.name;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
  }
}

TEST(X11ScreenSourceServer, FallsBackToGetImageWithoutMitShm) {
  test::Xvfb server("1280x800x24", "-extension MIT-SHM");
  ASSERT_TRUE(server.ok()) << server.error();
  XClient client(server.display());
  ASSERT_TRUE(client.ok());
  // Makes sure the server really lacks the extension; otherwise the fallback would not be what is
  // tested.
  ASSERT_FALSE(client.HasExtension("MIT-SHM"));
  ASSERT_TRUE(client.PaintRootPattern());

  std::string error;
  auto source = X11ScreenSource::Open({.display = server.display()}, &error);
  ASSERT_TRUE(source) << error;
  EXPECT_FALSE(source->UsingShm());
  // -1 stands for having no segment.
  EXPECT_EQ(source->ShmId(), -1);
  // One region inside the screen, one over its lower left corner and one wholly to the right of
  // it, so the fallback also gets clipping and black areas right.
  for (const CaptureRegion& r : {CaptureRegion{37, 21, 437, 271}, CaptureRegion{-20, 780, 30, 820},
                                 CaptureRegion{2000, 0, 2010, 10}}) {
    Frame frame;
    ASSERT_TRUE(source->Grab(r, frame)) << source->LastError();
    EXPECT_TRUE(FrameShowsScreen(frame, r, 1280, 800));
  }
}

// SysV segments this process created that still exist.
int OurSegments() {
  // Returns -1 when the list cannot be read. Otherwise it reads the first five columns of each
  // line (key, id, octal permissions, size, creator's process id) and counts the lines whose
  // creator is this process.
  std::FILE* f = std::fopen("/proc/sysvipc/shm", "r");
  if (!f) return -1;
  int count = 0;
  char line[512];
  std::fgets(line, sizeof line, f);  // the heading
  while (std::fgets(line, sizeof line, f)) {
    long key = 0, id = 0, perms = 0, cpid = 0;
    unsigned long size = 0;
    if (std::sscanf(line, "%ld %ld %lo %lu %ld", &key, &id, &perms, &size, &cpid) == 5 &&
        cpid == getpid())
      ++count;
  }
  std::fclose(f);
  return count;
}

// An Xvfb in an IPC namespace of its own offers MIT-SHM but cannot see our segments,
// as with a display on another machine: the attach fails and the source must fall back.
TEST(X11ScreenSourceServer, FallsBackWhenTheServerCannotAttach) {
  std::string realXvfb;
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Walks the entries of PATH. For "/a:/b" start is 0, then 3, then 6, which is past the size of 5
  // and ends the loop. The first executable Xvfb wins, as in a shell.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string candidate = path.substr(start, end - start) + "/Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) {
      realXvfb = candidate;
      break;
    }
    start = end + 1;
  }
  ASSERT_FALSE(realXvfb.empty());
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/vimora-xvfb-ipc-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string wrapper = std::string(dir) + "/Xvfb";
  {
    std::FILE* f = std::fopen(wrapper.c_str(), "w");
    ASSERT_TRUE(f);
    // The first line tries a new IPC namespace with the rights at hand; if that is refused, the
    // second makes a user namespace to get them. exec leaves no shell in between, so the process
    // that was started becomes the server. The real path is written in, because a search through
    // PATH would find this wrapper again.
    std::fprintf(f,
                 "#!/bin/sh\n"
                 "unshare --ipc true 2>/dev/null && exec unshare --ipc '%s' \"$@\"\n"
                 "exec unshare --map-root-user --ipc '%s' \"$@\"\n",
                 realXvfb.c_str(), realXvfb.c_str());
    std::fclose(f);
  }
  // fopen creates the file without execute permission, and it could not be started without this.
  chmod(wrapper.c_str(), 0700);
  // Puts the wrapper's directory in front only while the server is started. PATH and the directory
  // are put right before the skip or an assertion below can end the test.
  setenv("PATH", (std::string(dir) + ":" + path).c_str(), 1);
  auto server = std::make_unique<test::Xvfb>("1280x800x24");
  setenv("PATH", path.c_str(), 1);
  unlink(wrapper.c_str());
  rmdir(dir);
  // Separate namespaces may be forbidden on the machine running the test, so a server that does
  // not start means a skip and not a failure.
  if (!server->ok()) GTEST_SKIP() << "no separate IPC namespace here: " << server->error();

  XClient client(server->display());
  ASSERT_TRUE(client.ok());
  // The extension must be offered here: this is what sets the case apart from a server without
  // MIT-SHM, where no attach is tried.
  ASSERT_TRUE(client.HasExtension("MIT-SHM"));
  ASSERT_TRUE(client.PaintRootPattern());
  // Taken before Open, since segments from other tests in this process may still be there.
  const int before = OurSegments();
  std::string error;
  auto source = X11ScreenSource::Open({.display = server->display()}, &error);
  ASSERT_TRUE(source) << error;
  EXPECT_FALSE(source->UsingShm());
  EXPECT_EQ(source->ShmId(), -1);
  // The segment made for the failed attach went at once.
  EXPECT_LE(OurSegments(), before);
  // The first 8 columns and the last 150 rows lie off the 1280 x 800 screen.
  const CaptureRegion r{-8, 700, 392, 950};
  Frame frame;
  ASSERT_TRUE(source->Grab(r, frame)) << source->LastError();
  EXPECT_TRUE(FrameShowsScreen(frame, r, 1280, 800));
}

TEST(X11ScreenSourceServer, RefusesAPaletteScreenAtOpenAndSaysWhy) {
  // The same 8-bit depth as Depth8TrueColor, but with visuals whose pixels are indexes into a
  // colour table. For Xvfb, "-cc 0" and "-cc 2" choose the visual class, and without an option the
  // test expects PseudoColor.
  struct Case {
    const char* extra;
    const char* visual;
  } cases[] = {
      {"", "PseudoColor"},
      {"-cc 0", "StaticGray"},
      {"-cc 2", "StaticColor"},
  };
  for (const Case& c : cases) {
    test::Xvfb server("64x48x8", c.extra);
    ASSERT_TRUE(server.ok()) << server.error();
    std::string error;
    auto source = CreateScreenSourceWith({.display = server.display()}, &error);
    EXPECT_FALSE(source) << c.visual;
    // Compares the whole message, so a change of its wording has to be made here too.
    EXPECT_EQ(error, std::string("cannot record this X screen (depth 8): its colours come from a "
                                 "palette (") +
                         c.visual + " visual); only true-colour screens can be recorded");
  }
}

TEST(X11ScreenSourceServer, NoDisplayGivesNullAndSaysWhy) {
  // A display number nobody serves.
  int number = 4000;
  while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) ++number;
  const std::string name = ":" + std::to_string(number);
  std::string error;
  EXPECT_FALSE(CreateScreenSourceWith({.display = name}, &error));
  // rfind from position 0 tests how the text begins; what follows the name in the message is left
  // open.
  EXPECT_EQ(error.rfind("cannot open X display \"" + name + "\"", 0), 0u) << error;

  // And with no DISPLAY at all.
  const std::string saved = Display();
  unsetenv("DISPLAY");
  error.clear();
  auto source = CreateScreenSource(&error);
  // Put back before the checks, as other tests in this process open the display through it.
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_FALSE(source);
  EXPECT_EQ(error, "cannot open X display (DISPLAY is not set)");
}

// The parameter is forcePlain. Each run has a server of its own, because the test kills it.
class ServerGoneTest : public ::testing::TestWithParam<bool> {};

TEST_P(ServerGoneTest, GrabFailsCleanlyOnceTheServerDies) {
  auto server = std::make_unique<test::Xvfb>("640x480x24");
  ASSERT_TRUE(server->ok()) << server->error();
  std::string error;
  auto source =
      X11ScreenSource::Open({.display = server->display(), .forcePlain = GetParam()}, &error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->UsingShm(), !GetParam());
  Frame frame;
  // A grab that works first shows that the failure below comes from the server's death and not
  // from the set-up.
  ASSERT_TRUE(source->Grab({10, 10, 110, 60}, frame)) << source->LastError();
  ASSERT_EQ(frame.Width(), 100);
  EXPECT_FALSE(source->Lost());

  server.reset();  // kills Xvfb and waits for it

  // A frame of another size, to show that a failed grab leaves the caller's frame as it was.
  Frame kept(3, 3, 24);
  EXPECT_FALSE(source->Grab({10, 10, 110, 60}, kept));
  EXPECT_TRUE(source->Lost());
  EXPECT_NE(source->LastError().find("lost the connection to the X display"), std::string::npos)
      << source->LastError();
  EXPECT_EQ(kept.Width(), 3);
  // It stays failed, including for regions that would need no request.
  EXPECT_FALSE(source->Grab({10, 10, 110, 60}, kept));
  // Off the 640 x 480 screen. With a live server such a region gives a black frame and succeeds,
  // so without a check for the lost connection it would do so here as well.
  EXPECT_FALSE(source->Grab({5000, 5000, 5010, 5010}, kept));
  EXPECT_NE(source->LastError().find("lost the connection"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Paths, ServerGoneTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Plain" : "Shm"; });

}  // namespace
}  // namespace vimora
