// Stops a recording of vimora-gif from its console, as a person pressing Ctrl-C would:
//
//   console_ctrl TEMP_FOLDER break|c EVENTS PROGRAM [ARGUMENT...]
//
// Starts PROGRAM on a console of its own shared with this helper, waits until its
// recording has stored a frame in its working folder under TEMP_FOLDER, sends it EVENTS
// control events, and waits for it to end. An event after the first waits until the GIF
// is being made: until the pending file beside the program's output (its `-o OUT`) holds
// bytes.
//   break: PROGRAM runs in a process group of its own, and Ctrl-Break goes to that group
//          (Ctrl-C can be aimed at no group but the whole console's).
//   c:     PROGRAM shares this helper's group, and Ctrl-C goes to the whole console; the
//          helper ignores it itself.
// Prints "exit CODE" with the program's exit code (in hex when it is a status such as
// 0xC000013A) and returns 0. Returns 3 when the console refuses to send the event (the
// program is then ended by force), 2 when the program could not be started, did not
// begin recording in time or did not end in time (ended by force too).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr DWORD kRecordingLimitMs = 30000;
constexpr DWORD kEndLimitMs = 60000;
constexpr DWORD kPollMs = 50;
// The GIF is watched closely: it may take only a moment to make.
constexpr DWORD kMakingPollMs = 2;

std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n - 1) : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  return wide;
}

// One argument quoted for CommandLineToArgvW and the C runtime: backslashes are literal
// except before a quote, where they and the quote are escaped.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

