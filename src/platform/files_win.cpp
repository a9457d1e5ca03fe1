// The narrow path goes to the system as the C runtime's own calls would pass it (the
// "A" functions), so that these calls find the same files as the runtime's open and
// stat, which take the program's arguments in the same encoding.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/win_util.h"

namespace vimora {
namespace {

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool StatusOfHandle(HANDLE handle, FileStatus* status, int* err) {
  *status = FileStatus{};
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      status->kind = FileKind::kDevice;
      return true;
    case FILE_TYPE_PIPE:
      status->kind = FileKind::kFifo;
      return true;
    default:
      break;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    *err = win::ErrnoOf(GetLastError());
    return false;
  }
  status->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::kLink
                 : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::kFolder
                                                                        : FileKind::kRegular;
  status->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status->id.device = info.dwVolumeSerialNumber;
  status->id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

bool StatusOf(int fd, FileStatus* status, int* err) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    *err = EBADF;
    return false;
  }
  return StatusOfHandle(handle, status, err);
}

bool StatusAt(const std::string& path, FileStatus* status, int* err) {
  // The runtime's stat reads the name's attributes without opening it: a named pipe's
  // server never sees a client come and go.
  struct _stat64 info {};
  if (_stat64(path.c_str(), &info) != 0) {
    *err = errno;
    return false;
  }
  *status = FileStatus{};
  const unsigned mode = info.st_mode & _S_IFMT;
  status->kind = mode == _S_IFREG   ? FileKind::kRegular
                 : mode == _S_IFDIR ? FileKind::kFolder
                 : mode == _S_IFIFO ? FileKind::kFifo
                 : mode == _S_IFCHR ? FileKind::kDevice
                                    : FileKind::kOther;
  status->size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  return true;
}

UniqueFd OpenForReading(const std::string& path, int* err) {
  // Binary: the runtime's text mode would turn 0x0d 0x0a into 0x0a and stop at 0x1a.
  UniqueFd fd(_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
  if (!fd) *err = errno;
  return fd;
}

UniqueFd OpenForWritingNoFollow(const std::string& path, int* err) {
  // The reparse point itself is opened, never what it leads to, and refused below; a file
  // that is there is emptied only once it is known to be none. Shared for reading and
  // writing, as the runtime's open shares.
  const HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *err = win::ErrnoOf(GetLastError());
    return UniqueFd();
  }
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
      *err = win::ErrnoOf(GetLastError());
      CloseHandle(handle);
      return UniqueFd();
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      CloseHandle(handle);
      *err = ELOOP;
      return UniqueFd();
    }
    if (!SetEndOfFile(handle)) {  // the position is 0: the file is emptied
      *err = win::ErrnoOf(GetLastError());
      CloseHandle(handle);
      return UniqueFd();
    }
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    *err = EMFILE;
  }
  return UniqueFd(fd);
}

bool ReadFull(int fd, void* data, size_t n, int* err) {
  auto* at = static_cast<unsigned char*>(data);
  while (n > 0) {
    const unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int got = _read(fd, at, chunk);
    if (got < 0) {
      *err = errno;
      return false;
    }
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
    const unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int put = _write(fd, at, chunk);
    if (put < 0) {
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
  return _isatty(_fileno(stderr)) != 0;
}

bool RemoveIfStillOurs(const std::string& path, const FileId& id) {
  // Opened as itself (a reparse point put there is not followed) with the right to
  // delete, and deleted through the handle whose file index was compared: nothing can
  // take the name in between.
  const HANDLE handle =
      CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FileStatus now;
  int err = 0;
  bool removed = false;
  if (StatusOfHandle(handle, &now, &err) && now.kind == FileKind::kRegular && now.id == id) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    removed = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                         sizeof disposition) != FALSE;
  }
  CloseHandle(handle);
  return removed;
}

bool LocalTime(std::time_t when, std::tm* out) {
  return localtime_s(out, &when) == 0;
}

}  // namespace vimora
