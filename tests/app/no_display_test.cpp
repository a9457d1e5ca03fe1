#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

struct ProcessResult {
  int exitCode;
  QProcess::ExitStatus status;
  QString out;
  QString err;
};

ProcessResult Start(const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(VIMORA_BINARY), {});
  EXPECT_TRUE(p.waitForFinished(60000));
  return {p.exitCode(), p.exitStatus(), QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

QProcessEnvironment Environment(const QTemporaryDir& dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");
  env.remove("WAYLAND_DISPLAY");
  env.insert("APPDATA", dir.path());
  return env;
}

TEST(NoDisplay, WithoutDisplaySaysSoInOneLine) {
  QTemporaryDir dir;
  QProcessEnvironment env = Environment(dir);
  env.remove("DISPLAY");
  const ProcessResult r = Start(env);
  EXPECT_EQ(r.status, QProcess::NormalExit) << "must not abort";
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(r.err.startsWith("vimora: cannot open the X display")) << r.err.toStdString();
  EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
  EXPECT_TRUE(r.out.isEmpty());
}

// A Wayland session whose compositor runs no XWayland: the windows cannot be placed.
TEST(NoDisplay, WaylandWithoutXWaylandSaysSoInOneLine) {
  QTemporaryDir dir;
  QProcessEnvironment env = Environment(dir);
  env.remove("DISPLAY");
  env.insert("WAYLAND_DISPLAY", "wayland-0");
  for (const char* platform : {"", "wayland"}) {
    SCOPED_TRACE(platform);
    if (*platform) env.insert("QT_QPA_PLATFORM", platform);
    const ProcessResult r = Start(env);
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.startsWith("vimora: this Wayland session has no XWayland"))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
  }
}

TEST(NoDisplay, UnreachableDisplayNamesIt) {
  QTemporaryDir dir;
  QProcessEnvironment env = Environment(dir);
  env.insert("DISPLAY", ":4711");
  const ProcessResult r = Start(env);
  EXPECT_EQ(r.status, QProcess::NormalExit);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains(":4711")) << r.err.toStdString();
  EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
}

}  // namespace
