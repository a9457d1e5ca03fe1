/*
 * Wraps the POSIX calls for file status, opening, whole-buffer transfer and removal. Functions
 * that take err report failure as false or an empty UniqueFd, with errno copied to *err; on
 * success *err is left untouched. The device and inode pair that StatusFrom stores is what
 * RemoveIfStillOurs compares before it unlinks a name.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace vimora {
namespace {

FileStatus StatusFrom(const struct stat& info) {
  FileStatus status;
  const mode_t mode = info.st_mode;
  // kLink can only come from lstat, as in RemoveIfStillOurs: stat and a plain open have already
  // followed the link.
  status.kind = S_ISREG(mode)                    ? FileKind::kRegular
                : S_ISDIR(mode)                  ? FileKind::kFolder
                : S_ISFIFO(mode)                 ? FileKind::kFifo
                : S_ISSOCK(mode)                 ? FileKind::kSocket
                : S_ISCHR(mode) || S_ISBLK(mode) ? FileKind::kDevice
                : S_ISLNK(mode)                  ? FileKind::kLink
                                                 : FileKind::kOther;
  status.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  status.id.device = static_cast<uint64_t>(info.st_dev);
  status.id.index = static_cast<uint64_t>(info.st_ino);
  return status;
}

}  // namespace

bool StatusOf(int fd, FileStatus* status, int* err) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    *err = errno;
    return false;
  }
  *status = StatusFrom(info);
  return true;
}

bool StatusAt(const std::string& path, FileStatus* status, int* err) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    *err = errno;
    return false;
  }
  *status = StatusFrom(info);
  return true;
}

UniqueFd OpenForReading(const std::string& path, int* err) {
  // O_NONBLOCK lets the open of a FIFO with no writer return at once instead of waiting; O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) *err = errno;
  return fd;
}

UniqueFd OpenForWritingNoFollow(const std::string& path, int* err) {
  // With O_NOFOLLOW a symbolic link as the last part fails with ELOOP, before anything is
  // truncated.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) *err = errno;
  return fd;
}

bool ReadFull(int fd, void* data, size_t n, int* err) {
  auto* at = static_cast<unsigned char*>(data);
  while (n > 0) {
    const ssize_t got = ::read(fd, at, n);
    if (got < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    // End of file came too early; 0 tells this from a system error. Asked for 10 bytes with 6
    // left, the first read leaves n at 4 and the next one ends here.
    if (got == 0) {
      *err = 0;
      return false;
    }
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t n, int* err) {
  const auto* at = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd, at, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    if (put == 0) {
      *err = 0;
      return false;
    }
    at += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

bool RemoveIfStillOurs(const std::string& path, const FileId& id) {
  struct stat now {};
  // lstat, because unlink removes the name itself: a link put there has its own inode and so fails
  // the comparison.
  if (::lstat(path.c_str(), &now) != 0 || S_ISDIR(now.st_mode)) return false;
  if (!(StatusFrom(now).id == id)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool LocalTime(std::time_t when, std::tm* out) {
  return ::localtime_r(&when, out) != nullptr;
}

}  // namespace vimora
