// Windows has no sticky shared folders; its counterpart of a planted link is a reparse
// point (a symbolic link, a junction) that another user made where ours can be written.
// One of ours is followed to the file it leads to; anyone else's is refused, so that a
// write can never be turned onto a file of the user's that the planter cannot touch.

#include <windows.h>

#include "platform/follow_links.h"
#include "platform/win_util.h"

namespace vimora {

FollowedLinks FollowLinksForWriting(const std::string& path) {
  FollowedLinks result;
  const std::wstring wide = win::Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    result.ok = true;
    result.path = path;
    return result;
  }
  // The owner is read from the reparse point itself, not from what it leads to.
  const HANDLE link = CreateFileW(
      wide.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (link == INVALID_HANDLE_VALUE) {
    result.error = static_cast<int>(GetLastError());
    return result;
  }
  const bool mine = win::OwnedByCurrentUser(link);
  CloseHandle(link);
  if (!mine) {
    const size_t slash = path.find_last_of("\\/");
    result.link = path;
    result.folder = slash == std::string::npos ? "." : path.substr(0, slash);
    result.first = true;
    return result;
  }
  result.ok = true;
  result.path = path;
  const HANDLE end =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (end == INVALID_HANDLE_VALUE) return result;  // a link to a file yet to be made
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(end, buffer.data(), static_cast<DWORD>(buffer.size()),
                                            FILE_NAME_NORMALIZED);
  CloseHandle(end);
  if (n > 0 && n < buffer.size()) {
    buffer.resize(n);
    // The final path comes in the \\?\ form, which the rest of the program need not know.
    if (buffer.rfind(L"\\\\?\\", 0) == 0 && buffer.size() > 6 && buffer[5] == L':')
      buffer.erase(0, 4);
    result.path = win::Narrow(buffer);
  }
  return result;
}

}  // namespace vimora
