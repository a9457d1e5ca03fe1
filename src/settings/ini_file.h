#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace vimora {

// A Windows-style profile file ([Section] headers, key=value lines) edited in place:
// every line we do not change is written back byte for byte, so other programs' keys,
// comments and sections survive. Section and key names match case-insensitively.
// The file keeps its encoding: 8-bit text (UTF-8 or another ASCII superset), UTF-8
// with a byte-order mark, or UTF-16 with a byte-order mark in either byte order, which
// the platform's profile functions also read and write back as they found them.
class IniFile {
 public:
  enum class Encoding { kBytes, kUtf8Bom, kUtf16Le, kUtf16Be };

  // Reads the file. A missing or unreadable file leaves an empty document and returns
  // false; why (when given) is then empty for a file that is not there (a first start),
  // else says why it was not read. On POSIX systems a link is followed by the rule every
  // write follows, and only a regular file is read: a FIFO, device, socket or folder in
  // its place is neither opened for long nor waited on.
  [[nodiscard]] bool Load(const QString& path, QString* why = nullptr);
  // Takes the document from the bytes of a file.
  void Parse(const QByteArray& bytes);
  Encoding FileEncoding() const { return encoding_; }

  // The trimmed text after '=' of the first matching key in the first matching
  // section, without the quotes around it when it is quoted ('x' or "x"); nullopt when
  // either is missing.
  std::optional<QByteArray> Value(const QByteArray& section, const QByteArray& key) const;
  // Replaces the value of an existing key, or appends key=value at the end of the
  // section (adding the section at the end of the file when it is missing).
  void SetValue(const QByteArray& section, const QByteArray& key, const QByteArray& value);

  // Writes the document through a temporary file in the target's folder and renames it
  // over the target, so a crash never leaves half a file. The folder is not created.
  // ownerOnly: the file holds a secret; it is created, or tightened to, owner-only
  // permissions before the new text is written, and never readable by others meanwhile.
  // Otherwise an existing file keeps its permissions and a new one follows the umask.
  // On POSIX systems nothing of another user's is taken over: a link is followed by the
  // rule every write follows, and only when this user or root made it in a folder of
  // theirs; a file of another user's, a new file in another user's folder and anything but
  // a regular file are refused. On failure, why (when given) holds the reason.
  [[nodiscard]] bool Save(const QString& path, bool ownerOnly = false,
                          QString* why = nullptr) const;

  // The document in the encoding it was read in.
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

  void InsertLine(int at, const QByteArray& text);

  // UTF-16 text is held as UTF-8 (unpaired surrogates kept as three-byte sequences).
  QList<QByteArray> lines_;  // without their line ends
  QList<QByteArray>
      ends_;               // each line's own end: "\n", "\r\n", "\r", or "" for a last line without
  QByteArray eol_ = "\n";  // the end of lines we add: CRLF where the file has one, CR in a file
                           // of CR alone
  Encoding encoding_ = Encoding::kBytes;
  QByteArray oddByte_;  // the last byte of a UTF-16 file of odd length
};

// GetPrivateProfileInt's reading of a value: optional blanks and sign, then the
// leading decimal digits. nullopt when no digit starts the text or it does not fit.
std::optional<int> ParseProfileInt(const QByteArray& text);

}  // namespace vimora
