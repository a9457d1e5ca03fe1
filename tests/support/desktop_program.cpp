/*
 * Runs the desktop binary as a child process in throwaway folders and reads an X screen's pixels
 * back, so that tests judge it from outside. The constructor prepares folders and environment, and
 * Start hands the environment over, so later changes miss the running child. Toggle runs a second,
 * short-lived process on the same folders. The two colour checks at the end go through Any to
 * Pixels, whose empty result makes them false.
 */
#include "desktop_program.h"

#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vimora::test {

bool PollUntil(const std::function<bool()>& pred, int ms) {
  QDeadlineTimer deadline(ms);
  while (!pred()) {
    // One last look, since pred may have come true during the final sleep.
    if (deadline.hasExpired()) return pred();
    QThread::msleep(20);
  }
  return true;
}

DesktopProgram::DesktopProgram()
    : config_(dir_.filePath("config")), tmp_(dir_.filePath("tmp")), run_(dir_.filePath("run")) {
  ok_ = dir_.isValid() && QDir().mkpath(config_) && QDir().mkpath(tmp_) && QDir().mkpath(run_) &&
        QFile::setPermissions(run_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  env_ = QProcessEnvironment::systemEnvironment();
  env_.insert("APPDATA", config_);
  env_.insert("TMPDIR", tmp_);
  env_.insert("XDG_RUNTIME_DIR", run_);  // else Qt makes one in TMPDIR
  env_.insert("QT_QPA_PLATFORM", "xcb");
}

DesktopProgram::~DesktopProgram() {
  // Ends the program before dir_ is destroyed and removes the folders it writes to.
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(10000);
  }
}

QString DesktopProgram::Binary() {
  return QStringLiteral(VIMORA_BINARY);
}

bool DesktopProgram::WriteSettings(const QByteArray& text) const {
  QFile ini(IniPath());
  return ini.open(QIODevice::WriteOnly) && ini.write(text) == text.size();
}

QByteArray DesktopProgram::ReadSettings() const {
  QFile ini(IniPath());
  return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
}

bool DesktopProgram::Start(const QStringList& args) {
  process_.setProcessEnvironment(env_);
  process_.start(Binary(), args);
  // True once the process runs; its window may come later.
  return process_.waitForStarted();
}

QStringList DesktopProgram::WorkFolders() const {
  return QDir(tmp_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

QStringList DesktopProgram::TmpEntries() const {
  return QDir(tmp_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

int DesktopProgram::Toggle() const {
  QProcessEnvironment noDisplay = env_;
  // Removed from a copy, so env_ keeps DISPLAY for Start.
  noDisplay.remove("DISPLAY");
  QProcess p;
  p.setProcessEnvironment(noDisplay);
  p.start(Binary(), {QStringLiteral("--toggle")});
  // A binary that cannot start ends up here too, and gives -1.
  if (!p.waitForFinished(20000)) {
    p.kill();
    p.waitForFinished(10000);
    return -1;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool DesktopProgram::Stop(int signal, int ms) {
  if (process_.state() == QProcess::NotRunning) return true;
  if (kill(static_cast<pid_t>(process_.processId()), signal) != 0) return false;
  // Death by the signal counts as an end, whatever the exit status.
  if (process_.waitForFinished(ms)) return true;
  process_.kill();
  process_.waitForFinished(10000);
  return false;
}

ScreenReader::ScreenReader(const std::string& display)
    : c_(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr)) {
  // xcb_connect returns an object even on failure; root_ then stays 0, which Pixels checks.
  if (xcb_connection_has_error(c_) == 0)
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

ScreenReader::~ScreenReader() {
  xcb_disconnect(c_);
}

bool ScreenReader::Any(int x, int y, int w, int h, const std::function<bool(int, int, int)>& pred) {
  // A pixel 0xff3366cc reaches pred as 51, 102, 204, which ToolbarShown accepts as blue.
  for (const uint32_t pixel : Pixels(x, y, w, h))
    if (pred((pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff)) return true;
  return false;
}

std::vector<uint32_t> ScreenReader::Pixels(int x, int y, int w, int h) {
  if (root_ == 0 || xcb_connection_has_error(c_) != 0) return {};
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(c_,
                          xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(x),
                                        int16_t(y), uint16_t(w), uint16_t(h), ~0u),
                          nullptr),
      &std::free);
  // There is no reply when the rectangle leaves the screen. Four bytes a pixel are needed: 64 for
  // 4 x 4.
  if (!image || xcb_get_image_data_length(image.get()) < w * h * 4) return {};
  // B, G, R and a pad byte on a 24-bit screen, which X leaves as it is.
  std::vector<uint32_t> pixels(size_t(w) * size_t(h));
  std::memcpy(pixels.data(), xcb_get_image_data(image.get()), pixels.size() * 4);
  // Fills the pad byte, so equal colours compare equal.
  for (uint32_t& pixel : pixels) pixel |= 0xff000000u;
  return pixels;
}

bool ToolbarShown(ScreenReader& screen) {
  return screen.Any(140, 20, 4, 4, [](int r, int, int b) { return r < 110 && b > 160; });
}

bool MarksLit(ScreenReader& screen) {
  // Rows 59 to 63, the toolbar's last five; yellow is high red and green with little blue.
  return screen.Any(0, 59, 25, 5, [](int r, int g, int b) { return r > 220 && g > 180 && b < 80; });
}

}  // namespace vimora::test