// True once a working folder in temp holds a frame file with something in it.
bool RecordingStored(const std::wstring& temp) {
  WIN32_FIND_DATAW folder;
  HANDLE folders = FindFirstFileW((temp + L"\\vimora-*").c_str(), &folder);
  if (folders == INVALID_HANDLE_VALUE) return false;
  bool stored = false;
  do {
    if (!(folder.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    const std::wstring inside = temp + L"\\" + folder.cFileName + L"\\";
    WIN32_FIND_DATAW file;
    HANDLE files = FindFirstFileW((inside + L"frames-*").c_str(), &file);
    if (files == INVALID_HANDLE_VALUE) continue;
    do {
      // A folder's listing may show the size a file had when it was opened; the file's
      // own attributes tell what it holds now.
      WIN32_FILE_ATTRIBUTE_DATA now;
      if (GetFileAttributesExW((inside + file.cFileName).c_str(), GetFileExInfoStandard, &now) &&
          (now.nFileSizeLow != 0 || now.nFileSizeHigh != 0))
        stored = true;
    } while (!stored && FindNextFileW(files, &file));
    FindClose(files);
  } while (!stored && FindNextFileW(folders, &folder));
  FindClose(folders);
  return stored;
}

// "FOLDER\.NAME.*" for OUT = "FOLDER\NAME" (either separator): where the program keeps
// the GIF it is making until it is whole.
std::wstring PendingPattern(const std::wstring& out) {
  const size_t slash = out.find_last_of(L"/\\");
  const std::wstring folder = slash == std::wstring::npos ? L"." : out.substr(0, slash);
  const std::wstring name = slash == std::wstring::npos ? out : out.substr(slash + 1);
  return folder + L"\\." + name + L".*";
}

// True once a file matching pattern holds something.
bool PendingHolds(const std::wstring& pattern) {
  WIN32_FIND_DATAW file;
  HANDLE files = FindFirstFileW(pattern.c_str(), &file);
  if (files == INVALID_HANDLE_VALUE) return false;
  const std::wstring folder = pattern.substr(0, pattern.find_last_of(L'\\') + 1);
  bool holds = false;
  do {
    WIN32_FILE_ATTRIBUTE_DATA now;
    if (GetFileAttributesExW((folder + file.cFileName).c_str(), GetFileExInfoStandard, &now) &&
        (now.nFileSizeLow != 0 || now.nFileSizeHigh != 0))
      holds = true;
  } while (!holds && FindNextFileW(files, &file));
  FindClose(files);
  return holds;
}

// An event for the program must not end this process, which shares its console.
BOOL WINAPI OnControlEvent(DWORD) {
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 2 ? argv[2] : "";
  if (argc < 5 || (kind != "break" && kind != "c")) {
    std::fprintf(stderr, "usage: console_ctrl TEMP_FOLDER break|c EVENTS PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const bool toGroup = kind == "break";
  const std::wstring temp = Wide(argv[1]);
  const int events = std::atoi(argv[3]);
  std::wstring command;
  std::wstring pending;
  for (int i = 4; i < argc; ++i) {
    if (!command.empty()) command += L' ';
    command += Quoted(Wide(argv[i]));
    if (std::string(argv[i]) == "-o" && i + 1 < argc) pending = PendingPattern(Wide(argv[i + 1]));
  }
  if (events > 1 && pending.empty()) {
    std::fprintf(stderr, "console_ctrl: more than one event needs the program's -o OUT\n");
    return 2;
  }
  // The program's output goes where this one's does, also when a console is made below.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // Control events travel through a console. Wine gives a program whose output goes to
  // files or pipes a console that cannot carry them: the helper makes a console of its
  // own for itself and the program to share.
  FreeConsole();
  if (!AllocConsole()) {
    std::fprintf(stderr, "console_ctrl: cannot make a console (error %lu)\n", GetLastError());
    return 2;
  }
  // Its window would cover part of the screen being recorded.
  if (HWND window = GetConsoleWindow()) ShowWindow(window, SW_HIDE);
  SetConsoleCtrlHandler(OnControlEvent, TRUE);

  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                      toGroup ? CREATE_NEW_PROCESS_GROUP : 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "console_ctrl: cannot start %s (error %lu)\n", argv[4], GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);

  DWORD waited = 0;
  while (!RecordingStored(temp)) {
    if (WaitForSingleObject(process.hProcess, kPollMs) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      std::fprintf(stderr, "console_ctrl: the program ended (exit %lu) before it recorded\n", code);
      return 2;
    }
    waited += kPollMs;
    if (waited >= kRecordingLimitMs) {
      std::fprintf(stderr, "console_ctrl: no frame stored in %lu ms\n", kRecordingLimitMs);
      TerminateProcess(process.hProcess, 1);
      return 2;
    }
  }
  for (int i = 0; i < events; ++i) {
    // Only once the one before was taken and the GIF is being made: two sent at once may
    // reach the program as one.
    for (DWORD made = 0; i > 0 && !PendingHolds(pending); made += kMakingPollMs) {
      if (WaitForSingleObject(process.hProcess, kMakingPollMs) == WAIT_OBJECT_0) {
        std::fprintf(stderr,
                     "console_ctrl: the program ended before its GIF was seen being made\n");
        return 2;
      }
      if (made >= kEndLimitMs) {
        std::fprintf(stderr, "console_ctrl: no GIF being made within %lu ms of the event\n",
                     kEndLimitMs);
        TerminateProcess(process.hProcess, 1);
        return 2;
      }
    }
    const bool sent = toGroup ? GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId)
                              : GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    if (!sent) {
      std::fprintf(stderr, "console_ctrl: the console refuses to send %s (error %lu)\n",
                   toGroup ? "Ctrl-Break to the program's group" : "Ctrl-C", GetLastError());
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, kEndLimitMs);
      return 3;
    }
  }
  if (WaitForSingleObject(process.hProcess, kEndLimitMs) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "console_ctrl: the program did not end within %lu ms of the event\n",
                 kEndLimitMs);
    TerminateProcess(process.hProcess, 1);
    return 2;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (code > 0xffff) {
    std::printf("exit 0x%08lX\n", code);
  } else {
    std::printf("exit %lu\n", code);
  }
  return 0;
}
