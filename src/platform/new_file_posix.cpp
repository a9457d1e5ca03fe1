/*
 * Creates an owner-only file with O_EXCL, so the existence check and the creation are one step.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstring>

#include "platform/new_file.h"

namespace vimora {

NewFile CreateNewFile(const QString& path, UniqueFd* file, QString* error) {
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Saved before reset, which may close an older descriptor and change errno.
  const int why = errno;
  file->reset(fd);
  if (fd >= 0) return NewFile::kCreated;
  if (why == EEXIST) return NewFile::kExists;
  *error = QString::fromLocal8Bit(std::strerror(why));
  return NewFile::kFailed;
}

NewFile CreateNewFile(const QString& path, QString* error) {
  UniqueFd file;
  return CreateNewFile(path, &file, error);
}

}  // namespace vimora
