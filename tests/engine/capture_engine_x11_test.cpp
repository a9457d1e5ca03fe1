// The engine with its real screen source, on a private X server: the source is opened
// on the engine thread and what it grabs ends up in the GIF.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/capture_engine.h"
#include "engine/engine_messages.h"
#include "support/engine_report_print.h"
#include "xvfb.h"

namespace vimora {
namespace {

// Collects the engine's notifications. They are delivered through Qt's event loop, so the lists
// grow while a WaitFor() loop is running, and the tests read them between waits.
class Recorder : public QObject {
 public:
  std::vector<std::pair<int, qintptr>> notes;  // message, lParam
  std::vector<qintptr> done;                   // wParam, lParam of each WM_GIF_DONE
  EngineReport lastError;
  EngineReport stopError;  // of the last WM_CAPTURE_STOPPED

  // Tests the predicate first, because a message that has already arrived will not come again to
  // end the loop. After that, event() tests it on each new message and quits the loop once it
  // holds. The 30 s deadline quits the same loop, so the final call to the predicate tells success
  // from timeout. pred_ and loop_ point at objects of this call and must be cleared before it
  // returns; calls must not be nested.
  bool WaitFor(const std::function<bool()>& pred) {
    if (pred()) return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    pred_ = &pred;
    loop_ = &loop;
    deadline.start(30000);
    loop.exec();
    loop_ = nullptr;
    pred_ = nullptr;
    return pred();
  }
  int Count(int message) const {
    int n = 0;
    for (const auto& note : notes) n += note.first == message;
    return n;
  }

 protected:
  // Stores the message before the predicate is tested, so that a condition such as Count() >= 3
  // already sees the third one.
  bool event(QEvent* e) override {
    if (const auto* m = dynamic_cast<const MessageEvent*>(e)) {
      notes.emplace_back(m->message(), m->lParam);
      if (m->message() == WM_GIF_DONE) {
        done.push_back(m->wParam);
        done.push_back(m->lParam);
        lastError = m->report;
      }
      if (m->message() == WM_CAPTURE_STOPPED) stopError = m->report;
      // Outside a WaitFor() there is no loop or predicate to consult; the message is just recorded
      // for the next wait.
      if (loop_ && (*pred_)()) loop_->quit();
      return true;
    }
    return QObject::event(e);
  }

