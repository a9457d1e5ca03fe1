#include "settings/ini_file.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <QSaveFile>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>

#include <string>

#include "platform/follow_links.h"
#endif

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

#ifdef _WIN32

bool IniFile::Load(const QString& path, QString* why) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    Parse({});
    if (why) *why = file.exists() ? file.errorString() : QString();
    return false;
  }
  Parse(file.readAll());
  return true;
}

bool IniFile::Save(const QString& path, bool ownerOnly, QString* why) const {
  QString reason;
  if (!why) why = &reason;
  // Who may read a file is its ACL on Windows, which neither mode bits nor QSaveFile's
  // replacement (a new file taking the folder's ACL) carry: until the Windows settings
  // code sets one, nothing that must stay private is written. Better no file than a
  // secret others can read.
  if (ownerOnly) {
    *why = QStringLiteral("no owner-only file can be made here");
    return false;
  }
  QSaveFile file(path);
  // The rename onto the target needs the folder to exist; QSaveFile never creates it.
  if (!file.open(QIODevice::WriteOnly)) {
    *why = file.errorString();
    return false;
  }
  const QByteArray bytes = ToBytes();
  if (file.write(bytes) != bytes.size()) {
    *why = file.errorString();
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    *why = file.errorString();
    return false;
  }
  return true;
}

#else

