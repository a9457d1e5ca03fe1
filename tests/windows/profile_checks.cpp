// Our settings file code (IniFile, ParseProfileInt) against the system's own profile
// functions, GetPrivateProfileStringW, GetPrivateProfileIntW and
// WritePrivateProfileStringW, on the same files: what the desktop program reads and
// writes in %APPDATA%\pelasi.ini must be what those functions would read and write. A
// case of the Windows stage (tests/windows/stage); closes with "N passed, N failed", exit
// 0 only when all pass.

#include <windows.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "settings/profile_text.h"
#include "windows/checks.h"

namespace {

using vimora::test::Check;

std::string Show(const std::optional<QString>& value) {
  return value ? "\"" + value->toStdString() + "\"" : std::string("(none)");
}

using vimora::test::Read;
using vimora::test::Write;

const wchar_t* W(const QString& text) {
  return reinterpret_cast<const wchar_t*>(text.utf16());
}

using vimora::test::Utf16;

QByteArray Utf8Bom(const QString& text) {
  return QByteArray("\xef\xbb\xbf") + text.toUtf8();
}

// What the system's reader returns for a key, nullopt when it returns the default. The
// default is one no file of these checks holds.
std::optional<QString> PlatformValue(const QString& file, const QString& section,
                                     const QString& key) {
  const QString missing = QStringLiteral("\x1f(missing)");
  const QString native = QDir::toNativeSeparators(file);
  wchar_t buffer[512];
  const DWORD n = GetPrivateProfileStringW(W(section), W(key), W(missing), buffer, 512, W(native));
  const QString value = QString::fromWCharArray(buffer, static_cast<int>(n));
  if (value == missing) return std::nullopt;
  return value;
}

// What our reader returns, in the text of the file (files without a byte-order mark hold
// ASCII only here: the system reads them in the ANSI code page).
std::optional<QString> OurValue(const QString& file, const QString& section, const QString& key) {
  vimora::IniFile ini;
  // A file ours cannot read holds no value, and that is what is compared.
  (void)ini.Load(file);
  const auto value = ini.Value(section.toUtf8(), key.toUtf8());
  if (!value) return std::nullopt;
  return QString::fromUtf8(*value);
}

// How the system's GetPrivateProfileIntW relates to ParseProfileInt for a value.
enum class IntRule {
  kNone,     // not a number to compare
  kSame,     // both read the same number
  kDefault,  // ours: none; the system: the caller's default (a missing key, an empty value)
  kZero,     // ours: none; the system: 0, as for any text that starts with no digit
  // Ours: none, as the number does not fit in 32 bits; the system's parser keeps the low 32
  // bits of it, so that 4294967297 reads as 1. A setting out of range is taken as missing
  // on purpose: no menu wrote it, and its wrapped value would be an accident.
  kWraps,
};

// The low 32 bits of the number a text starts with (after blanks and a sign), as the
// system's parser accumulates it.
uint32_t Wrapped(const QString& text) {
  int i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  uint32_t value = 0;
  for (; i < text.size() && text[i].isDigit(); ++i)
    value = value * 10u + static_cast<uint32_t>(text[i].digitValue());
  return negative ? 0u - value : value;
}

struct Query {
  const char* section;
  const char* key;
  IntRule rule = IntRule::kNone;
};

void CheckInt(const QString& file, const QString& where, const Query& q,
              const std::optional<QString>& ours) {
  if (q.rule == IntRule::kNone) return;
  const std::optional<int> value = ours ? vimora::ParseProfileInt(ours->toUtf8()) : std::nullopt;
  const bool parsed = value.has_value();
  const int number = value.value_or(0);
  const QString native = QDir::toNativeSeparators(file);
  // Two defaults: a default returned shows as the one asked for.
  for (const int fallback : {12345, -777}) {
    const UINT got = GetPrivateProfileIntW(W(QString::fromUtf8(q.section)),
                                           W(QString::fromUtf8(q.key)), fallback, W(native));
    const std::string label = where.toStdString() + " as a number (default " +
                              std::to_string(fallback) + "): the system reads " +
                              std::to_string(static_cast<int>(got)) + ", ours " +
                              (parsed ? std::to_string(number) : std::string("none"));
    switch (q.rule) {
      case IntRule::kSame:
        Check(parsed && got == static_cast<UINT>(number), label);
        break;
      case IntRule::kDefault:
        Check(!parsed && got == static_cast<UINT>(fallback), label);
        break;
      case IntRule::kZero:
        Check(!parsed && got == 0, label);
        break;
      case IntRule::kWraps:
        Check(!parsed && ours && got == Wrapped(*ours), label);
        break;
      case IntRule::kNone:
        break;
    }
  }
}

struct ReadCase {
  const char* name;
  QByteArray bytes;
  std::vector<Query> queries;
};

std::vector<ReadCase> ReadCases() {
  using R = IntRule;
  const QString chinese =
      QString::fromUtf8("[Param]\r\nRate1=10\r\n[其他]\r\n名称=中文的值\r\nRatio= 33 \r\n");
  const std::vector<Query> chineseQueries = {
      {"Param", "Rate1", R::kSame}, {"其他", "名称"}, {"其他", "Ratio", R::kSame}, {"其他", "无"}};
  return {
      {"CRLF lines",
       "[Param]\r\nRate1=10\r\nRate2=5\r\n",
       {{"Param", "Rate1", R::kSame},
        {"Param", "Rate2", R::kSame},
        {"Param", "Ratio", R::kDefault}}},
      {"LF lines",
       "[Param]\nRate1=10\nRatio=33\n",
       {{"Param", "Rate1", R::kSame}, {"Param", "Ratio", R::kSame}}},
      {"CR lines",
       "[Param]\rRate1=10\rRatio=33\r",
       {{"Param", "Rate1", R::kSame}, {"Param", "Ratio", R::kSame}}},
      {"a last line without an end",
       "[Param]\r\nRate1=10\r\nRatio=33",
       {{"Param", "Rate1", R::kSame}, {"Param", "Ratio", R::kSame}}},
      {"blanks around names, = and values",
       "  [ Param ]  \r\n  Rate1  =  10  \r\n\tRatio\t=\t33\t\r\nRate2 =\r\n  [Other]\r\nk = a b  "
       "c \r\n",
       {{"Param", "Rate1", R::kSame},
        {"Param", "Ratio", R::kSame},
        {"Param", "Rate2", R::kDefault},
        {"Other", "k"}}},
      {"text after a section's ]",
       "[Param] ; the settings\r\nRate1=10\r\n[ Other ]x\r\ny=1\r\n",
       {{"Param", "Rate1", R::kSame}, {"Other", "y"}}},
      {"names in other letter case",
       "[pARAM]\r\nrATE1=10\r\n",
       {{"Param", "Rate1", R::kSame}, {"PARAM", "RATE1", R::kSame}, {"param", "rate1"}}},
      {"a key given twice: the first counts",
       "[Param]\r\nRate1=10\r\nRate1=15\r\n",
       {{"Param", "Rate1", R::kSame}}},
      {"a section given twice: the first counts",
       "[Param]\r\nRate1=10\r\n[Other]\r\nx=1\r\n[param]\r\nRate1=15\r\nRatio=33\r\n",
       {{"Param", "Rate1", R::kSame}, {"Param", "Ratio", R::kDefault}, {"Other", "x"}}},
      {"comment lines",
       "; written by hand\r\n[Param]\r\n;Rate1=5\r\nRate2=7\r\n; Ratio=9\r\n",
       {{"Param", "Rate1", R::kDefault},
        {"Param", "Rate2", R::kSame},
        {"Param", "Ratio", R::kDefault}}},
      {"a value with = in it",
       "[Portal]\r\nRestoreToken=a=b==c\r\n[Param]\r\nRate1==5\r\n",
       {{"Portal", "RestoreToken"}, {"Param", "Rate1", R::kZero}}},
      {"values in quotes",
       "[q]\r\nd=\"two words\"\r\ns='single'\r\np= \" padded \" \r\nlone=\"\r\nmixed=\"a'\r\n"
       "empty=\"\"\r\ninner=say \"hi\"\r\n[Param]\r\nRate1=\"10\"\r\nRatio='33'\r\n",
       {{"q", "d"},
        {"q", "s"},
        {"q", "p"},
        {"q", "lone"},
        {"q", "mixed"},
        {"q", "empty"},
        {"q", "inner"},
        {"Param", "Rate1", R::kSame},
        {"Param", "Ratio", R::kSame}}},
      {"empty values",
       "[Param]\r\nRate1=\r\nRatio=   \r\n",
       {{"Param", "Rate1", R::kDefault}, {"Param", "Ratio", R::kDefault}}},
      {"a line without =",
       "[Param]\r\nRate1\r\nRate2=5\r\n",
       {{"Param", "Rate1", R::kDefault}, {"Param", "Rate2", R::kSame}}},
      {"a missing section",
       "[Other]\r\nRate1=10\r\n",
       {{"Param", "Rate1", R::kDefault}, {"Other", "Rate1", R::kSame}}},
      // Only named sections are asked for: Windows reads the keys of a "[]" section for
      // an empty section name, and wine's own tests mark it as not doing so.
      {"a key line before any section",
       "Rate1=5\r\n[Param]\r\nRatio=33\r\n",
       {{"Param", "Rate1", R::kDefault}, {"Param", "Ratio", R::kSame}}},
      {"an empty file", "", {{"Param", "Rate1", R::kDefault}}},
      {"UTF-8 with a byte-order mark", Utf8Bom(chinese), chineseQueries},
      {"UTF-16 LE with a byte-order mark", Utf16(chinese, true), chineseQueries},
      {"UTF-16 BE with a byte-order mark", Utf16(chinese, false), chineseQueries},
      {"numbers",
       "[n]\r\nplain=20\r\nplus=+15\r\nminus=-5\r\nblank=  7  \r\nzeros=007\r\njunk=15fps\r\n"
       "space=1 5\r\nword=abc\r\nsign=- 5\r\nsigns=+-5\r\nmax=2147483647\r\nmin=-2147483648\r\n"
       "big=2147483648\r\nover=4294967297\r\nhuge=99999999999\r\nneg=-4294967297\r\n",
       {{"n", "plain", R::kSame},
        {"n", "plus", R::kSame},
        {"n", "minus", R::kSame},
        {"n", "blank", R::kSame},
        {"n", "zeros", R::kSame},
        {"n", "junk", R::kSame},
        {"n", "space", R::kSame},
        {"n", "word", R::kZero},
        {"n", "sign", R::kZero},
        {"n", "signs", R::kZero},
        {"n", "max", R::kSame},
        {"n", "min", R::kSame},
        {"n", "big", R::kWraps},
        {"n", "over", R::kWraps},
        {"n", "huge", R::kWraps},
        {"n", "neg", R::kWraps}}},
  };
}

void CheckReads(const QString& folder) {
  int n = 0;
  for (const ReadCase& c : ReadCases()) {
    const QString file = folder + QStringLiteral("/read-%1.ini").arg(++n);
    if (!Write(file, c.bytes)) {
      Check(false, std::string(c.name) + ": the file is written");
      continue;
    }
    for (const Query& q : c.queries) {
      const QString section = QString::fromUtf8(q.section), key = QString::fromUtf8(q.key);
      const QString where = QStringLiteral("%1: [%2] %3").arg(c.name, section, key);
      const auto ours = OurValue(file, section, key);
      const auto platform = PlatformValue(file, section, key);
      Check(ours == platform,
            where.toStdString() + ": the system reads " + Show(platform) + ", ours " + Show(ours));
      CheckInt(file, where, q, ours);
    }
  }
}

struct WriteCase {
  const char* name;
  QByteArray bytes;
  const char* section;
  const char* key;
  const char* value;
  // Whether the two files must be the same bytes. Wine writes the whole file anew in a
  // form of its own (CRLF lines, blank lines dropped, names and values without blanks
  // around them), where Windows, as our writer does, changes only the line it writes; on
  // a file already in that form both must agree.
  bool sameBytes;
  std::vector<Query> readBack;    // besides the key written
  const char* readsAs = nullptr;  // what the value written reads as, when not itself
};

std::vector<WriteCase> WriteCases() {
  const QByteArray plain = "[Param]\r\nRate1=10\r\nRate2=5\r\n[Other]\r\nx=1\r\n";
  const std::vector<Query> plainKeys = {
      {"Param", "Rate1"}, {"Param", "Rate2"}, {"Param", "Ratio"}, {"Other", "x"}};
  const QString chinese = QString::fromUtf8("[其他]\r\n名=值\r\n[Param]\r\nRate1=10\r\n");
  const std::vector<Query> chineseKeys = {{"其他", "名"}, {"Param", "Rate1"}, {"Param", "Ratio"}};
  return {
      {"an existing key", plain, "Param", "Rate1", "20", true, plainKeys},
      {"a new key in an existing section", plain, "Param", "Ratio", "50", true, plainKeys},
      {"a new section", plain, "Portal", "RestoreToken", "abc-123", true, plainKeys},
      {"an existing key in other letter case",
       "[param]\r\nrate1=10\r\n",
       "Param",
       "Rate1",
       "15",
       false,
       {{"Param", "Rate1"}}},
      {"a quoted value", plain, "Other", "q", "\" two \"", true, plainKeys, " two "},
      {"a value with = in it", plain, "Portal", "RestoreToken", "a=b==", true, plainKeys},
      {"a file without a final line end",
       "[Param]\r\nRate1=10",
       "Param",
       "Rate2",
       "5",
       false,
       {{"Param", "Rate1"}, {"Param", "Rate2"}}},
      {"a new key in a section that ends the file without a line end",
       "[Param]\r\nRate1=10\r\n[Other]\r\nx=1",
       "Other",
       "y",
       "2",
       false,
       {{"Param", "Rate1"}, {"Other", "x"}}},
      {"foreign lines: comments, blanks, spaced keys",
       "; mine\r\n[Other]\r\n  spaced = yes  \r\n\r\n[Param]\r\nRate1=10\r\n\r\n",
       "Param",
       "Rate2",
       "5",
       false,
       {{"Other", "spaced"}, {"Param", "Rate1"}}},
      {"LF lines",
       "[Param]\nRate1=10\n[Other]\nx=1\n",
       "Param",
       "Ratio",
       "75",
       false,
       {{"Param", "Rate1"}, {"Other", "x"}}},
      {"UTF-8 with a byte-order mark", Utf8Bom(chinese), "Param", "Ratio", "75", true, chineseKeys},
      {"UTF-16 LE with a byte-order mark", Utf16(chinese, true), "Param", "Ratio", "75", true,
       chineseKeys},
      {"UTF-16 BE with a byte-order mark", Utf16(chinese, false), "Param", "Rate1", "20", true,
       chineseKeys},
      {"a Chinese value into UTF-16", Utf16(chinese, true), "其他", "新", "中文", true,
       chineseKeys},
  };
}

// Every line of the file before the write is in our file after it, byte for byte and in
// order, but for the one line written.
bool KeepsForeignLines(const QByteArray& before, const QByteArray& after, const QByteArray& key) {
  qsizetype from = 0;
  for (const QByteArray& line : before.split('\n')) {
    if (line.trimmed().toLower().startsWith(key.toLower() + '=')) continue;
    const qsizetype at = after.indexOf(line, from);
    if (at < 0) return false;
    from = at + line.size();
  }
  return true;
}

void CheckWrites(const QString& folder) {
  int n = 0;
  for (const WriteCase& c : WriteCases()) {
    ++n;
    const QString ours = folder + QStringLiteral("/ours-%1.ini").arg(n);
    const QString theirs = folder + QStringLiteral("/theirs-%1.ini").arg(n);
    const std::string name = c.name;
    if (!Write(ours, c.bytes) || !Write(theirs, c.bytes)) {
      Check(false, name + ": the files are written");
      continue;
    }
    const QString section = QString::fromUtf8(c.section), key = QString::fromUtf8(c.key);
    const QString value = QString::fromUtf8(c.value);

    vimora::IniFile ini;
    Check(ini.Load(ours), name + ": our reader loads the file");
    ini.SetValue(section.toUtf8(), key.toUtf8(), value.toUtf8());
    Check(ini.Save(ours), name + ": our writer saves it");
    Check(WritePrivateProfileStringW(W(section), W(key), W(value),
                                     W(QDir::toNativeSeparators(theirs))) != 0,
          name + ": WritePrivateProfileStringW writes it");

    std::vector<Query> queries = c.readBack;
    queries.push_back({c.section, c.key});
    for (const Query& q : queries) {
      const QString s = QString::fromUtf8(q.section), k = QString::fromUtf8(q.key);
      const auto want = PlatformValue(theirs, s, k);
      const std::string where = name + ": [" + q.section + "] " + q.key + " after the write";
      Check(OurValue(theirs, s, k) == want,
            where + ": our reader of the system's file: " + Show(OurValue(theirs, s, k)) +
                ", the system's: " + Show(want));
      Check(PlatformValue(ours, s, k) == want,
            where + ": the system's reader of our file: " + Show(PlatformValue(ours, s, k)) +
                ", of its own: " + Show(want));
      Check(OurValue(ours, s, k) == want,
            where + ": our reader of our file: " + Show(OurValue(ours, s, k)) +
                ", the system's of its own: " + Show(want));
    }
    const QString readsAs = c.readsAs ? QString::fromUtf8(c.readsAs) : value;
    Check(PlatformValue(theirs, section, key) == readsAs,
          name + ": the value written reads back as " + readsAs.toStdString());

    const QByteArray ourBytes = Read(ours), theirBytes = Read(theirs);
    if (c.sameBytes) {
      Check(ourBytes == theirBytes, name + ": the same bytes as the system's write: ours " +
                                        ourBytes.toHex(' ').toStdString() + ", the system's " +
                                        theirBytes.toHex(' ').toStdString());
    } else {
      Check(KeepsForeignLines(c.bytes, ourBytes, key.toUtf8()),
            name + ": our write keeps every other line byte for byte: " +
                ourBytes.toHex(' ').toStdString());
    }
  }
}

}  // namespace

int main() {
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/profile-checks-XXXXXX"));
  Check(dir.isValid(), "a temporary folder");
  if (dir.isValid()) {
    CheckReads(dir.path());
    CheckWrites(dir.path());
  }
  return vimora::test::Tally();
}
