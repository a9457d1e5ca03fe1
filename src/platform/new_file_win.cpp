// The path goes to the system as UTF-16: a user's folder whose name the ANSI code page
// cannot spell is reached all the same.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/new_file.h"
#include "platform/win_util.h"

namespace vimora {

NewFile CreateNewFile(const QString& path, int* fd, QString* error) {
  *fd = -1;
  // CREATE_NEW fails on any existing name, a reparse point included, without following
  // it. The file inherits the rights of its folder, which the working folder keeps
  // owner-only.
  const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_WRITE, 0,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    // From here the descriptor owns the handle: closing it closes both.
    *fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY | _O_WRONLY);
    if (*fd >= 0) return NewFile::kCreated;
    const DWORD why = GetLastError();
    CloseHandle(file);
    DeleteFileW(reinterpret_cast<const wchar_t*>(path.utf16()));
    *error = QString::fromStdString(win::SystemText(why));
    return NewFile::kFailed;
  }
  const DWORD why = GetLastError();
  if (why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS) return NewFile::kExists;
  *error = QString::fromStdString(win::SystemText(why));
  return NewFile::kFailed;
}

bool CloseNewFile(int fd, QString* error) {
  if (_close(fd) == 0) return true;
  *error = QString::fromLocal8Bit(std::strerror(errno));
  return false;
}

NewFile CreateNewFile(const QString& path, QString* error) {
  int fd = -1;
  const NewFile made = CreateNewFile(path, &fd, error);
  if (fd >= 0) _close(fd);
  return made;
}

}  // namespace vimora
