// The working folder on Windows: made in the user's temporary folder (GetTempPathW) with
// a protected owner-only access list, marked ".owner.<pid>.<creation time>.<machine>"
// (the process's creation time from GetProcessTimes tells it from a later process with
// the same id; the machine is its MachineGuid, else its computer name), and swept by the
// same rules as elsewhere.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <optional>
#include <sstream>

#include "engine/work_folder.h"
#include "engine/work_folder_names.h"
#include "platform/stop_signals.h"
#include "platform/win_util.h"

namespace vimora {
namespace {

// FILETIME ticks (100 ns) in a day.
constexpr unsigned long long kUnmarkedAge = 24ULL * 60 * 60 * 10000000;

struct Owner {
  unsigned long pid = 0;
  unsigned long long start = 0;
  std::string machine;
};

unsigned long long Ticks(const FILETIME& t) {
  return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::optional<unsigned long long> StartTime(unsigned long pid, bool* denied = nullptr) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) {
    if (denied) *denied = GetLastError() == ERROR_ACCESS_DENIED;
    return std::nullopt;
  }
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool ok = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (!ok) return std::nullopt;
  return Ticks(created);
}

// Letters, digits and '-' only, so that it can stand in a name between dots.
std::string MachineName() {
  wchar_t value[128] = {};
  DWORD size = sizeof value;
  std::string name;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size) == ERROR_SUCCESS) {
    name = win::Narrow(value);
  } else {
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (GetComputerNameW(computer, &length)) name = win::Narrow(std::wstring(computer, length));
  }
  std::string clean;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
      clean += c;
  }
  return clean.empty() ? "unknown" : clean;
}

std::string MarkName(const Owner& o) {
  return std::string(kWorkFolderOwnerPrefix) + std::to_string(o.pid) + '.' +
         std::to_string(o.start) + '.' + o.machine;
}

std::optional<Owner> ParseMark(const std::string& name) {
  const std::string prefix = kWorkFolderOwnerPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string rest = name.substr(prefix.size());
  for (char& c : rest)
    if (c == '.') c = ' ';
  std::istringstream in(rest);
  Owner owner;
  std::string extra;
  if (!(in >> owner.pid >> owner.start >> owner.machine) || owner.pid == 0 || (in >> extra))
    return std::nullopt;
  return owner;
}

// "D:P(A;OICI;FA;;;<me>)": the user alone, and nothing inherited from the folder above.
struct OwnerOnly {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{};
  OwnerOnly() {
    std::vector<unsigned char> sid = win::CurrentUserSid();
    wchar_t* text = nullptr;
    if (sid.empty() || !ConvertSidToStringSidW(sid.data(), &text)) return;
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(text) + L")";
    LocalFree(text);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
      descriptor = nullptr;
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
  }
  ~OwnerOnly() {
    if (descriptor) LocalFree(descriptor);
  }
};

// True when the folder open as handle is ours and its access list lets nobody else in.
// The system account may be listed too: it reads every file anyway, and wine lists it on
// every folder it makes, whatever access list it was asked for.
bool OwnerOnlyFolder(HANDLE handle) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const std::vector<unsigned char> me = win::CurrentUserSid();
  bool ok = owner && !me.empty() && EqualSid(owner, const_cast<unsigned char*>(me.data())) && dacl;
  for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      ok = false;
    } else if (static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
      ok = EqualSid(sid, const_cast<unsigned char*>(me.data())) ||
           IsWellKnownSid(sid, WinLocalSystemSid);
    }
  }
  LocalFree(descriptor);
  return ok;
}

struct Contents {
  std::optional<Owner> owner;
  std::vector<std::wstring> files;
  std::vector<std::wstring> marks;
  bool foreign = false;
};

Contents ReadContents(const std::wstring& folder) {
  Contents contents;
  WIN32_FIND_DATAW entry{};
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    contents.foreign = true;
    return contents;
  }
  int marksRead = 0;
  do {
    const std::wstring wide = entry.cFileName;
    if (wide == L"." || wide == L"..") continue;
    const std::string name = win::Narrow(wide);
    const DWORD a = entry.dwFileAttributes;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
      contents.foreign = true;
    } else if (name.compare(0, std::strlen(kWorkFolderOwnerPrefix), kWorkFolderOwnerPrefix) == 0 &&
               (a & FILE_ATTRIBUTE_DIRECTORY)) {
      contents.marks.push_back(wide);
      if (const std::optional<Owner> owner = ParseMark(name)) {
        contents.owner = owner;
        ++marksRead;
      }
    } else if (!(a & FILE_ATTRIBUTE_DIRECTORY) && IsWorkFileName(name)) {
      contents.files.push_back(wide);
    } else {
      contents.foreign = true;
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  if (marksRead != 1) contents.owner.reset();
  return contents;
}

bool Gone(const Owner& owner, const std::string& machine) {
  if (owner.machine != machine) return false;  // another host's: nothing here can tell
  bool denied = false;
  const std::optional<unsigned long long> start = StartTime(owner.pid, &denied);
  if (!start) return !denied;  // no such process; one we may not look at may well be it
  return *start != owner.start;
}