 private:
  const std::function<bool()>* pred_ = nullptr;
  QEventLoop* loop_ = nullptr;
};

// Paints the whole root window in one colour (24-bit TrueColor: the pixel is 0xRRGGBB)
// and waits until the server has done it.
bool PaintRoot(uint32_t pixel) {
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> c(xcb_connect(nullptr, nullptr),
                                                                   xcb_disconnect);
  // xcb_connect() returns an object even when connecting fails, so the error state is what has to
  // be tested.
  if (xcb_connection_has_error(c.get())) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
  // Changing the background does not repaint what is on the screen; the clear that follows does.
  // Its zero width and height reach to the window's far edges.
  xcb_change_window_attributes(c.get(), screen->root, XCB_CW_BACK_PIXEL, &pixel);
  xcb_clear_area(c.get(), 0, screen->root, 0, 0, 0, 0);
  // The server handles one client's requests in order, so the reply to this harmless query proves
  // that the clear before it has been carried out.
  std::unique_ptr<xcb_get_input_focus_reply_t, void (*)(void*)> reply(
      xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr), std::free);
  return reply != nullptr;
}

using GifPtr = std::unique_ptr<GifFileType, void (*)(GifFileType*)>;

// The GIF file at path opened with giflib; null when it cannot be opened.
GifPtr OpenGif(const QString& path) {
  int error = 0;
  // The deleter closes the file and frees giflib's structure; unique_ptr skips it for null, so a
  // failed open needs no special case.
  return GifPtr(DGifOpenFileName(path.toLocal8Bit().constData(), &error), [](GifFileType* g) {
    int closeError = 0;
    DGifCloseFile(g, &closeError);
  });
}

TEST(CaptureEngineX11Test, RecordsTheScreenIntoAGif) {
  ASSERT_TRUE(PaintRoot(0xff8000));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("screen.gif");

  Recorder recorder;
  CCaptureEngine engine;  // the platform's screen source
  engine.SetNotifyWindow(&recorder);
  // Two corners: 164 - 100 by 168 - 120 is 64 x 48 pixels, which the scale of 0.5 below turns into
  // the 32 x 24 expected of the GIF.
  engine.SetRegion(100, 120, 164, 168);
  ASSERT_TRUE(engine.StartThread());
  ASSERT_TRUE(engine.PostThreadMessage(WM_ENGINE_START, 0, 20));
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count(WM_FRAME_CAPTURED) >= 3; }));
  ASSERT_TRUE(engine.PostThreadMessage(WM_ENGINE_STOP, 0, 0));
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count(WM_CAPTURE_STOPPED) == 1; }));

  engine.SetGifParams(20, 0.5f, path.toStdString());
  ASSERT_TRUE(engine.PostThreadMessage(WM_ENGINE_MAKEGIF, 0, 0));
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count(WM_GIF_DONE) == 1; }));
  EXPECT_EQ(recorder.done, (std::vector<qintptr>{32, 24}));
  EXPECT_TRUE(recorder.lastError.empty()) << recorder.lastError;
  engine.StopThread();

  const GifPtr gif = OpenGif(path);
  ASSERT_TRUE(gif);
  // Opening reads just the header; the slurp fills SavedImages and ImageCount, which the checks
  // below use.
  ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK);
  EXPECT_EQ(gif->SWidth, 32);
  EXPECT_EQ(gif->SHeight, 24);
  ASSERT_GE(gif->ImageCount, 1);
  const SavedImage& first = gif->SavedImages[0];
  // A frame's own colour map takes precedence over the file's global one.
  const ColorMapObject* map = first.ImageDesc.ColorMap ? first.ImageDesc.ColorMap : gif->SColorMap;
  ASSERT_NE(map, nullptr);
  // The screen was one flat colour, so a single pixel is enough to show that red, green and blue
  // were neither swapped nor altered.
  const GifColorType colour = map->Colors[first.RasterBits[0]];
  EXPECT_EQ(colour.Red, 0xff);
  EXPECT_EQ(colour.Green, 0x80);
  EXPECT_EQ(colour.Blue, 0x00);
}

// The colour of a GIF frame's first pixel, as 0xRRGGBB.
uint32_t FirstPixel(const GifFileType& gif, int i) {
  const SavedImage& image = gif.SavedImages[i];
  const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif.SColorMap;
  // Cannot be mistaken for a colour, since a real one leaves the top byte zero.
  if (!map) return 0xffffffff;
  const GifColorType c = map->Colors[image.RasterBits[0]];
  return static_cast<uint32_t>(c.Red) << 16 | static_cast<uint32_t>(c.Green) << 8 | c.Blue;
}

