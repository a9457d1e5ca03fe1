// The program itself on an X server of the test's own that ends under it: the working
// folder goes and the settings are written before the program ends, and it says why.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <memory>

#include "xvfb.h"

namespace {

bool WaitUntil(const std::function<bool()>& pred, int ms) {
  QDeadlineTimer deadline(ms);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  return true;
}

// Whether the corner marks at the bottom left of the toolbar (at 0, 0 with nobody to
// move it) are lit, as they blink while a recording runs.
bool MarksLit(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool lit = false;
  if (xcb_connection_has_error(c) == 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 59, 25, 5, ~0u),
                            nullptr),
        &std::free);
    if (image && xcb_get_image_data_length(image.get()) >= 25 * 5 * 4) {
      const uint8_t* p = xcb_get_image_data(image.get());  // B, G, R, X
      for (int i = 0; i < 25 * 5 && !lit; ++i, p += 4) lit = p[2] > 220 && p[1] > 180 && p[0] < 80;
    }
  }
  xcb_disconnect(c);
  return lit;
}

struct Case {
  const char* name;
  bool recording;  // a recording is being written into the working folder
};

class DisplayLost : public ::testing::TestWithParam<Case> {};

TEST_P(DisplayLost, RemovesTheWorkingFolderSavesTheSettingsAndSaysWhy) {
  auto server = std::make_unique<vimora::test::Xvfb>();
  ASSERT_TRUE(server->ok()) << server->error();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString config = dir.filePath("config"), tmp = dir.filePath("tmp"),
                run = dir.filePath("run");
  ASSERT_TRUE(QDir().mkpath(config) && QDir().mkpath(tmp) && QDir().mkpath(run));
  QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  {
    QFile ini(config + "/pelasi.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Param]\nRate1=10\n");
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", QString::fromStdString(server->display()));
  env.insert("APPDATA", config);
  env.insert("TMPDIR", tmp);
  env.insert("XDG_RUNTIME_DIR", run);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.remove("WAYLAND_DISPLAY");
  QProcess vimora;
  vimora.setProcessEnvironment(env);
  vimora.start(QStringLiteral(VIMORA_BINARY), {});
  ASSERT_TRUE(vimora.waitForStarted());

  auto workFolders = [&] { return QDir(tmp).entryList(QDir::Dirs | QDir::NoDotAndDotDot); };
  ASSERT_TRUE(WaitUntil([&] { return workFolders().size() == 1; }, 60000))
      << vimora.readAllStandardError().toStdString();
  // The toggle socket is the last thing set up before the toolbar shows.
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(run + "/vimora-toggle"); }, 60000));

  if (GetParam().recording) {
    QProcessEnvironment noDisplay = env;
    noDisplay.remove("DISPLAY");
    QProcess toggle;
    toggle.setProcessEnvironment(noDisplay);
    toggle.start(QStringLiteral(VIMORA_BINARY), {QStringLiteral("--toggle")});
    ASSERT_TRUE(toggle.waitForFinished(20000));
    ASSERT_EQ(toggle.exitCode(), 0) << toggle.readAllStandardError().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return MarksLit(server->display()); }, 30000))
        << "no recording started";
  }

  server.reset();  // the X server ends; the program still runs
  ASSERT_TRUE(vimora.waitForFinished(30000)) << "the program outlived its display";
  const QByteArray err = vimora.readAllStandardError();
  EXPECT_EQ(vimora.exitStatus(), QProcess::NormalExit)
      << "it must end, not crash (signal " << vimora.exitCode() << "): " << err.toStdString();
  EXPECT_NE(vimora.exitCode(), 0);

  EXPECT_TRUE(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
      << workFolders().join(" ").toStdString();
  EXPECT_FALSE(QFile::exists(run + "/vimora-toggle")) << "the socket goes with the program";
  QFile ini(config + "/pelasi.ini");
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_EQ(ini.readAll(), QByteArray("[Param]\nRate1=10\nRate2=20\nRatio=50\n"));

  const QStringList lines = QString::fromLocal8Bit(err).split('\n', Qt::SkipEmptyParts);
  const QStringList ours = lines.filter(QRegularExpression(QStringLiteral("^vimora: ")));
  ASSERT_EQ(ours.size(), 1) << lines.join('\n').toStdString();
  EXPECT_TRUE(ours.first().startsWith(QStringLiteral("vimora: the display went away")))
      << ours.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(, DisplayLost,
                         ::testing::Values(Case{"Idle", false}, Case{"WhileRecording", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
