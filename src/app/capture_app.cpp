#include "app/capture_app.h"

#include <QByteArray>
#include <QDir>

#include "app/ini_file.h"

namespace vimora {

namespace {

constexpr char kSection[] = "Param";
// The folder name is read into a buffer of this size; a longer one disables the file
// rather than pointing it somewhere truncated.
constexpr int kFolderBuffer = 256;

struct Key {
  const char* name;
  int CCaptureApp::*field;
  int fallback;
};
constexpr Key kKeys[] = {
    {"Rate1", &CCaptureApp::m_nCaptureRate, 20},
    {"Rate2", &CCaptureApp::m_nGifRate, 20},
    {"Ratio", &CCaptureApp::m_nRatio, 50},
};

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
  ini.Load(path);  // a missing file reads as empty: every key takes its default
  for (const Key& key : kKeys) {
    const auto text = ini.Value(kSection, key.name);
    const std::optional<int> value = text ? ParseProfileInt(*text) : std::nullopt;
    // The rates divide and the ratio sizes frames: nothing below 1 is usable.
    this->*key.field = value && *value >= 1 ? *value : key.fallback;
  }
  m_nCaptureRateRead = 0;
  if (m_nCaptureRate > kMaxCaptureRate) {
    m_nCaptureRateRead = m_nCaptureRate;
    m_nCaptureRate = kMaxCaptureRate;
  }
}

void CCaptureApp::SaveSettings() {
  const QString path = SettingsPath();
  if (path.isEmpty()) return;
  IniFile ini;
  ini.Load(path);
  for (const Key& key : kKeys) {
    int value = this->*key.field;
    if (key.field == &CCaptureApp::m_nCaptureRate && m_nCaptureRateRead != 0 &&
        value == kMaxCaptureRate)
      value = m_nCaptureRateRead;
    ini.SetValue(kSection, key.name, QByteArray::number(static_cast<unsigned>(value)));
  }
  ini.Save(path);  // a failed write is silent: the next start uses the defaults
}

CCaptureApp& theApp() {
  static CCaptureApp app;
  return app;
}

}  // namespace vimora