// A screen that changes while it is recorded: the recording goes through the frame file
// and every change reaches the GIF, in order, each frame for its time.
TEST(CaptureEngineX11Test, AChangingScreenReachesTheGifInOrder) {
  // Neighbouring colours differ, so each paint starts a new run in the check at the end.
  const uint32_t colours[] = {0x2040c0, 0xe0a010, 0x10c060};
  ASSERT_TRUE(PaintRoot(colours[0]));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("changing.gif");

  Recorder recorder;
  CCaptureEngine engine;
  engine.SetNotifyWindow(&recorder);
  engine.SetRegion(40, 30, 120, 90);
  ASSERT_TRUE(engine.StartThread());
  ASSERT_TRUE(engine.PostThreadMessage(WM_ENGINE_START, 0, 20));
  for (uint32_t colour : colours) {
    // Frames whose grab began after the paint show it.
    ASSERT_TRUE(PaintRoot(colour));
    // Counted after the paint is done. A grab already under way may still show the old colour, so
    // several more frames are awaited to have some that show the new one.
    const int painted = recorder.Count(WM_FRAME_CAPTURED);
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count(WM_FRAME_CAPTURED) >= painted + 4; }));
  }
  ASSERT_TRUE(engine.PostThreadMessage(WM_ENGINE_STOP, 0, 0));
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count(WM_CAPTURE_STOPPED) == 1; }));
  // Read after the stop notice, when the number is final; the GIF's total time is checked against
  // it.
  const int frames = recorder.Count(WM_FRAME_CAPTURED);

  engine.SetGifParams(20, 1.0f, path.toStdString());
  ASSERT_TRUE(engine.PostThreadMessage(WM_ENGINE_MAKEGIF, 0, 0));
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count(WM_GIF_DONE) == 1; }));
  EXPECT_TRUE(recorder.lastError.empty()) << recorder.lastError;
  EXPECT_EQ(recorder.done, (std::vector<qintptr>{80, 60}));
  engine.StopThread();

  const GifPtr gif = OpenGif(path);
  ASSERT_TRUE(gif);
  ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK);
  EXPECT_EQ(gif->SWidth, 80);
  EXPECT_EQ(gif->SHeight, 60);
  // Runs of one colour are joined: the colours in the order painted, none twice.
  std::vector<uint32_t> shown;
  int delays = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const uint32_t pixel = FirstPixel(*gif, i);
    if (shown.empty() || shown.back() != pixel) shown.push_back(pixel);
    GraphicsControlBlock gcb;
    // Fails for a frame without a graphics control block, so this also checks that each frame
    // carries a delay.
    ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), i, &gcb), GIF_OK);
    delays += gcb.DelayTime;
  }
  EXPECT_EQ(shown, std::vector<uint32_t>(std::begin(colours), std::end(colours)));
  // GIF delays count hundredths of a second: at 20 frames a second a frame lasts 5, so 12 frames
  // must add up to 60 however they were joined.
  EXPECT_EQ(delays, frames * 5);
}

TEST(CaptureEngineX11Test, ADisplayThatGoesAwayEndsTheRecordingWithItsFrames) {
  // A server of its own, so that killing it leaves the display shared by the other tests running.
  auto server = std::make_unique<test::Xvfb>("640x480x24");
  ASSERT_TRUE(server->ok()) << server->error();
  const std::string display = server->display();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("kept.gif");

  Recorder recorder;
  // The display name is captured by value, so the factory does not depend on the server object,
  // which is destroyed during the recording.
  CCaptureEngine engine([display](std::string* error) {
    return CreateScreenSourceWith({.display = display}, error);
  });
  engine.SetNotifyWindow(&recorder);
  engine.SetRegion(10, 10, 74, 58);
  ASSERT_TRUE(engine.StartThread());
  ASSERT_TRUE(engine.PostThreadMessage(WM_ENGINE_START, 0, 20));
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count(WM_FRAME_CAPTURED) >= 2; }));
  server.reset();  // the display dies under the recording

  // No WM_ENGINE_STOP was posted: the engine has to notice the loss and end the recording by
  // itself.
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count(WM_CAPTURE_STOPPED) == 1; }));
  EXPECT_EQ(recorder.stopError.code, ReportCode::kSourceLost) << recorder.stopError;
  EXPECT_NE(recorder.stopError.text.find("lost the connection to the X display"), std::string::npos)
      << recorder.stopError;
  const int frames = recorder.Count(WM_FRAME_CAPTURED);

  engine.SetGifParams(20, 1.0f, path.toStdString());
  ASSERT_TRUE(engine.PostThreadMessage(WM_ENGINE_MAKEGIF, 0, 0));
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.Count(WM_GIF_DONE) == 1; }));
  EXPECT_TRUE(recorder.lastError.empty()) << recorder.lastError;
  engine.StopThread();

  // A still screen joins into few frames; their time adds up to every frame taken.
  const GifPtr gif = OpenGif(path);
  ASSERT_TRUE(gif);
  ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK);
  int delays = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), i, &gcb), GIF_OK);
    delays += gcb.DelayTime;
  }
  EXPECT_EQ(delays, frames * 5);
}

}  // namespace
}  // namespace vimora

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // PaintRoot() connects to the default display, so the private one must be up before the tests
  // run.
  if (!vimora::test::StartTestDisplay()) return 1;
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
