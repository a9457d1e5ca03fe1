// The desktop program itself on a private X server with something other than a file where
// its settings file should be: it starts as ever with the defaults, says why on stderr,
// closes at SIGTERM, and leaves the thing as it found it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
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
#include <string>

namespace {

bool WaitUntil(const std::function<bool()>& pred, int ms) {
  QDeadlineTimer deadline(ms);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  return true;
}

// The toolbar opens at (0, 0), 288 x 64, with nobody to move it; its body is blue.
bool ToolbarShown() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 140, 20, 4, 4, ~0u),
                          nullptr),
      &std::free);
  bool shown = false;
  if (image && xcb_get_image_data_length(image.get()) >= 4 * 4 * 4) {
    const uint8_t* p = xcb_get_image_data(image.get());  // B, G, R, X on a 24-bit screen
    for (int i = 0; i < 16 && !shown; ++i, p += 4) shown = p[2] < 110 && p[0] > 160;
  }
  xcb_disconnect(c);
  return shown;
}

std::string Kind(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) {
    return "link to " + QFile::symLinkTarget(path).toStdString();
  }
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISDIR(st.st_mode)) {
    return "folder of " +
           std::to_string(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
  }
  return "other";
}

TEST(SettingsFileInProgram, SomethingElseInItsPlaceIsLeftAloneAndTheProgramRuns) {
  const struct {
    const char* name;
    std::function<bool(const QString&)> make;
    const char* kind;
  } cases[] = {
      {"a FIFO",
       [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
       "it is a FIFO, not a file"},
      {"a folder", [](const QString& path) { return QDir().mkdir(path); },
       "it is a folder, not a file"},
      {"a link to /dev/null",
       [](const QString& path) { return QFile::link(QStringLiteral("/dev/null"), path); },
       "it is a device, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath("config"), tmp = dir.filePath("tmp"),
                  run = dir.filePath("run"), ini = config + "/pelasi.ini";
    ASSERT_TRUE(QDir().mkpath(config) && QDir().mkpath(tmp) && QDir().mkpath(run));
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(c.make(ini));
    const std::string before = Kind(ini);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", config);
    env.insert("TMPDIR", tmp);
    env.insert("XDG_RUNTIME_DIR", run);
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess vimora;
    vimora.setProcessEnvironment(env);
    vimora.start(QStringLiteral(VIMORA_BINARY), {});
    ASSERT_TRUE(vimora.waitForStarted());
    // A program stuck in its settings shows no toolbar.
    const bool shown = WaitUntil(ToolbarShown, 30000);
    if (!shown) {
      vimora.kill();
      vimora.waitForFinished(10000);
    }
    ASSERT_TRUE(shown) << "no toolbar: " << vimora.readAllStandardError().toStdString();

    ASSERT_EQ(kill(static_cast<pid_t>(vimora.processId()), SIGTERM), 0);
    const bool ended = vimora.waitForFinished(30000);
    if (!ended) {
      vimora.kill();
      vimora.waitForFinished(10000);
    }
    ASSERT_TRUE(ended) << "SIGTERM did not close it";
    EXPECT_EQ(vimora.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vimora.exitCode(), 0);

    EXPECT_EQ(Kind(ini), before);
    EXPECT_EQ(QDir(config)
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                  .join(' ')
                  .toStdString(),
              "pelasi.ini");
    EXPECT_TRUE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << "the working folder goes at close as ever";
    const std::string err = vimora.readAllStandardError().toStdString();
    const std::string file = QFile::encodeName(ini).toStdString();
    EXPECT_EQ(err, "vimora: the settings could not be read from " + file + ": " + c.kind +
                       "; the defaults are used\n" +
                       "vimora: the settings could not be written to " + file + ": " + c.kind +
                       "\n");
  }
}

}  // namespace
