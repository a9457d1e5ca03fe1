#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace vimora {

// The application object: the three user settings for the whole run and the settings
// file they are read from at start and written to at a normal close.
class CCaptureApp {
 public:
  CCaptureApp();

  // Reads pelasi.ini (section Param: Rate1, Rate2, Ratio; section Keys: StartStop) from
  // the configuration folder. Something there that is not read (a FIFO, a folder) leaves
  // the defaults, and stderr says why.
  void LoadSettings();
  // Writes the three keys back, keeping every other key and section of the file. The
  // start/stop key is written when it differs from what the file holds, and never added
  // to a file as the default that a missing key means anyway. A missing configuration
  // folder is made (owner-only); a file that still cannot be written, or that is another
  // user's, is said on stderr.
  void SaveSettings();

  // The screen-cast permission the user gave last time (section Portal, key
  // RestoreToken), read from the file at each call; empty when there is none.
  static std::string LoadRestoreToken();
  // Writes a new permission at once, keeping every other key and section; safe to call
  // from any thread (the engine's gets it). A failed write is said on stderr: the next
  // run asks again.
  static void StoreRestoreToken(const std::string& token);

  // The language asked for in the file (section UI, key Language), as it is written
  // there; nullopt when there is no such key. Only read: the file keeps it as it was.
  static std::optional<QString> LoadUiLanguage();

  // The settings file: APPDATA where set, else XDG_CONFIG_HOME, else ~/.config,
  // followed by "/pelasi.ini". Empty when no folder is known.
  static QString SettingsPath();

  // The fastest capture rate used: the timer's period is 1000 / rate milliseconds and
  // must not come out as 0.
  static constexpr int kMaxCaptureRate = 1000;

  int m_nCaptureRate = 20;  // frames per second grabbed while recording
  int m_nGifRate = 20;      // frames per second written into the GIF
  int m_nRatio = 50;        // GIF size in percent of the captured rectangle

  // The key that starts and stops a recording from anywhere, in Qt's portable key text
  // as the file has it: empty turns it off. Text that names no key is kept as it is, so
  // that it goes back to the file unchanged; the window side then uses the default.
  static constexpr char kDefaultStartStopKey[] = "Ctrl+Alt+R";
  QString m_strStartStopKey = QString::fromLatin1(kDefaultStartStopKey);

 private:
  // A value above its key's bound is used as the bound but written back as it was
  // read, unless the field has changed since.
  struct Bounded {
    int CCaptureApp::*field;
    int used;
    int read;
  };
  std::vector<Bounded> m_bounded;
};

// The user's configuration folder: APPDATA where set, else XDG_CONFIG_HOME, else
// ~/.config. Empty when none is known. The settings file and the application profile
// (vimora.ini) live there.
QString ConfigFolder();

// The one application object of the process (set up by main()).
CCaptureApp& theApp();

}  // namespace vimora
