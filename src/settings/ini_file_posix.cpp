#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/follow_links.h"
#include "platform/unique_fd.h"
#include "settings/ini_file.h"

namespace vimora {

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
[[nodiscard]] bool Resolve(const QString& path, bool writing, std::string* file, QString* why) {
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

}  // namespace

bool IniFile::Load(const QString& path, QString* why) {
  QString reason;
  if (!why) why = &reason;
  why->clear();
  Parse({});
  std::string file, name;
  if (!Resolve(path, false, &file, why)) return false;
  const UniqueFd folder(::open(FolderOf(file, &name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  UniqueFd in;
  struct stat st {};
  if (!folder || ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
  in.reset(::openat(folder.get(), name.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) {
    *why = errno == ELOOP ? NotAFile(S_IFLNK) : ErrnoText(errno);
    return false;
  }
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (::fstat(in.get(), &st) != 0 || flags < 0 ||
      ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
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
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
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
  const UniqueFd folder(::open(FolderOf(file, &name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  UniqueFd out;
  struct stat in {
  }, old{};
  if (!folder || ::fstat(folder.get(), &in) != 0) {
    *why = ErrnoText(errno);
    return false;
  }
  if (name.empty() || name == "." || name == "..") {
    *why = NotAFile(S_IFDIR);
    return false;
  }
  const bool exists = ::fstatat(folder.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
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
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on "." + std::string at -O3.
    temp.assign(1, '.');
    temp.append(name, 0, 200);
    temp.push_back('.');
    temp.append(QByteArray::number(QRandomGenerator::global()->generate(), 36).toStdString());
    out.reset(::openat(folder.get(), temp.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, created));
    if (!out && errno != EEXIST) {
      *why = ErrnoText(errno);
      return false;
    }
  }
  if (!out) {
    *why = ErrnoText(EEXIST);
    return false;
  }
  const auto discard = [&](int error) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    *why = ErrnoText(error);
    return false;
  };
  // A replaced file keeps its group where we may give it that group, and its mode.
  if (exists && old.st_gid != ::getegid()) {
    [[maybe_unused]] const int ignored = ::fchown(out.get(), static_cast<uid_t>(-1), old.st_gid);
  }
  if (exists && ::fchmod(out.get(), old.st_mode & (ownerOnly ? S_IRWXU : 0777)) != 0)
    return discard(errno);
  const QByteArray bytes = ToBytes();
  int writeError = 0;
  if (!WriteAll(out.get(), bytes.constData(), static_cast<size_t>(bytes.size()), &writeError))
    return discard(writeError != 0 ? writeError : EIO);
  if (::fsync(out.get()) != 0) return discard(errno);
  int closeError = 0;
  if (!out.Close(&closeError)) return discard(closeError);
  if (::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0)
    return discard(errno);
  return true;
}

}  // namespace vimora
