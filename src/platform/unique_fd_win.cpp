#include <io.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace vimora {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) {
    const int saved = errno;  // a destructor on an error path keeps the error it reports
    _close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

bool UniqueFd::Close(int* err) noexcept {
  if (fd_ < 0) return true;
  const int fd = release();
  if (_close(fd) == 0) return true;
  if (err) *err = errno;
  return false;
}

}  // namespace vimora
