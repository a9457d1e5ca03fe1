#include "settings/ini_file.h"

#include <QFile>

#include <climits>
#include <cstdint>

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
  return t.mid(1, close - 1).trimmed();
}

bool SameName(const QByteArray& a, const QByteArray& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

const QByteArray kUtf8Bom("\xef\xbb\xbf");

// UTF-16 code units to UTF-8, and back. Unpaired surrogates are kept as the three-byte
// form of their code unit, so that any file reads and writes back unchanged.
QByteArray Utf16ToUtf8(const QByteArray& bytes, bool littleEndian) {
  QByteArray out;
  out.reserve(bytes.size() * 3 / 2);
  const auto unit = [&](qsizetype i) -> char32_t {
    const auto lo = static_cast<uint8_t>(bytes[littleEndian ? i : i + 1]);
    const auto hi = static_cast<uint8_t>(bytes[littleEndian ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  const qsizetype n = bytes.size() / 2 * 2;
  for (qsizetype i = 0; i < n; i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 2 < n) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The reverse of Utf16ToUtf8 for what it produces and for the ASCII lines we add.
QByteArray Utf8ToUtf16(const QByteArray& text, bool littleEndian) {
  QByteArray out;
  out.reserve(text.size() * 2);
  const auto put = [&](char32_t u) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += littleEndian ? lo : hi;
    out += littleEndian ? hi : lo;
  };
  for (qsizetype i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    const int length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < length && i + k < text.size(); ++k)
      c = c << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    i += length;
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

}  // namespace

void IniFile::Parse(const QByteArray& bytes) {
  lines_.clear();
  ends_.clear();
  eol_ = "\n";
  encoding_ = Encoding::kBytes;
  oddByte_.clear();

  QByteArray text = bytes;
  if (bytes.startsWith(kUtf8Bom)) {
    encoding_ = Encoding::kUtf8Bom;
    text = bytes.mid(3);
  } else if (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff")) {
    encoding_ = bytes[0] == '\xff' ? Encoding::kUtf16Le : Encoding::kUtf16Be;
    text = Utf16ToUtf8(bytes.mid(2), encoding_ == Encoding::kUtf16Le);
    if (bytes.size() % 2 != 0) oddByte_ = bytes.right(1);
  }
  // The platform's reader ends a line at CR, LF or CRLF alike (a CR alone is how old Mac
  // editors end lines); each line keeps its own end when written back.
  qsizetype start = 0;
  bool crlf = false, cr = false, lf = false;
  while (start < text.size()) {
    qsizetype at = start;
    while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
    lines_.append(text.mid(start, at - start));
    if (at == text.size()) {
      ends_.append(QByteArray());
      break;
    }
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
      ends_.append(QByteArray("\r\n"));
      crlf = true;
    } else {
      ends_.append(QByteArray(1, text[at]));
      (text[at] == '\r' ? cr : lf) = true;
    }
    start = at + ends_.last().size();
  }
  if (crlf) {
    eol_ = "\r\n";
  } else if (cr && !lf) {
    eol_ = "\r";
  }
}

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
  QByteArray value = line.mid(line.indexOf('=') + 1).trimmed();
  // A value in matching single or double quotes is read without them, as the platform's
  // reader does: quotes are how a value keeps blanks at its ends.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.mid(1, value.size() - 2);
  }
  return value;
}

void IniFile::InsertLine(int at, const QByteArray& text) {
  // A last line without an end gets one before a line follows it; the file still
  // ends as it did.
  QByteArray end = eol_;
  if (at == lines_.size() && !ends_.isEmpty() && ends_.last().isEmpty()) {
    ends_.last() = eol_;
    end.clear();
  }
  lines_.insert(at, text);
  ends_.insert(at, end);
}

void IniFile::SetValue(const QByteArray& section, const QByteArray& key, const QByteArray& value) {
  const QByteArray entry = key + '=' + value;
  auto range = FindSection(section);
  if (!range) {
    InsertLine(lines_.size(), '[' + section + ']');
    InsertLine(lines_.size(), entry);
    return;
  }
  const int at = FindKey(*range, key);
  if (at >= 0) {
    lines_[at] = entry;
    return;
  }
  // After the section's last non-blank line, so a blank separator before the next
  // section stays where it was.
  int insert = range->end;
  while (insert > range->begin && lines_[insert - 1].trimmed().isEmpty()) --insert;
  InsertLine(insert, entry);
}

QByteArray IniFile::ToBytes() const {
  QByteArray text;
  for (int i = 0; i < lines_.size(); ++i) text += lines_[i] + ends_[i];
  switch (encoding_) {
    case Encoding::kBytes:
      return text;
    case Encoding::kUtf8Bom:
      return kUtf8Bom + text;
    case Encoding::kUtf16Le:
      return "\xff\xfe" + Utf8ToUtf16(text, true) + oddByte_;
    case Encoding::kUtf16Be:
      return "\xfe\xff" + Utf8ToUtf16(text, false) + oddByte_;
  }
  return text;
}

std::optional<int> ParseProfileInt(const QByteArray& text) {
  int i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  // -2147483648 fits although 2147483648 does not.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace vimora
