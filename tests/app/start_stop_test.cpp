// The program itself on a private X server, started and stopped from outside: by
// "vimora --toggle" and by the start/stop key. A recording shows as the yellow corner
// marks that blink at the bottom of the toolbar, read back from the screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

bool WaitUntil(const std::function<bool()>& pred, int ms) {
  QDeadlineTimer deadline(ms);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  return true;
}

class Screen {
 public:
  Screen() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Screen() { xcb_disconnect(c_); }

  // Whether any pixel of the rectangle satisfies pred (r, g, b).
  bool Any(int x, int y, int w, int h, const std::function<bool(int, int, int)>& pred) {
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(c_,
                            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(x),
                                          int16_t(y), uint16_t(w), uint16_t(h), ~0u),
                            nullptr),
        &std::free);
    if (!image || xcb_get_image_data_length(image.get()) < w * h * 4) return false;
    const uint8_t* p = xcb_get_image_data(image.get());  // B, G, R, X on a 24-bit screen
    for (int i = 0; i < w * h; ++i, p += 4)
      if (pred(p[2], p[1], p[0])) return true;
    return false;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
};

// The toolbar opens at (0, 0), 288 x 64, with nobody to move it.
bool ToolbarShown(Screen& screen) {
  return screen.Any(140, 20, 4, 4, [](int r, int, int b) { return r < 110 && b > 160; });
}
bool MarksLit(Screen& screen) {
  return screen.Any(0, 59, 25, 5, [](int r, int g, int b) { return r > 220 && g > 180 && b < 80; });
}
// Recording: the marks light up (for 300 ms of every 600).
bool Recording(Screen& screen) {
  return WaitUntil([&] { return MarksLit(screen); }, 15000);
}
// Not recording: the marks stay dark for a second on end.
bool NotRecording(Screen& screen) {
  QDeadlineTimer dark(1000);
  return WaitUntil(
      [&] {
        if (MarksLit(screen)) dark.setRemainingTime(1000);
        return dark.hasExpired();
      },
      15000);
}

TEST(StartStopFromOutside, TheToggleCommandAndTheKeyDriveTheRunningProgram) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString config = dir.filePath("config"), tmp = dir.filePath("tmp"),
                run = dir.filePath("run");
  ASSERT_TRUE(QDir().mkpath(config) && QDir().mkpath(tmp) && QDir().mkpath(run));
  QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("APPDATA", config);
  env.insert("TMPDIR", tmp);
  env.insert("XDG_RUNTIME_DIR", run);
  env.insert("QT_QPA_PLATFORM", "xcb");
  QProcess vimora;
  vimora.setProcessEnvironment(env);
  vimora.start(QStringLiteral(VIMORA_BINARY), {});
  ASSERT_TRUE(vimora.waitForStarted());

  Screen screen;
  ASSERT_TRUE(WaitUntil([&] { return ToolbarShown(screen); }, 60000))
      << vimora.readAllStandardError().toStdString();
  ASSERT_TRUE(QFile::exists(run + "/vimora-toggle"));
  EXPECT_TRUE(NotRecording(screen));

  QProcessEnvironment noDisplay = env;
  noDisplay.remove("DISPLAY");
  auto toggle = [&] {
    QProcess p;
    p.setProcessEnvironment(noDisplay);
    p.start(QStringLiteral(VIMORA_BINARY), {QStringLiteral("--toggle")});
    if (!p.waitForFinished(20000)) return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  };
  auto key = [] {
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+r")});
    return p.waitForFinished(20000) && p.exitCode() == 0;
  };

  ASSERT_EQ(toggle(), 0);
  EXPECT_TRUE(Recording(screen)) << "vimora --toggle did not start a recording";
  ASSERT_EQ(toggle(), 0);
  EXPECT_TRUE(NotRecording(screen)) << "vimora --toggle did not stop the recording";

  ASSERT_TRUE(key());
  EXPECT_TRUE(Recording(screen)) << "the key did not start a recording";
  ASSERT_TRUE(key());
  EXPECT_TRUE(NotRecording(screen)) << "the key did not stop the recording";

  ASSERT_EQ(kill(static_cast<pid_t>(vimora.processId()), SIGTERM), 0);
  ASSERT_TRUE(vimora.waitForFinished(60000));
  EXPECT_EQ(vimora.exitCode(), 0);
  EXPECT_FALSE(QFile::exists(run + "/vimora-toggle")) << "the socket goes with the program";
  const QByteArray err = vimora.readAllStandardError();
  EXPECT_TRUE(err.isEmpty()) << err.toStdString();
  EXPECT_EQ(toggle(), 1) << "nothing runs any more";
}

}  // namespace
