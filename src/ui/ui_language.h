#pragma once

// The language of the interface: the user's, where Vimora speaks it (Chinese or English),
// with Qt's own dialogs and buttons in the same language.

#include <QString>
#include <QStringList>

#include <optional>

namespace vimora {

enum class UiLanguage { kChinese, kEnglish };

// What the system's languages ask for, taken in the user's order (as
// QLocale::uiLanguages gives them): Chinese when Chinese comes before English, or when no
// language is set at all (the C or POSIX locale); English for everyone else.
// setting: the settings file's choice ("zh_CN" or "en"), which wins over the system;
// any other value is no choice.
UiLanguage ChooseUiLanguage(const QStringList& uiLanguages, const std::optional<QString>& setting);

// Whether one of the fonts the system offers draws the Chinese texts. Needs a
// QGuiApplication.
bool FontsDrawChinese();

// Chooses the language for this run (the system's, the settings file's [UI] Language)
// and installs its translations, Vimora's and Qt's, on the application; the toolbar's
// pictures follow. Chinese that no font can draw becomes English, said once on stderr.
// Call once, after the application object exists and before any window is made.
UiLanguage SetUpUiLanguage();

// Qt's locale name of a language: "zh_CN" or "en".
QString UiLanguageName(UiLanguage language);

}  // namespace vimora
