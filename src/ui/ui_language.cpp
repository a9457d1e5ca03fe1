#include "ui/ui_language.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <memory>

#include "settings/capture_app.h"
#include "widgets/resources.h"

namespace vimora {

namespace {

// Every character of the toolbar's menu and its commonest messages: a font that lacks
// any of them leaves boxes where the user looks first.
constexpr char kChineseSample[] =
    "抓取视频的频率生成GIF文件帧秒缩小尺寸关于复制到保存无法录制停止开始更多";

std::optional<UiLanguage> FromSetting(const std::optional<QString>& setting) {
  if (!setting) return std::nullopt;
  const QString value = setting->trimmed();
  if (value.compare(QLatin1String("zh_CN"), Qt::CaseInsensitive) == 0) return UiLanguage::kChinese;
  if (value.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0) return UiLanguage::kEnglish;
  return std::nullopt;
}

// Installs the translation of name found in one of folders; false when none loads.
bool InstallTranslation(const QString& name, const QStringList& folders) {
  auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
  for (const QString& folder : folders) {
    if (translator->load(name, folder)) {
      QCoreApplication::installTranslator(translator.release());
      return true;
    }
  }
  return false;
}

// Where Qt's own translations are: beside the program on Windows, as a Windows
// installation lays them out, else Qt's own folder.
QStringList QtTranslationFolders() {
  QStringList folders;
#ifdef _WIN32
  folders << QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
#endif
  folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  return folders;
}

}  // namespace

UiLanguage ChooseUiLanguage(const QStringList& uiLanguages, const std::optional<QString>& setting) {
  if (const auto chosen = FromSetting(setting)) return *chosen;
  for (qsizetype i = 0; i < uiLanguages.size(); ++i) {
    const QString& name = uiLanguages[i];
    if (name.startsWith(QLatin1String("zh"), Qt::CaseInsensitive)) return UiLanguage::kChinese;
    if (name.startsWith(QLatin1String("en"), Qt::CaseInsensitive)) return UiLanguage::kEnglish;
    // No language set at all: the program's own, Chinese.
    if (i == 0 && (name == QLatin1String("C") || name == QLatin1String("POSIX")))
      return UiLanguage::kChinese;
  }
  return UiLanguage::kEnglish;
}

bool FontsDrawChinese() {
  const QString sample = QString::fromUtf8(kChineseSample);
  const QList<uint> characters = sample.toUcs4();
  for (const QString& family : QFontDatabase::families(QFontDatabase::SimplifiedChinese)) {
    const QFontMetrics metrics{QFont(family)};
    bool all = true;
    for (uint c : characters) all = all && metrics.inFontUcs4(c);
    if (all) return true;
  }
  return false;
}

QString UiLanguageName(UiLanguage language) {
  return language == UiLanguage::kChinese ? QStringLiteral("zh_CN") : QStringLiteral("en");
}

UiLanguage SetUpUiLanguage() {
  UiLanguage language =
      ChooseUiLanguage(QLocale::system().uiLanguages(), CCaptureApp::LoadUiLanguage());
  if (language == UiLanguage::kChinese && !FontsDrawChinese()) {
    std::fputs(
        "vimora: no installed font can show Chinese, so the interface is in English "
        "(install a CJK font such as fonts-wqy-zenhei)\n",
        stderr);
    language = UiLanguage::kEnglish;
  }
  if (language == UiLanguage::kEnglish) {
    // The texts are written in Chinese; English comes from the translation built in.
    if (!InstallTranslation(QStringLiteral("vimora_en"), {QStringLiteral(":/i18n")}))
      std::fputs("vimora: the English texts are missing from this build\n", stderr);
    res::SetImageLanguage(res::ImageLanguage::kEnglish);
  } else {
    // Qt's own words (the file dialog, standard buttons) are English unless translated; a
    // system without Qt's translations keeps them so.
    (void)InstallTranslation(QStringLiteral("qtbase_zh_CN"), QtTranslationFolders());
    res::SetImageLanguage(res::ImageLanguage::kChinese);
  }
  return language;
}

}  // namespace vimora
