// The path goes to the system as UTF-16: a user's folder whose name the ANSI code page
// cannot spell is reached all the same.

#include <windows.h>

#include "platform/new_file.h"
#include "platform/win_util.h"

namespace vimora {

NewFile CreateNewFile(const QString& path, QString* error) {
  // CREATE_NEW fails on any existing name, a reparse point included, without following
  // it. The file inherits the rights of its folder, which the working folder keeps
  // owner-only.
  const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_WRITE, 0,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return NewFile::kCreated;
  }
  const DWORD why = GetLastError();
  if (why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS) return NewFile::kExists;
  *error = QString::fromStdString(win::SystemText(why));
  return NewFile::kFailed;
}

}  // namespace vimora
