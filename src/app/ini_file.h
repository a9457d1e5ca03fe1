#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace vimora {

// A Windows-style profile file ([Section] headers, key=value lines) edited in place:
// every line we do not change is written back byte for byte, so other programs' keys,
// comments and sections survive. Section and key names match case-insensitively.
class IniFile {
 public:
  // Reads the file. A missing or unreadable file leaves an empty document and
  // returns false.
  bool Load(const QString& path);

  // The trimmed text after '=' of the first matching key in the first matching
  // section; nullopt when either is missing.
  std::optional<QByteArray> Value(const QByteArray& section, const QByteArray& key) const;
  // Replaces the value of an existing key, or appends key=value at the end of the
  // section (adding the section at the end of the file when it is missing).
  void SetValue(const QByteArray& section, const QByteArray& key, const QByteArray& value);

  // Writes the document through a temporary file in the target's folder and renames it
  // over the target, so a crash never leaves half a file. The folder is not created.
  bool Save(const QString& path) const;

  QByteArray ToBytes() const;

 private:
  // Index range [begin, end) of the lines that belong to a section (its header
  // excluded), or nullopt when the section does not exist.
  struct Range {
    int header;
    int begin;
    int end;
  };
  std::optional<Range> FindSection(const QByteArray& section) const;
  int FindKey(const Range& range, const QByteArray& key) const;

  QList<QByteArray> lines_;  // without their line ends
  QByteArray eol_ = "\n";
  bool endsWithEol_ = true;
};

// GetPrivateProfileInt's reading of a value: optional blanks and sign, then the
// leading decimal digits. nullopt when no digit starts the text or it does not fit.
std::optional<int> ParseProfileInt(const QByteArray& text);

}  // namespace vimora