namespace {

QString ErrnoText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

QString Decoded(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// Why something in the settings file's place is left alone.
QString NotAFile(mode_t mode) {
  const char* kind = S_ISDIR(mode)                    ? "a folder"
                     : S_ISFIFO(mode)                 ? "a FIFO"
                     : S_ISSOCK(mode)                 ? "a socket"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISLNK(mode)                  ? "a link that appeared meanwhile"
                                                      : "something else";
  return QStringLiteral("it is %1, not a file").arg(QLatin1String(kind));
}

// Root can replace anything anyway: what root owns, root alone can change under us.
bool Trusted(unsigned long uid) {
  return uid == ::geteuid() || uid == 0;
}

// Where the settings at `path` are, once the links in its last part are followed by the
// rule every write of ours follows. A writer also refuses links that another user made
// or could swap (one in a folder of theirs): following one would let them choose the file
// we replace, such as root's /etc/passwd through a link in the home of the user whose
// HOME root runs with.
bool Resolve(const QString& path, bool writing, std::string* file, QString* why) {
  const FollowedLinks links = FollowLinksForWriting(QFile::encodeName(path).toStdString());
  if (!links.ok) {
    if (links.error != 0) {
      *why = ErrnoText(links.error);
    } else {
      *why = QStringLiteral(
                 "%1 is a link that another user (uid %2) made in the shared folder %3, "
                 "which is not followed")
                 .arg(links.first ? QStringLiteral("it") : Decoded(links.link))
                 .arg(links.owner)
                 .arg(Decoded(links.folder));
    }
    return false;
  }
  if (writing) {
    for (size_t i = 0; i < links.followed.size(); ++i) {
      const FollowedLinks::Link& link = links.followed[i];
      const QString which = i == 0 ? QStringLiteral("it") : Decoded(link.path);
      if (!Trusted(link.owner)) {
        *why = QStringLiteral("%1 is a link of another user's (uid %2), which is not followed")
                   .arg(which)
                   .arg(link.owner);
        return false;
      }
      if (!Trusted(link.folderOwner)) {
        *why = QStringLiteral(
                   "%1 is a link in a folder of another user's (uid %2), which is not followed")
                   .arg(which)
                   .arg(link.folderOwner);
        return false;
      }
    }
  }
  *file = links.path;
  return true;
}

std::string FolderOf(const std::string& file, std::string* name) {
  const size_t slash = file.rfind('/');
  *name = slash == std::string::npos ? file : file.substr(slash + 1);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool IniFile::Load(const QString& path, QString* why) {
  QString reason;
  if (!why) why = &reason;
  why->clear();
  Parse({});
  std::string file, name;
  if (!Resolve(path, false, &file, why)) return false;
  Fd folder, in;
  folder.fd = ::open(FolderOf(file, &name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (folder.fd < 0 || ::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // No file, or no folder yet: a first start.
    if (errno != ENOENT && errno != ENOTDIR) *why = ErrnoText(errno);
    return false;
  }
  // Looked at before it is opened, so that no device is ever opened; then again on the
  // descriptor, for what may have taken its place meanwhile. Opened without blocking:
  // a FIFO would wait for a writer that never comes.
  if (!S_ISREG(st.st_mode)) {
    *why = NotAFile(st.st_mode);
    return false;
  }
  in.fd =
      ::openat(folder.fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (in.fd < 0) {
    *why = errno == ELOOP ? NotAFile(S_IFLNK) : ErrnoText(errno);
    return false;
  }
  const int flags = ::fcntl(in.fd, F_GETFL);
  if (::fstat(in.fd, &st) != 0 || flags < 0 || ::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *why = ErrnoText(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = NotAFile(st.st_mode);
    return false;
  }
  QByteArray bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = ErrnoText(errno);
      return false;
    }
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  Parse(bytes);
  return true;
}

// The user's files are written as every write of ours is: through a temporary file beside
// the target, made exclusively in the folder held open, renamed over the target once it is
// on disk. What is not ours is refused rather than taken over: a file of another user's
// (replacing it would hand it to us: as root, a file its owner could no longer read or
// write), and a new file in another user's folder (its owner's later runs could not
// replace it). Keeping the owner instead would hand another user a file that root wrote,
// root's screen-cast permission and all, in a place they control; refusing cannot go
// wrong.
bool IniFile::Save(const QString& path, bool ownerOnly, QString* why) const {
  QString reason;
  if (!why) why = &reason;
  std::string file, name;
  if (!Resolve(path, true, &file, why)) return false;
  Fd folder, out;
  folder.fd = ::open(FolderOf(file, &name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat in {
  }, old{};
  if (folder.fd < 0 || ::fstat(folder.fd, &in) != 0) {
    *why = ErrnoText(errno);
    return false;
  }
  if (name.empty() || name == "." || name == "..") {
    *why = NotAFile(S_IFDIR);
    return false;
  }
  const bool exists = ::fstatat(folder.fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) {
    *why = ErrnoText(errno);
    return false;
  }
  if (exists && !S_ISREG(old.st_mode)) {
    *why = NotAFile(old.st_mode);
    return false;
  }
  if (exists && old.st_uid != ::geteuid()) {
    *why = QStringLiteral("it belongs to another user (uid %1) and is left as it is")
               .arg(static_cast<unsigned long>(old.st_uid));
    return false;
  }
  if (!Trusted(in.st_uid)) {
    *why = QStringLiteral("its folder belongs to another user (uid %1)")
               .arg(static_cast<unsigned long>(in.st_uid));
    return false;
  }

  // A secret is owner-only from the file's creation on; other text may be read while it
  // is written, and a new file gets what the umask gives any new file (the kernel applies
  // it: changing the process's umask would race other threads).
  const mode_t created = ownerOnly || exists ? 0600 : 0666;
  std::string temp;
  for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on "." + std::string at -O3.
    temp.assign(1, '.');
    temp.append(name, 0, 200);
    temp.push_back('.');
    temp.append(QByteArray::number(QRandomGenerator::global()->generate(), 36).toStdString());
    out.fd = ::openat(folder.fd, temp.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, created);
    if (out.fd < 0 && errno != EEXIST) {
      *why = ErrnoText(errno);
      return false;
    }
  }
  if (out.fd < 0) {
    *why = ErrnoText(EEXIST);
    return false;
  }
  const auto discard = [&](int error) {
    ::unlinkat(folder.fd, temp.c_str(), 0);
    *why = ErrnoText(error);
    return false;
  };
  // A replaced file keeps its group where we may give it that group, and its mode.
  if (exists && old.st_gid != ::getegid()) {
    [[maybe_unused]] const int ignored = ::fchown(out.fd, static_cast<uid_t>(-1), old.st_gid);
  }
  if (exists && ::fchmod(out.fd, old.st_mode & (ownerOnly ? S_IRWXU : 0777)) != 0)
    return discard(errno);
  const QByteArray bytes = ToBytes();
  for (qsizetype done = 0; done < bytes.size();) {
    const ssize_t put =
        ::write(out.fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return discard(put < 0 ? errno : EIO);
    done += put;
  }
  if (::fsync(out.fd) != 0) return discard(errno);
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return discard(errno);
  if (::renameat(folder.fd, temp.c_str(), folder.fd, name.c_str()) != 0) return discard(errno);
  return true;
}

#endif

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
