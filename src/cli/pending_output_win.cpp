// The GIF being written, on Windows: made exclusively (CREATE_NEW) under a unique name
// beside the target and written through that handle only; the target's name is never
// opened for writing. Until it is complete the file carries a delete disposition, so that
// the system removes it when the process dies however it dies; Commit takes the
// disposition back and renames the file over the target through its handle. A target that is a
// reparse point (a symbolic link, a junction) is followed only when this user made it. "-" makes
// the GIF in a file the system deletes when its handle closes, copied to standard output in binary
// mode when complete.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/pending_output.h"
#include "platform/follow_links.h"
#include "platform/stop_signals.h"
#include "platform/win_util.h"

namespace vimora::cli {
namespace {

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

size_t LastSlash(const std::string& path) {
  return path.find_last_of("\\/");
}

// The path a target ends at: itself, or the final path of what a reparse point of this
// user's leads to. False with a reason for one someone else planted.
[[nodiscard]] bool ResolveTarget(const std::string& target, std::string* file, std::string* error) {
  const FollowedLinks followed = FollowLinksForWriting(target);
  if (followed.ok) {
    *file = followed.path;
    return true;
  }
  *error = followed.error != 0
               ? win::SystemText(static_cast<DWORD>(followed.error))
               : "it is a link that another user made; such a link is not followed, so that "
                 "nobody can have the GIF replace a file of yours (remove the link or write to "
                 "another name)";
  return false;
}

std::string TemporaryFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return ".";
  return win::Narrow(std::wstring(buffer, n));
}

// The file goes when its last handle closes (true), or stays (false).
bool SetDeleteDisposition(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO info{static_cast<BOOLEAN>(remove ? TRUE : FALSE)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info);
}

// Renames the open file to path, replacing what is there.
bool RenameByHandle(HANDLE file, const std::wstring& path) {
  const size_t bytes = sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, path.data(), path.size() * sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(bytes));
}

// Makes a file under a name that did not exist (CREATE_NEW: nothing of that name is ever
// opened) and hands it over as a binary C descriptor; name() gives each name to try.
// -1 with *error when the system refuses, or when 100 names were taken.
template <typename MakeName>
int CreateNewDescriptor(MakeName name, DWORD access, DWORD share, DWORD flags, std::string* made,
                        std::string* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *made = name();
    const HANDLE handle =
        CreateFileW(win::Wide(*made).c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      *error = win::SystemText(GetLastError());
      return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_RDWR);
    if (fd < 0) {
      CloseHandle(handle);
      DeleteFileW(win::Wide(*made).c_str());
      *error = "no descriptor for the file";
    }
    return fd;
  }
  *error = "no free name for a working file";
  return -1;
}

}  // namespace

PendingOutput::~PendingOutput() {
  Discard();
}

std::string PendingOutput::Shown() const {
  return toStdout_ ? std::string("standard output") : Quoted(target_);
}

