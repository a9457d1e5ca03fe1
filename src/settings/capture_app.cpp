#include "settings/capture_app.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>

#include "imaging/gif_limits.h"
#include "settings/config_folder.h"
#include "settings/ini_file.h"

namespace vimora {

namespace {

constexpr char kSection[] = "Param";
constexpr char kPortalSection[] = "Portal";
constexpr char kTokenKey[] = "RestoreToken";
constexpr char kKeysSection[] = "Keys";
constexpr char kStartStopKey[] = "StartStop";
constexpr char kUiSection[] = "UI";
constexpr char kLanguageKey[] = "Language";

// Writes read the file, change it and write it back: the engine thread's token and the
// window thread's settings must not interleave.
std::mutex& FileMutex() {
  static std::mutex m;
  return m;
}
// The folder name is read into a buffer of this size; a longer one disables the file
// rather than pointing it somewhere truncated.
constexpr int kFolderBuffer = 256;

struct Key {
  const char* name;
  int CCaptureApp::*field;
  int fallback;
  int bound;  // larger values are used as this
};
constexpr Key kKeys[] = {
    {"Rate1", &CCaptureApp::m_nCaptureRate, 20, CCaptureApp::kMaxCaptureRate},
    {"Rate2", &CCaptureApp::m_nGifRate, 20, kMaxGifRate},
    {"Ratio", &CCaptureApp::m_nRatio, 50, INT_MAX},
};

// A restore token lets whoever holds it record the screen without asking: a file with
// one is for its owner's eyes only.
bool HoldsToken(const IniFile& ini) {
  const auto token = ini.Value(kPortalSection, kTokenKey);
  return token && !token->isEmpty();
}

// What went wrong with the settings file, in one line on stderr: a box at start or close,
// or from the engine's thread, would come too late to help.
void Say(const char* what, const char* verb, const QString& path, const QString& why,
         const char* then) {
  const QString program = QCoreApplication::applicationName();
  std::fprintf(stderr, "%s: %s could not be %s %s: %s%s\n",
               program.isEmpty() ? "vimora" : program.toLocal8Bit().constData(), what, verb,
               QFile::encodeName(path).constData(), why.toLocal8Bit().constData(), then);
}

// Reads the file to be changed. Something there that may not be read (a FIFO, a folder,
// another user's planted link) is not written either: what it holds would be lost, or it
// is not ours. True when the file was read or is not there yet.
bool LoadForWriting(IniFile& ini, const QString& path, const char* what) {
  QString why;
  if (ini.Load(path, &why) || why.isEmpty()) return true;
  Say(what, "written to", path, why, "");
  return false;
}

// A new account has no configuration folder yet: it is made rather than the settings
// lost. What still cannot be written is said, naming what is lost.
void WriteSettingsFile(const IniFile& ini, const QString& path, const char* what) {
  QString why;
  if (MakeConfigFolder(QFileInfo(path).path(), &why) && ini.Save(path, HoldsToken(ini), &why))
    return;
  Say(what, "written to", path, why, "");
}

QByteArray FolderFromEnvironment() {
  for (const char* name : {"APPDATA", "XDG_CONFIG_HOME"}) {
    QByteArray value = qgetenv(name);
    if (!value.isEmpty()) return value;
  }
  const QByteArray home = qgetenv("HOME");
  if (home.isEmpty()) return {};
  return home + "/.config";
}

}  // namespace

QString ConfigFolder() {
  return QString::fromLocal8Bit(FolderFromEnvironment());
}

CCaptureApp::CCaptureApp() = default;

QString CCaptureApp::SettingsPath() {
  const QByteArray folder = FolderFromEnvironment();
  if (folder.isEmpty() || folder.size() >= kFolderBuffer) return {};
  return QString::fromLocal8Bit(folder) + QStringLiteral("/pelasi.ini");
}

void CCaptureApp::LoadSettings() {
  const QString path = SettingsPath();
  if (path.isEmpty()) return;
  IniFile ini;
  // A missing file reads as empty: every key takes its default.
  QString why;
  if (!ini.Load(path, &why) && !why.isEmpty())
    Say("the settings", "read from", path, why, "; the defaults are used");
  m_bounded.clear();
  for (const Key& key : kKeys) {
    const auto text = ini.Value(kSection, key.name);
    const std::optional<int> value = text ? ParseProfileInt(*text) : std::nullopt;
    // The rates divide and the ratio sizes frames: nothing below 1 is usable.
    this->*key.field = value && *value >= 1 ? std::min(*value, key.bound) : key.fallback;
    if (value && *value > key.bound) m_bounded.push_back({key.field, key.bound, *value});
  }
  const auto startStop = ini.Value(kKeysSection, kStartStopKey);
  m_strStartStopKey =
      startStop ? QString::fromUtf8(*startStop) : QString::fromLatin1(kDefaultStartStopKey);
}

void CCaptureApp::SaveSettings() {
  const QString path = SettingsPath();
  if (path.isEmpty()) return;
  std::lock_guard lock(FileMutex());
  IniFile ini;
  if (!LoadForWriting(ini, path, "the settings")) return;
  for (const Key& key : kKeys) {
    int value = this->*key.field;
    for (const Bounded& b : m_bounded)
      if (b.field == key.field && b.used == value) value = b.read;
    ini.SetValue(kSection, key.name, QByteArray::number(static_cast<unsigned>(value)));
  }
  // A line left alone keeps its bytes, quotes and all, also when no key can be made of it.
  const auto startStop = ini.Value(kKeysSection, kStartStopKey);
  const bool same = startStop ? QString::fromUtf8(*startStop) == m_strStartStopKey
                              : m_strStartStopKey == QLatin1String(kDefaultStartStopKey);
  if (!same && !m_strStartStopKey.contains(QLatin1Char('\n')) &&
      !m_strStartStopKey.contains(QLatin1Char('\r')))
    ini.SetValue(kKeysSection, kStartStopKey, m_strStartStopKey.toUtf8());
  // Not written, the next start uses the defaults.
  WriteSettingsFile(ini, path, "the settings");
}

std::string CCaptureApp::LoadRestoreToken() {
  const QString path = SettingsPath();
  if (path.isEmpty()) return {};
  std::lock_guard lock(FileMutex());
  IniFile ini;
  // One that cannot be read is no permission: the desktop asks again, and the write of
  // the new one says what is wrong with the file.
  (void)ini.Load(path);
  const auto value = ini.Value(kPortalSection, kTokenKey);
  return value ? value->toStdString() : std::string();
}

void CCaptureApp::StoreRestoreToken(const std::string& token) {
  const QString path = SettingsPath();
  // A token is one line of printable text; anything else would break the file.
  if (path.isEmpty() || token.find_first_of("\r\n") != std::string::npos) return;
  std::lock_guard lock(FileMutex());
  IniFile ini;
  if (!LoadForWriting(ini, path, "the screen-cast permission")) return;
  ini.SetValue(kPortalSection, kTokenKey, QByteArray::fromStdString(token));
  WriteSettingsFile(ini, path, "the screen-cast permission");
}

std::optional<QString> CCaptureApp::LoadUiLanguage() {
  const QString path = SettingsPath();
  if (path.isEmpty()) return std::nullopt;
  std::lock_guard lock(FileMutex());
  IniFile ini;
  // A file that cannot be read is said by LoadSettings; here it is no choice.
  (void)ini.Load(path);
  const auto value = ini.Value(kUiSection, kLanguageKey);
  if (!value) return std::nullopt;
  return QString::fromUtf8(*value);
}

CCaptureApp& theApp() {
  static CCaptureApp app;
  return app;
}

}  // namespace vimora
