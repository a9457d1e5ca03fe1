/*
 * Keeps frame data in one file reached by explicit offsets, so no transfer depends on a shared
 * file position. CreateFrameFile yields the descriptor that the transfer, truncate and room calls
 * take, and its path and named results go back to CloseFrameFile at the end. Nothing is remembered
 * here between calls.
 */
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "engine/frame_file.h"

namespace vimora {
namespace {

// f_bavail leaves out blocks reserved for root; widening before the multiplication keeps the
// product in 64 bits: 1000 blocks of 4096 give 4096000 bytes.
std::optional<DiskRoom> RoomOf(const struct statvfs& fs) {
  DiskRoom room;
  room.freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  room.totalBytes = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
  return room;
}

}  // namespace

UniqueFd CreateFrameFile(const std::string& folder, bool unnamed, std::string* path, bool* named,
                         int* err) {
  UniqueFd fd;
  *named = false;
  if (unnamed) {
    fd.reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // Only a file system without O_TMPFILE falls back to a named file; a missing or
    // unwritable folder is an error either way.
    if (!fd && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      *err = errno;
      return fd;
    }
    // This name resolves only within this process and while the descriptor is open.
    if (fd) *path = "/proc/self/fd/" + std::to_string(fd.get());
  }
  if (!fd) {
    // mkostemp overwrites the X's in place, so pattern then holds the real name.
    std::string pattern = folder + "/frames-XXXXXX";
    fd.reset(::mkostemp(pattern.data(), O_CLOEXEC));  // exclusive, mode 0600
    if (!fd) {
      *err = errno;
      return fd;
    }
    *path = pattern;
    *named = true;
  }
  return fd;
}

void CloseFrameFile(UniqueFd fd, const std::string& path, bool named) {
  fd.reset();
  if (named) ::unlink(path.c_str());
}

bool WriteAt(int fd, const uint8_t* data, size_t n, uint64_t offset, int* err) {
  // A call may move less than asked: with n = 10 and w = 4, the next pass writes 6 bytes at offset
  // + 4.
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    if (w == 0) {
      *err = ENOSPC;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

bool ReadAt(int fd, uint8_t* data, size_t n, uint64_t offset, int* err) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, data, n, static_cast<off_t>(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    // Bytes read by earlier passes stay in the caller's buffer despite the failure.
    if (r == 0) {
      *err = EIO;  // the file is shorter than its index says
      return false;
    }
    data += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

void TruncateFrameFile(int fd, uint64_t size) {
  [[maybe_unused]] const int ignored = ::ftruncate(fd, static_cast<off_t>(size));
}

// Asking through the descriptor works for an unnamed file too.
std::optional<DiskRoom> FrameFileRoom(int fd, const std::string& /*path*/, int* err) {
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0) {
    *err = errno;
    return std::nullopt;
  }
  return RoomOf(fs);
}

std::optional<DiskRoom> ReadDiskRoom(const std::string& path) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  return RoomOf(fs);
}

}  // namespace vimora
