// The program itself on a private X server, stopped by a signal as a logout or kill
// stops it: it closes as its close button does.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <thread>

#include "support/desktop_program.h"

namespace {

using vimora::test::DesktopProgram;
using vimora::test::PollUntil;
using vimora::test::ScreenReader;
using vimora::test::ToolbarShown;

// Paints the root window a new colour every few milliseconds on a connection of its own,
// so that every frame of a recording differs from the one before.
class ChangingScreen {
 public:
  ChangingScreen() : thread_([this] { Paint(); }) {}
  ~ChangingScreen() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Paint() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    const xcb_rectangle_t all{0, 0, screen->width_in_pixels, screen->height_in_pixels};
    for (uint32_t n = 1; !stop_; ++n) {
      const uint32_t colour = (n * 2654435761u) & 0xffffff;
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
      // Drawn under the windows: only what no window covers changes, the frame's hole.
      xcb_poly_fill_rectangle(c, screen->root, gc, 1, &all);
      xcb_flush(c);
      QThread::msleep(10);
    }
    xcb_free_gc(c, gc);
    xcb_disconnect(c);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(StopSignal, ClosesAsTheCloseButtonDoes) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    DesktopProgram vimora;
    ASSERT_TRUE(vimora.ok());
    ASSERT_TRUE(vimora.WriteSettings("[Param]\nRate1=10\n"));
    ASSERT_TRUE(vimora.Start());
    QProcess& p = vimora.Process();

    // The working folder is made after the handlers are in place.
    PollUntil([&] { return !vimora.WorkFolders().isEmpty() || p.state() != QProcess::Running; },
              60000);
    ASSERT_EQ(vimora.WorkFolders().size(), 1) << p.readAllStandardError().toStdString();

    ASSERT_TRUE(vimora.Stop(signal, 60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(vimora.TmpEntries().isEmpty()) << vimora.TmpEntries().join(" ").toStdString();
    EXPECT_EQ(vimora.ReadSettings(), QByteArray("[Param]\nRate1=10\nRate2=20\nRatio=50\n"));
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
  }
}

// A logout or kill while a long GIF is being made does not wait for the GIF: it is given
// up, and the program closes as its close button does, leaving no part of it behind.
TEST(StopSignal, GivesUpAGifBeingMadeAndClosesAsTheCloseButtonDoes) {
  DesktopProgram vimora;
  ASSERT_TRUE(vimora.ok());
  ASSERT_TRUE(vimora.WriteSettings("[Param]\nRate1=20\n"));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString written = dir.filePath("frames-written");
  const QProcessEnvironment env = vimora.Environment();
  QProcessEnvironment slow = env;
  // Each frame the GIF writes takes 300 ms, one after another: the GIF of the
  // recording below would take a minute.
  slow.insert("LD_PRELOAD", VIMORA_TEST_FAULTS_LIB);
  slow.insert("VIMORA_TEST_SLOW_GD_CREATE", written);
  const QString asan = env.value("ASAN_OPTIONS");
  slow.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
  vimora.Environment() = slow;
  ASSERT_TRUE(vimora.Start());
  QProcess& p = vimora.Process();
  ScreenReader screen;
  ASSERT_TRUE(PollUntil([&] { return ToolbarShown(screen); }, 60000))
      << p.readAllStandardError().toStdString();

  auto runs = [](const QString& program, const QStringList& args,
                 const QProcessEnvironment& environment) {
    QProcess q;
    q.setProcessEnvironment(environment);
    q.start(program, args);
    return q.waitForFinished(20000) && q.exitStatus() == QProcess::NormalExit && q.exitCode() == 0;
  };
  {
    ChangingScreen changing;
    ASSERT_TRUE(runs(DesktopProgram::Binary(), {QStringLiteral("--toggle")}, env));
    QThread::msleep(10000);  // the recording's length: about 200 frames, each unlike the last
    ASSERT_TRUE(runs(DesktopProgram::Binary(), {QStringLiteral("--toggle")}, env));
  }
  // 生成GIF, on the toolbar at (0, 0).
  ASSERT_TRUE(runs(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QStringLiteral("110"), QStringLiteral("44"),
                    QStringLiteral("click"), QStringLiteral("1")},
                   env));
  ASSERT_TRUE(PollUntil([&] { return QFileInfo(written).size() > 0; }, 60000))
      << "the GIF's frames were never written";

  ASSERT_EQ(kill(static_cast<pid_t>(p.processId()), SIGTERM), 0);
  const bool ended = p.waitForFinished(30000);
  const qint64 frames = QFileInfo(written).size();
  if (!ended) p.kill();
  ASSERT_TRUE(ended) << "the program waited for the GIF (" << frames << " frames written)";
  EXPECT_LT(frames, 100) << "the GIF was made to its end";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_TRUE(vimora.TmpEntries().isEmpty()) << vimora.TmpEntries().join(" ").toStdString();
  EXPECT_EQ(vimora.ReadSettings(), QByteArray("[Param]\nRate1=20\nRate2=20\nRatio=50\n"));
  const QByteArray err = p.readAllStandardError();
  EXPECT_TRUE(err.isEmpty()) << err.toStdString();
}

}  // namespace
