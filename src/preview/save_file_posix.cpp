// Saving on POSIX systems: the link rule for a write, then a file made exclusively beside
// the target through the folder held open, renamed over the target once it is on disk.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/follow_links.h"
#include "platform/unique_fd.h"
#include "preview/preview_dlg.h"

namespace vimora {

namespace {

QString Native(const QString& path) {
  return QDir::toNativeSeparators(path);
}

QString ErrnoText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// Where a save to path lands once its links are followed, by the rule vimora-gif's -o
// follows too, or why it may not.
[[nodiscard]] bool FollowLinks(const std::string& path, std::string* end, QString* why) {
  const FollowedLinks followed = FollowLinksForWriting(path);
  if (followed.ok) {
    *end = followed.path;
    return true;
  }
  if (followed.error != 0) {
    *why = ErrnoText(followed.error);
  } else {
    *why = QCoreApplication::translate(
               "SaveFile",
               "“%1”是其他用户（uid %2）在所有人都可写的共享文件夹“%3”中创建的符号链接，"
               "为防止它被用来覆盖您的文件，不会跟随它")
               .arg(Native(QFile::decodeName(followed.link.c_str())))
               .arg(followed.owner)
               .arg(Native(QFile::decodeName(followed.folder.c_str())));
  }
  return false;
}

}  // namespace

bool WriteFileReplacing(const QString& to, const QByteArray& bytes, QString* error) {
  auto fail = [&](const QString& why) {
    if (error)
      *error = QCoreApplication::translate("SaveFile", "无法写入“%1”（%2）").arg(Native(to), why);
    return false;
  };
  std::string file;
  QString why;
  if (!FollowLinks(QFile::encodeName(to).toStdString(), &file, &why)) return fail(why);
  const size_t slash = file.rfind('/');
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const std::string folderPath =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  const UniqueFd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(ErrnoText(errno));
  UniqueFd out;
  struct stat old {};
  const bool exists = ::fstatat(folder.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (name.empty() || name == "." || name == ".." || (exists && S_ISDIR(old.st_mode)))
    return fail(QCoreApplication::translate("SaveFile", "这是一个文件夹"));
  if (exists && !S_ISREG(old.st_mode))
    return fail(QCoreApplication::translate("SaveFile", "这不是普通文件"));

  // Written beside the target in a file created exclusively, and renamed over it only once
  // everything is on disk, so a full disk or a crash never leaves a half-written target.
  std::string temp;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on "." + std::string at -O3.
    temp.assign(1, '.');
    temp.append(name, 0, 200);
    temp.push_back('.');
    temp.append(std::to_string(::getpid()));
    temp.push_back('.');
    temp.append(std::to_string(attempt));
    temp.append(std::to_string(::random() % 1000000));
    out.reset(::openat(folder.get(), temp.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out && errno != EEXIST) return fail(ErrnoText(errno));
  }
  if (!out) return fail(ErrnoText(EEXIST));
  const auto discard = [&](int code) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return fail(ErrnoText(code));
  };
  int writeError = 0;
  if (!WriteAll(out.get(), bytes.constData(), static_cast<size_t>(bytes.size()), &writeError))
    return discard(writeError != 0 ? writeError : EIO);
  // A replaced file keeps its rights; a new one gets those any new file would get.
  mode_t mode = old.st_mode & 0777;
  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) return discard(errno);
  int closeError = 0;
  if (!out.Close(&closeError)) return discard(closeError);
  if (::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0)
    return discard(errno);
  return true;
}

QString CopyFolder() {
  std::string base;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache && cache[0] == '/') {
    base = cache;
  } else if (home && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return QString();
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Made owner-only when missing, as the cache folder's own rules ask.
  ::mkdir(base.c_str(), 0700);
  const std::string folder = (base == "/" ? std::string() : base) + "/vimora";
  ::mkdir(folder.c_str(), 0700);
  // The copy is a picture of the user's screen: only a real folder of theirs that nobody
  // else may enter will hold it.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0)
    return QString();
  return QFile::decodeName(QByteArray::fromStdString(folder));
}

}  // namespace vimora
