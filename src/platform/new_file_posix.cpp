#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstring>

#include "platform/new_file.h"

namespace vimora {

NewFile CreateNewFile(const QString& path, QString* error) {
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return NewFile::kCreated;
  }
  if (errno == EEXIST) return NewFile::kExists;
  *error = QString::fromLocal8Bit(std::strerror(errno));
  return NewFile::kFailed;
}

}  // namespace vimora
