// The program itself on a private X server, started and stopped from outside: by
// "vimora --toggle" and by the start/stop key. A recording shows as the yellow corner
// marks that blink at the bottom of the toolbar, read back from the screen.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include "support/desktop_program.h"

namespace {

using vimora::test::DesktopProgram;
using vimora::test::MarksLit;
using vimora::test::PollUntil;
using vimora::test::ScreenReader;
using vimora::test::ToolbarShown;

// Recording: the marks light up (for 300 ms of every 600).
bool Recording(ScreenReader& screen) {
  return PollUntil([&] { return MarksLit(screen); }, 15000);
}
// Not recording: the marks stay dark for a second on end.
bool NotRecording(ScreenReader& screen) {
  QDeadlineTimer dark(1000);
  return PollUntil(
      [&] {
        if (MarksLit(screen)) dark.setRemainingTime(1000);
        return dark.hasExpired();
      },
      15000);
}

TEST(StartStopFromOutside, TheToggleCommandAndTheKeyDriveTheRunningProgram) {
  DesktopProgram vimora;
  ASSERT_TRUE(vimora.ok());
  ASSERT_TRUE(vimora.Start());

  ScreenReader screen;
  ASSERT_TRUE(PollUntil([&] { return ToolbarShown(screen); }, 60000))
      << vimora.Process().readAllStandardError().toStdString();
  ASSERT_TRUE(QFile::exists(vimora.SocketPath()));
  EXPECT_TRUE(NotRecording(screen));

  auto key = [] {
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+r")});
    return p.waitForFinished(20000) && p.exitCode() == 0;
  };

  ASSERT_EQ(vimora.Toggle(), 0);
  EXPECT_TRUE(Recording(screen)) << "vimora --toggle did not start a recording";
  ASSERT_EQ(vimora.Toggle(), 0);
  EXPECT_TRUE(NotRecording(screen)) << "vimora --toggle did not stop the recording";

  ASSERT_TRUE(key());
  EXPECT_TRUE(Recording(screen)) << "the key did not start a recording";
  ASSERT_TRUE(key());
  EXPECT_TRUE(NotRecording(screen)) << "the key did not stop the recording";

  ASSERT_TRUE(vimora.Stop(SIGTERM, 60000));
  EXPECT_EQ(vimora.Process().exitCode(), 0);
  EXPECT_FALSE(QFile::exists(vimora.SocketPath())) << "the socket goes with the program";
  const QByteArray err = vimora.Process().readAllStandardError();
  EXPECT_TRUE(err.isEmpty()) << err.toStdString();
  EXPECT_EQ(vimora.Toggle(), 1) << "nothing runs any more";
}

}  // namespace