bool PendingOutput::Create(const std::string& target, std::string* error) {
  Discard();
  target_ = target;
  toStdout_ = target == "-";
  targetExists_ = false;
  if (toStdout_) {
    if (_isatty(_fileno(stdout))) {
      *error =
          "will not write a GIF to the terminal: redirect standard output to a file or "
          "pipe, or name a file with -o";
      return false;
    }
    if (!CreateUnnamed(error)) {
      *error = "cannot make the GIF for standard output: " + *error;
      return false;
    }
    return true;
  }
  const std::string cannot = "cannot write " + Quoted(target) + ": ";
  std::string file;
  if (!ResolveTarget(target, &file, error)) {
    *error = cannot + *error;
    return false;
  }
  const size_t slash = LastSlash(file);
  finalName_ = file;
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const DWORD attributes = GetFileAttributesW(win::Wide(file).c_str());
  if (name.empty() || name == "." || name == ".." ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))) {
    *error = cannot + "it is a folder";
    return false;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    const HANDLE existing = CreateFileW(win::Wide(file).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = existing != INVALID_HANDLE_VALUE && GetFileType(existing) == FILE_TYPE_DISK &&
                      GetFileInformationByHandle(existing, &info);
    if (existing != INVALID_HANDLE_VALUE) CloseHandle(existing);
    if (!disk) {
      *error = cannot + "it is a device, not a file";
      return false;
    }
    targetExists_ = true;
    targetId_ = {info.dwVolumeSerialNumber,
                 (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }
  std::string base = name;
  if (base.size() > 200) base.resize(200);
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
  folderPath_ = folder;
  if (!CreateIn("." + base + ".", "", error)) {
    *error = "cannot write in the folder " + Quoted(folder) + ": " + *error + " (for " +
             Quoted(target) + ")";
    return false;
  }
  // A run that dies now, by any means, leaves nothing: the system deletes the file.
  // Where the file system will not have it, the stop clean-up is what removes the file.
  unnamed_ = SetDeleteDisposition(HandleOf(fd_.get()), true);
  return true;
}

bool PendingOutput::CreateIn(const std::string& prefix, const std::string& suffix,
                             std::string* error) {
  const std::string& folderPath = folderPath_;
  // The program's start has put the handlers in place or said why it could not; the GIF
  // is made either way.
  static_cast<void>(InstallStopHandlers());
  StopSignalsBlocked blocked;
  std::string name;
  // Shared for deletion, so that a hard stop can remove it while it is open; DELETE, so
  // that it can be given a delete disposition and renamed through this handle.
  fd_.reset(
      CreateNewDescriptor([&] { return folderPath + "\\" + prefix + win::RandomTail() + suffix; },
                          GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                          FILE_ATTRIBUTE_NORMAL, &name, error));
  if (!fd_) return false;
  name_ = name;
  KeepForStop();
  return true;
}

bool PendingOutput::CreateUnnamed(std::string* error) {
  StopSignalsBlocked blocked;
  const std::string folder = TemporaryFolder();
  std::string name;
  fd_.reset(CreateNewDescriptor([&] { return folder + "vimora-gif-" + win::RandomTail() + ".gif"; },
                                GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, &name,
                                error));
  return fd_.valid();
}

bool PendingOutput::Replaces(const std::string& path) const {
  if (!targetExists_) return false;
  const HANDLE file = CreateFileW(win::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  const FileId id{info.dwVolumeSerialNumber,
                  (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return ok && id == targetId_;
}

bool PendingOutput::Commit(std::string* error) {
  if (!fd_) {
    *error = "cannot write " + Shown() + ": nothing was written";
    return false;
  }
  if (toStdout_) {
    const bool copied = CopyToStdout(error);
    Discard();
    return copied;
  }
  const HANDLE file = HandleOf(fd_.get());
  if (!FlushFileBuffers(file)) {
    *error = "cannot write " + Shown() + ": " + win::SystemText(GetLastError());
    Discard();
    return false;
  }
  const std::wstring to = win::Wide(finalName_);
  // The disposition is taken back before the rename, not after: should taking it back
  // fail once the GIF has replaced the old file, closing would delete both. A stop in
  // between leaves the named file, as a system without dispositions would.
  if (unnamed_ && !SetDeleteDisposition(file, false)) {
    *error = "cannot write " + Shown() + ": " + win::SystemText(GetLastError());
    Discard();
    return false;
  }
  unnamed_ = false;
  // A read-only target is replaced all the same, and the GIF stays read-only.
  const DWORD old = GetFileAttributesW(to.c_str());
  const bool readOnly = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY);
  if (readOnly) SetFileAttributesW(to.c_str(), old & ~FILE_ATTRIBUTE_READONLY);
  if (!RenameByHandle(file, to)) {
    const DWORD why = GetLastError();
    if (readOnly) SetFileAttributesW(to.c_str(), old);
    *error = "cannot write " + Shown() + ": " + win::SystemText(why);
    Discard();
    return false;
  }
  FlushFileBuffers(file);  // the rename itself, on its way to the disk
  fd_.reset();
  if (readOnly)
    SetFileAttributesW(to.c_str(), GetFileAttributesW(to.c_str()) | FILE_ATTRIBUTE_READONLY);
  ForgetForStop();
  name_.clear();
  return true;
}

bool PendingOutput::CopyToStdout(std::string* error) {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  const HANDLE in = HandleOf(fd_.get());
  char buffer[1 << 16];
  for (unsigned long long at = 0;;) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, &where) && GetLastError() != ERROR_HANDLE_EOF) {
      *error = "cannot read the GIF back: " + win::SystemText(GetLastError());
      return false;
    }
    if (got == 0) return true;
    at += got;
    for (DWORD done = 0; done < got;) {
      const int put = _write(_fileno(stdout), buffer + done, got - done);
      if (put <= 0) {
        *error = "cannot write the GIF to standard output: " + std::string(std::strerror(errno));
        return false;
      }
      done += static_cast<DWORD>(put);
    }
  }
}

void PendingOutput::Discard() {
  fd_.reset();
  unnamed_ = false;
  if (name_.empty()) return;
  StopSignalsBlocked blocked;
  DeleteFileW(win::Wide(name_).c_str());
  ForgetForStop();
  name_.clear();
}

void PendingOutput::KeepForStop() {
  StopSignalsBlocked blocked;
  ForgetForStop();
  cleanup_ = AddStopCleanup(&PendingOutput::RemoveOnStop, this);
}

void PendingOutput::ForgetForStop() {
  StopSignalsBlocked blocked;
  RemoveStopCleanup(cleanup_);
  cleanup_ = -1;
}

// Windows runs it on a thread of its own, not in a signal handler: it may allocate.
void PendingOutput::RemoveOnStop(const void* data) {
  const auto* self = static_cast<const PendingOutput*>(data);
  DeleteFileW(win::Wide(self->name_).c_str());
}

}  // namespace vimora::cli
