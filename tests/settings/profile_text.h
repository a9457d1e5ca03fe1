#pragma once

// Settings files in the encodings Windows' editors and profile functions write.

#include <QByteArray>
#include <QChar>
#include <QString>

namespace vimora::test {

// The text in UTF-16 of either byte order, after its byte-order mark.
inline QByteArray Utf16(const QString& text, bool littleEndian) {
  QByteArray out;
  for (const QChar ch : QString(QChar(0xFEFF)) + text) {
    const char16_t u = ch.unicode();
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += littleEndian ? lo : hi;
    out += littleEndian ? hi : lo;
  }
  return out;
}

}  // namespace vimora::test
