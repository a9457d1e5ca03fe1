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

NewFile CreateNewFile(const QString& path, UniqueFd* file, QString* error) {
  file->reset();
  // CREATE_NEW fails on any existing name, a reparse point included, without following
  // it. The file inherits the rights of its folder, which the working folder keeps
  // owner-only.
  const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_WRITE,
                                    0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    // From here the descriptor owns the handle: closing it closes both.
    file->reset(_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY));
    if (file->valid()) return NewFile::kCreated;
    const int why = errno;  // the C runtime's, not the system's
    CloseHandle(handle);
    DeleteFileW(reinterpret_cast<const wchar_t*>(path.utf16()));
    *error = QString::fromLocal8Bit(std::strerror(why));
    return NewFile::kFailed;
  }
  const DWORD why = GetLastError();
  if (why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS) return NewFile::kExists;
  *error = QString::fromStdString(win::SystemText(why));
  return NewFile::kFailed;
}

NewFile CreateNewFile(const QString& path, QString* error) {
  UniqueFd file;
  return CreateNewFile(path, &file, error);
}

}  // namespace vimora
