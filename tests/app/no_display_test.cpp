/*
 * Starts the real program with no usable X display and checks that it exits by itself with a
 * nonzero code and a single line on stderr. Each test first clears the session variables through
 * Environment, then sets its own case, and only then calls Start, which waits for the exit and
 * collects the output.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "support/desktop_program.h"

namespace {

using vimora::test::DesktopProgram;

struct ProcessResult {
  int exitCode;
  QProcess::ExitStatus status;
  QString out;
  QString err;
};

// Uses EXPECT, since gtest's ASSERT macros cannot return from a function with a result; after a
// failed check the fields are still filled in.
ProcessResult Start(DesktopProgram& vimora) {
  EXPECT_TRUE(vimora.Start());
  QProcess& p = vimora.Process();
  EXPECT_TRUE(p.waitForFinished(60000));
  return {p.exitCode(), p.exitStatus(), QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

// The platform as the user's session chooses it: no test setting of our own.
QProcessEnvironment& Environment(DesktopProgram& vimora) {
  QProcessEnvironment& env = vimora.Environment();
  env.remove("QT_QPA_PLATFORM");
  // Left set, this would turn the case without DISPLAY into the Wayland one, which expects another
  // message.
  env.remove("WAYLAND_DISPLAY");
  return env;
}

TEST(NoDisplay, WithoutDisplaySaysSoInOneLine) {
  DesktopProgram vimora;
  QProcessEnvironment& env = Environment(vimora);
  env.remove("DISPLAY");
  const ProcessResult r = Start(vimora);
  EXPECT_EQ(r.status, QProcess::NormalExit) << "must not abort";
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(r.err.startsWith("vimora: cannot open the X display")) << r.err.toStdString();
  // Together with the prefix check this makes the message the whole of stderr: one line, ended by
  // its newline.
  EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
  EXPECT_TRUE(r.out.isEmpty());
}

// A Wayland session whose compositor runs no XWayland: the windows cannot be placed.
TEST(NoDisplay, WaylandWithoutXWaylandSaysSoInOneLine) {
  DesktopProgram vimora;
  QProcessEnvironment& env = Environment(vimora);
  env.remove("DISPLAY");
  env.insert("WAYLAND_DISPLAY", "wayland-0");
  for (const char* platform : {"", "wayland"}) {
    SCOPED_TRACE(platform);
    // The first pass leaves the variable unset, the second forces "wayland"; both must give the
    // same message.
    if (*platform) env.insert("QT_QPA_PLATFORM", platform);
    const ProcessResult r = Start(vimora);
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.startsWith("vimora: this Wayland session has no XWayland"))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
  }
}

TEST(NoDisplay, UnreachableDisplayNamesIt) {
  DesktopProgram vimora;
  QProcessEnvironment& env = Environment(vimora);
  // Relies on no X server running under this number.
  env.insert("DISPLAY", ":4711");
  const ProcessResult r = Start(vimora);
  EXPECT_EQ(r.status, QProcess::NormalExit);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains(":4711")) << r.err.toStdString();
  EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
}

}  // namespace
