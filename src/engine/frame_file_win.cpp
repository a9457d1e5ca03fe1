// The frame store's file on Windows: a file only its maker's handle may use, deleted by
// the system when that handle closes, so that nothing is left to remove by name; written
// and read at offsets through the handle (the C runtime's descriptor only carries it).
// Closing the handle is also a hard stop's clean-up, so that the working folder holding
// the file can go before the process ends.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "engine/frame_file.h"
#include "platform/stop_signals.h"
#include "platform/win_util.h"

namespace vimora {
namespace {

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The clean-up registrations of the open frame files, by descriptor.
struct OpenFile {
  int fd = -1;
  int cleanup = -1;
};
OpenFile gOpen[8];

void CloseOnStop(const void* data) {
  const auto* file = static_cast<const OpenFile*>(data);
  CloseHandle(HandleOf(file->fd));
}

std::optional<DiskRoom> RoomOfFolder(const std::string& folder, int* err) {
  ULARGE_INTEGER available{}, total{};
  if (!GetDiskFreeSpaceExW(win::Wide(folder).c_str(), &available, &total, nullptr)) {
    *err = win::ErrnoOf(GetLastError());
    return std::nullopt;
  }
  DiskRoom room;
  room.freeBytes = available.QuadPart;
  room.totalBytes = total.QuadPart;
  return room;
}

}  // namespace

UniqueFd CreateFrameFile(const std::string& folder, bool /*unnamed*/, std::string* path,
                         bool* named, int* err) {
  *named = false;
  StopSignalsBlocked blocked;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = folder + "\\frames-" + win::RandomTail();
    // No sharing: nobody else opens it while it exists. It inherits the working folder's
    // owner-only rights.
    const HANDLE handle =
        CreateFileW(win::Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      *err = win::ErrnoOf(GetLastError());
      return UniqueFd();
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_RDWR);
    if (fd < 0) {
      CloseHandle(handle);
      *err = EMFILE;
      return UniqueFd();
    }
    for (OpenFile& file : gOpen) {
      if (file.fd >= 0) continue;
      file.fd = fd;
      file.cleanup = AddStopCleanup(&CloseOnStop, &file);
      break;
    }
    *path = name;
    return UniqueFd(fd);
  }
  *err = EEXIST;
  return UniqueFd();
}

void CloseFrameFile(UniqueFd fd, const std::string& /*path*/, bool /*named*/) {
  StopSignalsBlocked blocked;
  // The hard stop's clean-up goes first: it must never close a number that is reused.
  for (OpenFile& file : gOpen) {
    if (file.fd != fd.get()) continue;
    RemoveStopCleanup(file.cleanup);
    file = OpenFile{};
  }
  fd.reset();
}

namespace {

// Moves n bytes at offset through the handle in chunks of at most 1 GiB (a DWORD each),
// with step(handle, buffer, chunk, &moved, &at) being ReadFile or WriteFile. shortError is
// the error of a step that moves nothing (the file ended, or the disk is full), and also
// of one that fails at the end of the file when endIsShort.
template <typename Byte, typename Step>
bool Transfer(int fd, Byte* data, size_t n, uint64_t offset, int shortError, bool endIsShort,
              int* err, Step step) {
  const HANDLE handle = HandleOf(fd);
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD moved = 0;
    if (!step(handle, data, chunk, &moved, &at)) {
      const DWORD code = GetLastError();
      *err = endIsShort && code == ERROR_HANDLE_EOF ? shortError : win::ErrnoOf(code);
      return false;
    }
    if (moved == 0) {
      *err = shortError;
      return false;
    }
    data += moved;
    n -= moved;
    offset += moved;
  }
  return true;
}

}  // namespace

bool WriteAt(int fd, const uint8_t* data, size_t n, uint64_t offset, int* err) {
  return Transfer(fd, data, n, offset, ENOSPC, false, err,
                  [](HANDLE h, const uint8_t* d, DWORD c, DWORD* moved, OVERLAPPED* at) {
                    return WriteFile(h, d, c, moved, at) != FALSE;
                  });
}

// A read that comes up short: the file is shorter than its index says.
bool ReadAt(int fd, uint8_t* data, size_t n, uint64_t offset, int* err) {
  return Transfer(fd, data, n, offset, EIO, true, err,
                  [](HANDLE h, uint8_t* d, DWORD c, DWORD* moved, OVERLAPPED* at) {
                    return ReadFile(h, d, c, moved, at) != FALSE;
                  });
}

void TruncateFrameFile(int fd, uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  SetFileInformationByHandle(HandleOf(fd), FileEndOfFileInfo, &end, sizeof end);
}

std::optional<DiskRoom> FrameFileRoom(int /*fd*/, const std::string& path, int* err) {
  const size_t slash = path.find_last_of("\\/");
  return RoomOfFolder(slash == std::string::npos ? "." : path.substr(0, slash + 1), err);
}

std::optional<DiskRoom> ReadDiskRoom(const std::string& path) {
  int err = 0;
  return RoomOfFolder(path, &err);
}

}  // namespace vimora
