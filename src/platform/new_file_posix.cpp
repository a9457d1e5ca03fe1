#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstring>

#include "platform/new_file.h"

namespace vimora {

NewFile CreateNewFile(const QString& path, int* fd, QString* error) {
  *fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (*fd >= 0) return NewFile::kCreated;
  if (errno == EEXIST) return NewFile::kExists;
  *error = QString::fromLocal8Bit(std::strerror(errno));
  return NewFile::kFailed;
}

bool CloseNewFile(int fd, QString* error) {
  if (::close(fd) == 0) return true;
  *error = QString::fromLocal8Bit(std::strerror(errno));
  return false;
}

NewFile CreateNewFile(const QString& path, QString* error) {
  int fd = -1;
  const NewFile made = CreateNewFile(path, &fd, error);
  if (fd >= 0) ::close(fd);
  return made;
}

}  // namespace vimora
