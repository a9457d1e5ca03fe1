/*
 * Keeps an INI file as a plain list of lines and edits that text directly, without building a
 * table of keys. Load fills the list and notes the line ending and whether the last line had one;
 * ToBytes puts both back, and Save writes the result. Reading and setting a value both find the
 * section's line range first, then the key's line within it, searching afresh on each call, so no
 * index goes stale after an insertion. Load discards earlier contents, so it has to come before
 * any edits.
 */
#include "app/ini_file.h"

#include <QFile>
#include <QSaveFile>

#include <climits>

namespace vimora {

namespace {

bool IsComment(const QByteArray& trimmed) {
  return trimmed.startsWith(';') || trimmed.startsWith('#');
}

// The name of a "[name]" line, or nullopt for any other line.
std::optional<QByteArray> SectionName(const QByteArray& line) {
  const QByteArray t = line.trimmed();
  if (!t.startsWith('[')) return std::nullopt;
  const int close = t.indexOf(']');
  if (close < 0) return std::nullopt;
  // Text after the bracket is ignored and blanks inside it are dropped: "[ Param ] x" gives
  // "Param".
  return t.mid(1, close - 1).trimmed();
}

bool SameName(const QByteArray& a, const QByteArray& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

bool IniFile::Load(const QString& path) {
  lines_.clear();
  eol_ = "\n";
  endsWithEol_ = true;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray all = file.readAll();
  // An empty file counts as loaded and keeps the defaults set above.
  if (all.isEmpty()) return true;
  if (all.contains("\r\n")) eol_ = "\r\n";
  endsWithEol_ = all.endsWith('\n');
  QList<QByteArray> parts = all.split('\n');
  // "a\nb\n" splits into "a", "b" and an empty piece, which would otherwise be written back as an
  // extra line.
  if (endsWithEol_) parts.removeLast();  // the empty piece after the last line end
  for (QByteArray& line : parts) {
    if (line.endsWith('\r')) line.chop(1);
    lines_.append(line);
  }
  return true;
}

// The range runs to the next header or the end of the document. If a section appears twice, only
// the first is seen.
std::optional<IniFile::Range> IniFile::FindSection(const QByteArray& section) const {
  for (int i = 0; i < lines_.size(); ++i) {
    const auto name = SectionName(lines_[i]);
    if (!name || !SameName(*name, section)) continue;
    int end = i + 1;
    while (end < lines_.size() && !SectionName(lines_[end])) ++end;
    return Range{i, i + 1, end};
  }
  return std::nullopt;
}

int IniFile::FindKey(const Range& range, const QByteArray& key) const {
  for (int i = range.begin; i < range.end; ++i) {
    const QByteArray t = lines_[i].trimmed();
    if (t.isEmpty() || IsComment(t)) continue;
    // The first '=' separates key from value, so a value may itself contain '='.
    const int eq = t.indexOf('=');
    if (eq < 0) continue;
    if (SameName(t.left(eq).trimmed(), key)) return i;
  }
  return -1;
}

std::optional<QByteArray> IniFile::Value(const QByteArray& section, const QByteArray& key) const {
  const auto range = FindSection(section);
  if (!range) return std::nullopt;
  const int at = FindKey(*range, key);
  if (at < 0) return std::nullopt;
  const QByteArray& line = lines_[at];
  return line.mid(line.indexOf('=') + 1).trimmed();
}

void IniFile::SetValue(const QByteArray& section, const QByteArray& key, const QByteArray& value) {
  const QByteArray entry = key + '=' + value;
  auto range = FindSection(section);
  if (!range) {
    lines_.append('[' + section + ']');
    lines_.append(entry);
    return;
  }
  const int at = FindKey(*range, key);
  if (at >= 0) {
    // Replaces the whole line, so the key takes the caller's spelling and any spacing around '='
    // goes.
    lines_[at] = entry;
    return;
  }
  // After the section's last non-blank line, so a blank separator before the next
  // section stays where it was.
  int insert = range->end;
  while (insert > range->begin && lines_[insert - 1].trimmed().isEmpty()) --insert;
  lines_.insert(insert, entry);
}

QByteArray IniFile::ToBytes() const {
  QByteArray out;
  for (int i = 0; i < lines_.size(); ++i) {
    out += lines_[i];
    if (i + 1 < lines_.size() || endsWithEol_) out += eol_;
  }
  return out;
}

bool IniFile::Save(const QString& path) const {
  QSaveFile file(path);
  // The rename onto the target needs the folder to exist; QSaveFile never creates it.
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = ToBytes();
  if (file.write(bytes) != bytes.size()) {
    // Drops the temporary file and leaves the target as it was.
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

// "20fps" gives 20 and " -5" gives -5, while "abc" and "-" give nullopt.
std::optional<int> ParseProfileInt(const QByteArray& text) {
  int i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Tested after every digit, so value stays far below the limit of long long however many
    // digits follow.
    if (value > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace vimora
