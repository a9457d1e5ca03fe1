#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>

namespace vimora::test {

// Writes a fontconfig file into folder that offers only the DejaVu and Liberation fonts,
// none of which draws Chinese: a program given it through FONTCONFIG_FILE sees a machine
// without a CJK font. Its cache goes in folder too. Returns the file's path, or an empty
// string when it cannot be written.
inline QString WriteLatinOnlyFontsConf(const QString& folder) {
  const QString path = folder + QStringLiteral("/fonts.conf");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  const QByteArray text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
      "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
      "  <dir>/usr/share/fonts/truetype/liberation</dir>\n"
      "  <dir>/usr/share/fonts/truetype/liberation2</dir>\n"
      "  <cachedir>" +
      QFile::encodeName(folder) + "/fontcache</cachedir>\n</fontconfig>\n";
  if (file.write(text) != text.size()) return {};
  return path;
}

}  // namespace vimora::test
