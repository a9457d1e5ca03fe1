// Saving on Windows: a reparse point another user planted is not followed; the GIF is
// made exclusively (CREATE_NEW) beside the target, reaches the disk, and MoveFileExW puts
// it in place, replacing the old file only once the new one is whole.

#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/follow_links.h"
#include "platform/win_util.h"
#include "preview/preview_dlg.h"

namespace vimora {

namespace {

QString Native(const QString& path) {
  return QDir::toNativeSeparators(path);
}

QString SystemText(DWORD code) {
  return QString::fromStdString(win::SystemText(code));
}

// Closes its handle at the end of scope, which covers the early returns below.
// INVALID_HANDLE_VALUE means it holds nothing, so code that closes the handle by hand must set
// that value or it would be closed twice.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

// Links are followed first, so the checks, the temporary file and the rename all work on the place
// where the path really ends. Until MoveFileExW succeeds, the old file's bytes are untouched.
bool WriteFileReplacing(const QString& to, const QByteArray& bytes, QString* error) {
  auto fail = [&](const QString& why) {
    if (error)
      *error = QCoreApplication::translate("SaveFile", "无法写入“%1”（%2）").arg(Native(to), why);
    return false;
  };
  const FollowedLinks followed = FollowLinksForWriting(QDir::toNativeSeparators(to).toStdString());
  if (!followed.ok) {
    // A nonzero error is a system code; zero with ok unset means the link itself was refused,
    // which needs its own message.
    if (followed.error != 0) return fail(SystemText(static_cast<DWORD>(followed.error)));
    return fail(QCoreApplication::translate(
                    "SaveFile", "“%1”是其他用户创建的链接，为防止它被用来覆盖您的文件，不会跟随它")
                    .arg(Native(QString::fromStdString(followed.link))));
  }
  const std::wstring file = win::Wide(followed.path);
  const size_t slash = file.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? file : file.substr(slash + 1);
  const std::wstring folder = slash == std::wstring::npos ? L"." : file.substr(0, slash);
  // These attributes serve three decisions: whether a target exists, whether it is a folder, and
  // whether its read-only bit must be lifted and put back.
  const DWORD old = GetFileAttributesW(file.c_str());
  const bool exists = old != INVALID_FILE_ATTRIBUTES;
  if (name.empty() || name == L"." || name == L".." || (exists && (old & FILE_ATTRIBUTE_DIRECTORY)))
    return fail(QCoreApplication::translate("SaveFile", "这是一个文件夹"));
  if (exists) {
    Handle there;
    // Opened only to ask its type, with full sharing so that programs using the file are not
    // disturbed. The handle closes with this block, well before the rename.
    there.h = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (there.h == INVALID_HANDLE_VALUE || GetFileType(there.h) != FILE_TYPE_DISK)
      return fail(QCoreApplication::translate("SaveFile", "这不是普通文件"));
  }

  std::wstring temp;
  Handle out;
  for (int attempt = 0; attempt < 100 && out.h == INVALID_HANDLE_VALUE; ++attempt) {
    // For C:\pics\a.gif this gives C:\pics\.a.gif. plus a random tail. Staying in the target's
    // folder keeps the final move a rename on one volume, and the cut at 200 characters leaves
    // room for the tail.
    temp = folder + L"\\." + name.substr(0, 200) + L"." + win::Wide(win::RandomTail());
    out.h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    // Only a name already taken earns another try; other errors would just repeat.
    if (out.h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      return fail(SystemText(GetLastError()));
  }
  if (out.h == INVALID_HANDLE_VALUE) return fail(SystemText(ERROR_FILE_EXISTS));
  // The file was opened without sharing, so it must be closed before it can be deleted.
  const auto discard = [&](DWORD code) {
    if (out.h != INVALID_HANDLE_VALUE) CloseHandle(out.h);
    out.h = INVALID_HANDLE_VALUE;
    DeleteFileW(temp.c_str());
    return fail(SystemText(code));
  };
  // WriteFile counts in 32 bits, so the data goes out in pieces of at most 1 MiB: 2,500,000 bytes
  // take 1,048,576, 1,048,576 and 402,848.
  for (qsizetype done = 0; done < bytes.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(bytes.size() - done, 1 << 20));
    DWORD put = 0;
    if (!WriteFile(out.h, bytes.constData() + done, chunk, &put, nullptr))
      return discard(GetLastError());
    // Success with nothing written would otherwise loop forever.
    if (put == 0) return discard(ERROR_WRITE_FAULT);
    done += put;
  }
  if (!FlushFileBuffers(out.h)) return discard(GetLastError());
  CloseHandle(out.h);
  out.h = INVALID_HANDLE_VALUE;
  // A read-only target is replaced all the same, as a rename replaces it on POSIX
  // systems, and the saved file stays read-only.
  const bool readOnly = exists && (old & FILE_ATTRIBUTE_READONLY);
  // MoveFileExW refuses to replace a read-only file.
  if (readOnly) SetFileAttributesW(file.c_str(), old & ~FILE_ATTRIBUTE_READONLY);
  if (!MoveFileExW(temp.c_str(), file.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Read before the attributes are restored, since that call may overwrite the last error.
    const DWORD why = GetLastError();
    if (readOnly) SetFileAttributesW(file.c_str(), old);
    return discard(why);
  }
  if (readOnly)
    SetFileAttributesW(file.c_str(), GetFileAttributesW(file.c_str()) | FILE_ATTRIBUTE_READONLY);
  return true;
}

QString CopyFolder() {
  const QString base = qEnvironmentVariable("LOCALAPPDATA");
  // A relative base would make the folder depend on the working directory.
  if (base.isEmpty() || QDir::isRelativePath(base)) return QString();
  const QString folder = Native(QDir::cleanPath(base) + QStringLiteral("/Vimora"));
  const std::wstring wide = folder.toStdWString();
  // Made for the user alone, with nothing inherited from the folder above:
  // "D:P(A;OICI;FA;;;<me>)", which the copies inside inherit.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::vector<unsigned char> sid = win::CurrentUserSid();
  wchar_t* text = nullptr;
  if (!sid.empty() && ConvertSidToStringSidW(const_cast<unsigned char*>(sid.data()), &text)) {
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(text) + L")";
    LocalFree(text);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
      descriptor = nullptr;
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  // The result is not checked because an existing folder also makes the call fail; the tests below
  // judge whatever now stands there.
  CreateDirectoryW(wide.c_str(), descriptor ? &attributes : nullptr);
  if (descriptor) LocalFree(descriptor);
  // A real folder of this user's: not a link or junction someone put in its place.
  const DWORD kind = GetFileAttributesW(wide.c_str());
  if (kind == INVALID_FILE_ATTRIBUTES || !(kind & FILE_ATTRIBUTE_DIRECTORY) ||
      (kind & FILE_ATTRIBUTE_REPARSE_POINT))
    return QString();
  Handle there;
  // Backup semantics are required to open a directory, and the reparse flag opens a link itself
  // instead of its target, so the owner checked belongs to this very path.
  there.h = CreateFileW(
      wide.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (there.h == INVALID_HANDLE_VALUE || !win::OwnedByCurrentUser(there.h)) return QString();
  return QDir::fromNativeSeparators(folder);
}

}  // namespace vimora
