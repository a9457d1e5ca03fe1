#pragma once

// Small Windows helpers shared by the Windows variants of the platform jobs: paths are
// UTF-8 in the rest of the program and UTF-16 at the system's calls.

#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

namespace vimora::win {

std::wstring Wide(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
// The system's own words for an error code (GetLastError), without the trailing line end.
std::string SystemText(DWORD code);
// The errno value that stands for a system error code, as the C runtime maps the common
// ones; EIO for the rest.
int ErrnoOf(DWORD code);
// The SID of the user this process runs as, as bytes; empty when the token cannot be read.
std::vector<unsigned char> CurrentUserSid();
// True when the file or folder open as handle is owned by the user this process runs as.
bool OwnedByCurrentUser(HANDLE handle);
// Six characters from [A-Za-z0-9] out of the system's random generator.
std::string RandomTail();

}  // namespace vimora::win

#endif
