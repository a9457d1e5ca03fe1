#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"
#include "settings/config_folder.h"

namespace vimora {

namespace {

bool IsFolder(const QByteArray& name) {
  struct stat st {};
  return ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString Reason(const QByteArray& name, int error) {
  return QFile::decodeName(name) + QStringLiteral(": ") +
         QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

bool MakeConfigFolder(const QString& folder, QString* why) {
  const QByteArray name = QFile::encodeName(folder);
  if (name.isEmpty() || IsFolder(name)) return true;
  // From the top down, so that each folder is made inside one that exists.
  QByteArray above = name.startsWith('/') ? "/" : ".";
  bool making = false;
  for (qsizetype end = 1; end <= name.size(); ++end) {
    if (end < name.size() && name[end] != '/') continue;
    if (name[end - 1] == '/') continue;  // a doubled or trailing slash
    const QByteArray part = name.left(end);
    if (!making && IsFolder(part)) {
      above = part;
      continue;
    }
    // Not in a folder of another user's (root's aside): a folder of ours there, owner-only,
    // would keep that user out of their own configuration, as root running with their
    // HOME would.
    struct stat st {};
    if (!making && ::stat(above.constData(), &st) == 0 && st.st_uid != ::geteuid() &&
        st.st_uid != 0) {
      *why = QFile::decodeName(above) +
             QStringLiteral(": belongs to another user (uid %1)").arg(st.st_uid);
      return false;
    }
    making = true;
    if (::mkdir(part.constData(), 0700) == 0) {
      // The umask may have taken the owner's own rights away; a folder we have just made
      // is ours to set. Opened without following links, so only that folder is touched.
      const UniqueFd fd(::open(part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd) ::fchmod(fd.get(), 0700);
      continue;
    }
    const int error = errno;
    if (IsFolder(part)) continue;
    *why = Reason(part, error == EEXIST ? ENOTDIR : error);
    return false;
  }
  return true;
}

}  // namespace vimora
