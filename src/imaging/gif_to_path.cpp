#include "imaging/gif_to_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vimora {

MakeGifResult ToPath(const std::string& path, const ProgressFn& progress,
                     const std::function<MakeGifResult(int fd)>& write) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (progress) progress(100);
    return MakeGifResult::Failure("cannot create " + path + ": " + std::strerror(errno));
  }
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  MakeGifResult result = write(fd);
  // A close that fails may have lost data the kernel still held for us (NFS, quota).
  if (::close(fd) != 0 && result.ok)
    result = MakeGifResult::Failure("cannot write " + path + ": " + std::strerror(errno));
  struct stat now {};
  if (!result.ok && regular && ::lstat(path.c_str(), &now) == 0 && now.st_dev == info.st_dev &&
      now.st_ino == info.st_ino) {
    ::unlink(path.c_str());
  }
  return result;
}

}  // namespace vimora
