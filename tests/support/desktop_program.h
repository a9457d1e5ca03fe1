#pragma once
// The desktop program itself, run as its user runs it but in folders of the test's own:
// the settings folder (APPDATA), the temporary folder (TMPDIR), where its working folder
// goes, and the runtime folder (XDG_RUNTIME_DIR), where its vimora --toggle socket goes.
// Link vimora_desktop_testrun to use it.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace vimora::test {

// Looks at pred every 20 ms, without processing events, until it holds or ms pass.
bool PollUntil(const std::function<bool()>& pred, int ms);

class DesktopProgram {
 public:
  // Makes the folders (the runtime folder owner-only, as a session's is). The environment
  // is this process's with the folders and Qt's X11 platform; Environment() changes it
  // before Start.
  DesktopProgram();
  // A program still running at the end is killed.
  ~DesktopProgram();
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  // The folders were made.
  bool ok() const { return ok_; }
  static QString Binary();

  QString ConfigFolder() const { return config_; }
  QString TmpFolder() const { return tmp_; }
  QString RuntimeFolder() const { return run_; }
  QString IniPath() const { return config_ + "/pelasi.ini"; }
  QString SocketPath() const { return run_ + "/vimora-toggle"; }

  bool WriteSettings(const QByteArray& text) const;
  QByteArray ReadSettings() const;

  QProcessEnvironment& Environment() { return env_; }
  bool Start(const QStringList& args = {});
  QProcess& Process() { return process_; }

  // What the program made in the temporary folder: its working folders, and everything.
  QStringList WorkFolders() const;
  QStringList TmpEntries() const;

  // Runs "vimora --toggle" as a key binding of the desktop runs it, without a display:
  // its exit status, or -1 when it did not end normally.
  int Toggle() const;

  // Sends signal and waits up to ms for the end; a program that outlives that is killed.
  // True when it ended by itself.
  bool Stop(int signal, int ms);

 private:
  QTemporaryDir dir_;
  QString config_, tmp_, run_;
  bool ok_ = false;
  QProcessEnvironment env_;
  QProcess process_;
};

// The picture on an X server's screen, read back through xcb.
class ScreenReader {
 public:
  // display: as DISPLAY names one; empty: DISPLAY's.
  explicit ScreenReader(const std::string& display = {});
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Whether any pixel of the rectangle satisfies pred(r, g, b); false when the screen
  // cannot be read (a server that went away).
  bool Any(int x, int y, int w, int h, const std::function<bool(int, int, int)>& pred);
  // The rectangle's pixels, row by row, each as 0xffRRGGBB; empty when the screen cannot
  // be read.
  std::vector<uint32_t> Pixels(int x, int y, int w, int h);

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

// The toolbar opens at (0, 0), 288 x 64, where no window manager moves it. Its body is
// blue.
bool ToolbarShown(ScreenReader& screen);
// The corner marks at the bottom of the toolbar are lit, as they blink while recording.
bool MarksLit(ScreenReader& screen);

}  // namespace vimora::test