// Empties and removes the folder: its files, its marks (empty folders), then itself.
bool RemoveFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW entry{};
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());  // a mark; a reparse point goes without being followed
      } else {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
          SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  return RemoveDirectoryW(folder.c_str());
}

std::string NoSlash(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

}  // namespace

bool MarkWorkFolderOwner(const std::string& folder, std::string* error) {
  Owner self;
  self.pid = GetCurrentProcessId();
  const std::optional<unsigned long long> start = StartTime(self.pid);
  if (!start) {
    if (error) *error = "cannot read this process's start time";
    return false;
  }
  self.start = *start;
  self.machine = MachineName();
  const std::string path = folder + '\\' + MarkName(self);
  if (!CreateDirectoryW(win::Wide(path).c_str(), nullptr)) {
    if (error) *error = "cannot create " + path + ": " + win::SystemText(GetLastError());
    return false;
  }
  return true;
}

std::vector<std::string> RemoveStaleWorkFolders(const std::string& tempDir) {
  std::vector<std::string> removed;
  const std::string machine = MachineName();
  if (machine == "unknown") return removed;
  const std::wstring parent = win::Wide(NoSlash(tempDir));
  WIN32_FIND_DATAW entry{};
  const HANDLE find = FindFirstFileW((parent + L"\\vimora-*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return removed;
  std::vector<std::wstring> names;
  do {
    const DWORD a = entry.dwFileAttributes;
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT) &&
        LooksLikeWorkFolder(win::Narrow(entry.cFileName)))
      names.push_back(entry.cFileName);
  } while (FindNextFileW(find, &entry));
  FindClose(find);

  FILETIME nowTime{};
  GetSystemTimeAsFileTime(&nowTime);
  const unsigned long long now = Ticks(nowTime);
  for (const std::wstring& name : names) {
    const std::wstring folder = parent + L"\\" + name;
    // Held open without sharing deletion while it is judged: it cannot be swapped for
    // something else in the meantime. The reparse point itself, never its target.
    const HANDLE handle = CreateFileW(
        folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ours = GetFileInformationByHandle(handle, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                      OwnerOnlyFolder(handle);
    bool gone = false;
    Contents contents;
    if (ours) {
      contents = ReadContents(folder);
      if (contents.foreign) {
        gone = false;
      } else if (contents.owner) {
        gone = Gone(*contents.owner, machine);
      } else if (contents.marks.empty() && contents.files.empty()) {
        gone = now - Ticks(info.ftLastWriteTime) > kUnmarkedAge;
      }
    }
    CloseHandle(handle);
    if (gone && RemoveFolder(folder))
      removed.push_back(NoSlash(tempDir) + '\\' + win::Narrow(name));
  }
  return removed;
}

std::vector<std::string> WorkFolderParents() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return {};
  return {NoSlash(win::Narrow(std::wstring(buffer, n)))};
}

std::string MakeWorkFolderIn(const std::vector<std::string>& parents, std::string* error) {
  std::string failures;
  const OwnerOnly rights;
  for (const std::string& parent : parents) {
    RemoveStaleWorkFolders(parent);
    DWORD why = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100 && why == ERROR_ALREADY_EXISTS; ++attempt) {
      const std::string folder = NoSlash(parent) + '\\' + kWorkFolderPrefix + win::RandomTail();
      if (CreateDirectoryW(
              win::Wide(folder).c_str(),
              rights.descriptor ? const_cast<SECURITY_ATTRIBUTES*>(&rights.attributes) : nullptr)) {
        // Without its mark the folder still serves this run; no later sweep takes it for a
        // dead run's while it holds files, which is the safe side.
        (void)MarkWorkFolderOwner(folder);
        return folder;
      }
      why = GetLastError();
    }
    if (!rights.descriptor) why = ERROR_INVALID_SECURITY_DESCR;
    if (!failures.empty()) failures += "; ";
    failures += parent + ": " + win::SystemText(why);
  }
  if (error) *error = failures;
  return {};
}

bool WorkFolder::Create(const std::vector<std::string>& parents, std::string* error) {
  Remove();
  StopSignalsBlocked blocked;
  const std::string folder = MakeWorkFolderIn(parents, error);
  if (folder.empty()) return false;
  path_ = folder;
  cleanup_ = AddStopCleanup(&WorkFolder::RemoveOnStop, this);
  return true;
}

void WorkFolder::Remove() {
  if (path_.empty()) return;
  {
    StopSignalsBlocked blocked;
    RemoveStopCleanup(cleanup_);
    cleanup_ = -1;
    RemoveFolder(win::Wide(path_));
  }
  path_.clear();
}

void WorkFolder::RemoveOnStop(const void* data) {
  RemoveFolder(win::Wide(static_cast<const WorkFolder*>(data)->path_));
}

}  // namespace vimora
