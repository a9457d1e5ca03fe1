// Checks of the Windows build, run under wine by the Windows stage (tests/windows/stage)
// on a private X server whose root window shows the pattern that
// `windows_checks pattern-xbm` prints.
//
//   windows_checks pattern-xbm        the pattern as an X bitmap, for xsetroot -bitmap
//   windows_checks pattern-rgb X Y W H [swapped]
//                                     what a recording of that rectangle shows: the
//                                     pattern's pixels as RGB bytes, row by row, black
//                                     off the virtual screen (as gif2rgb -1 writes a
//                                     GIF); swapped: with xsetroot's -fg and -bg swapped
//   windows_checks GROUP DATA_FOLDER  one group of checks (all: every group); exit 0 only
//                                     when all of them pass. Groups: screen-copy-plan,
//                                     gdi-grabs, reference-gifs, png-refusals,
//                                     settings-file, stale-folder-sweep, memory-budget
//   windows_checks clip-pngs FOLDER   the frames of the reference clips as PNG files,
//                                     CLIP-NNNN.png, for vimora-gif.exe to make their GIFs
//
// Closes with "N passed, N failed".

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture/gdi_screen_source.h"
#include "capture/screen_source.h"
#include "engine/memory_budget.h"
#include "engine/work_folder.h"
#include "imaging/clip_pngs.h"
#include "imaging/frame.h"
#include "imaging/gif_reference_clips.h"
#include "imaging/make_gif.h"
#include "imaging/png_reader.h"
#include "settings/capture_app.h"
#include "windows/checks.h"

namespace {

using vimora::CaptureRegion;
using vimora::Frame;

using vimora::test::Check;

std::string Describe(const CaptureRegion& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

// The root window's tile: not symmetric in any direction, and its sides share no factor
// with each other or with the usual screen sizes, so a grab shifted by a pixel or with
// its rows flipped reads other colours.
constexpr int kTileWidth = 37;
constexpr int kTileHeight = 23;
constexpr uint8_t kSet[3] = {0x30, 0x80, 0xc0};    // red, green, blue: xsetroot -fg
constexpr uint8_t kClear[3] = {0xc0, 0x40, 0x10};  // xsetroot -bg

bool TileBit(int x, int y) {
  // A hash's mixing (murmur's finaliser), so that neighbours are independent.
  uint32_t h = static_cast<uint32_t>(y * kTileWidth + x) * 0x9e3779b9u;
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  return (h & 0x100u) != 0;
}

// The colour the screen shows at (x, y) of the root window.
const uint8_t* PatternAt(int x, int y) {
  const int tx = ((x % kTileWidth) + kTileWidth) % kTileWidth;
  const int ty = ((y % kTileHeight) + kTileHeight) % kTileHeight;
  return TileBit(tx, ty) ? kSet : kClear;
}

int PrintPatternXbm() {
  _setmode(_fileno(stdout), _O_BINARY);  // X's bitmap reader wants plain newlines
  // One row of the tile a line: Xlib reads the header line into a short buffer.
  std::printf(
      "#define tile_width %d\n#define tile_height %d\nstatic unsigned char tile_bits[] = {\n",
      kTileWidth, kTileHeight);
  for (int y = 0; y < kTileHeight; ++y) {
    for (int x0 = 0; x0 < kTileWidth; x0 += 8) {
      unsigned byte = 0;
      for (int b = 0; b < 8 && x0 + b < kTileWidth; ++b)
        if (TileBit(x0 + b, y)) byte |= 1u << b;  // X bitmaps keep the leftmost pixel lowest
      const bool last = y == kTileHeight - 1 && x0 + 8 >= kTileWidth;
      std::printf("0x%02x%s", byte, last ? "" : ", ");
    }
    std::printf("\n");
  }
  std::printf("};\n");
  return 0;
}

int PrintPatternRgb(int left, int top, int width, int height, bool swapped) {
  _setmode(_fileno(stdout), _O_BINARY);
  const int screenLeft = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int screenTop = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int screenRight = screenLeft + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int screenBottom = screenTop + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  constexpr uint8_t kBlack[3] = {0, 0, 0};
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      const bool on = x >= screenLeft && x < screenRight && y >= screenTop && y < screenBottom;
      const uint8_t* colour = PatternAt(x, y);
      if (swapped) colour = colour == kSet ? kClear : kSet;
      std::fwrite(on ? colour : kBlack, 1, 3, stdout);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

void CheckPlanScreenCopy() {
  struct Case {
    const char* name;
    CaptureRegion region;
    CaptureRegion screen;
    vimora::ScreenCopy want;
  };
  // Screens as Windows lays out several monitors: a second monitor left of the primary
  // one makes the virtual screen start at a negative x, one above it at a negative y.
  const CaptureRegion single{0, 0, 1920, 1080};
  const CaptureRegion leftAndAbove{-1280, -300, 1920, 1080};
  const Case cases[] = {
      {"inside", {100, 50, 300, 150}, single, {100, 50, 200, 100, 0, 0}},
      {"the whole screen", single, single, {0, 0, 1920, 1080, 0, 0}},
      {"off the left and top", {-10, -20, 90, 80}, single, {0, 0, 90, 80, 10, 20}},
      {"off the right and bottom", {1900, 1070, 1940, 1100}, single, {1900, 1070, 20, 10, 0, 0}},
      {"larger than the screen", {-5, -6, 1930, 1090}, single, {0, 0, 1920, 1080, 5, 6}},
      {"wholly left of the screen", {-50, 0, 0, 10}, single, {0, 0, 0, 0, 0, 0}},
      {"wholly below the screen", {0, 1080, 10, 1090}, single, {0, 0, 0, 0, 0, 0}},
      {"on the left monitor",
       {-1000, -200, -900, -100},
       leftAndAbove,
       {-1000, -200, 100, 100, 0, 0}},
      {"across the negative origin",
       {-1290, -310, -1270, -290},
       leftAndAbove,
       {-1280, -300, 10, 10, 10, 10}},
      {"across both monitors", {-20, -10, 20, 10}, leftAndAbove, {-20, -10, 40, 20, 0, 0}},
      {"at the ends of the coordinates",
       {INT32_MIN, INT32_MIN, INT32_MIN + 10, INT32_MIN + 10},
       leftAndAbove,
       {0, 0, 0, 0, 0, 0}},
      {"reaching the largest coordinate",
       {1910, 1070, INT32_MAX, INT32_MAX},
       single,
       {1910, 1070, 10, 10, 0, 0}},
  };
  for (const Case& c : cases) {
    const vimora::ScreenCopy got = vimora::PlanScreenCopy(c.region, c.screen);
    const bool same =
        got.width == c.want.width && got.height == c.want.height &&
        (got.width == 0 || (got.srcLeft == c.want.srcLeft && got.srcTop == c.want.srcTop &&
                            got.dstLeft == c.want.dstLeft && got.dstTop == c.want.dstTop));
    Check(same, std::string("PlanScreenCopy ") + c.name + ": got src (" +
                    std::to_string(got.srcLeft) + "," + std::to_string(got.srcTop) + ") " +
                    std::to_string(got.width) + " x " + std::to_string(got.height) + " at (" +
                    std::to_string(got.dstLeft) + "," + std::to_string(got.dstTop) + ")");
  }
}

// Every pixel of the frame against the pattern, black where the region leaves the screen.
void CheckGrabbedPixels(const Frame& frame, const CaptureRegion& region,
                        const CaptureRegion& screen, const std::string& what) {
  if (!frame.IsValid() || frame.Width() != region.Width() || frame.Height() != region.Height() ||
      frame.Bpp() != 24) {
    Check(false, what + ": frame of the wrong shape");
    return;
  }
  static constexpr uint8_t kBlack[3] = {0, 0, 0};
  int wrong = 0;
  std::string first;
  for (int y = 0; y < frame.Height(); ++y) {
    const uint8_t* row = frame.Row(y);
    for (int x = 0; x < frame.Width(); ++x) {
      const int sx = region.left + x, sy = region.top + y;
      const bool on =
          sx >= screen.left && sx < screen.right && sy >= screen.top && sy < screen.bottom;
      const uint8_t* want = on ? PatternAt(sx, sy) : kBlack;
      const uint8_t* got = row + 3 * x;
      if (got[2] != want[0] || got[1] != want[1] || got[0] != want[2]) {
        if (wrong++ == 0) {
          char text[128];
          std::snprintf(text, sizeof text,
                        " (first at %d,%d: read %02x%02x%02x, want %02x%02x%02x)", x, y, got[2],
                        got[1], got[0], want[0], want[1], want[2]);
          first = text;
        }
      }
    }
  }
  Check(wrong == 0, what + ": " + std::to_string(wrong) + " pixels differ" + first);
}

void CheckGdiGrabs() {
  std::string error;
  auto source = vimora::GdiScreenSource::Open({}, &error);
  Check(source != nullptr, "GdiScreenSource::Open: " + error);
  if (!source) return;
  const CaptureRegion screen = vimora::GdiScreenSource::VirtualScreen();
  Check(screen.Width() > 100 && screen.Height() > 100, "virtual screen " + Describe(screen));
  const int w = screen.Width(), h = screen.Height();
  const int l = screen.left, t = screen.top;
  const struct {
    const char* name;
    CaptureRegion region;
  } cases[] = {
      {"the whole screen", screen},
      {"one pixel", {l + 41, t + 17, l + 42, t + 18}},
      {"inside, odd size", {l + 13, t + 29, l + 13 + 171, t + 29 + 93}},
      {"off the top left", {l - 31, t - 17, l + 60, t + 40}},
      {"off the bottom right", {l + w - 50, t + h - 20, l + w + 25, t + h + 30}},
      {"over every edge", {l - 7, t - 9, l + w + 11, t + h + 5}},
      {"wholly off the screen", {l + w + 10, t, l + w + 40, t + 20}},
      // Smaller again: the buffer kept from the larger grabs serves it.
      {"inside again", {l + 3, t + 5, l + 40, t + 30}},
  };
  for (const auto& c : cases) {
    Frame frame;
    const bool ok = source->Grab(c.region, frame);
    Check(ok, std::string("grab ") + c.name + ": " + source->LastError());
    if (ok) CheckGrabbedPixels(frame, c.region, screen, std::string("grab ") + c.name);
  }
  // The largest part read so far was the whole screen; nothing made it grow past that.
  Check(source->BufferWidth() == w && source->BufferHeight() == h,
        "the screen buffer is kept at the largest part read: " +
            std::to_string(source->BufferWidth()) + " x " + std::to_string(source->BufferHeight()));

  Frame untouched(2, 2, 24);
  Check(!source->Grab({10, 10, 10, 20}, untouched) && !source->LastError().empty() &&
            untouched.Width() == 2,
        "an empty region is refused and leaves the frame alone");

  // The factory picks this source on Windows, whatever the X11 variables say.
  _putenv_s("DISPLAY", ":99");
  std::unique_ptr<vimora::ScreenSource> chosen = vimora::CreateScreenSource(&error);
  Check(dynamic_cast<vimora::GdiScreenSource*>(chosen.get()) != nullptr,
        "CreateScreenSource gives the GDI source: " + error);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder of our own under the temporary folder.
std::string MakeTempFolder() {
  char base[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = std::string(base) + "vimora-checks-" +
                             std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    if (CreateDirectoryA(path.c_str(), nullptr)) return path;
  }
  return {};
}

void RemoveFolder(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (std::strcmp(found.cFileName, ".") && std::strcmp(found.cFileName, ".."))
        DeleteFileA((folder + "\\" + found.cFileName).c_str());
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  RemoveDirectoryA(folder.c_str());
}

// The name of the owner mark in a working folder, empty when there is none.
std::string MarkIn(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".owner.", 0) == 0) return name;
  }
  return {};
}

// Gives the folder's mark another start time (a process since gone whose id this one
// now has) and, when machine is not empty, another machine.
bool Remark(const std::string& folder, const std::string& machine) {
  const std::string mark = MarkIn(folder);
  const size_t pidEnd = mark.find('.', 7);
  const size_t startEnd = pidEnd == std::string::npos ? pidEnd : mark.find('.', pidEnd + 1);
  if (startEnd == std::string::npos) return false;
  const unsigned long long start = std::stoull(mark.substr(pidEnd + 1, startEnd - pidEnd - 1));
  const std::string renamed = mark.substr(0, pidEnd + 1) + std::to_string(start - 1) + '.' +
                              (machine.empty() ? mark.substr(startEnd + 1) : machine);
  return MoveFileA((folder + "\\" + mark).c_str(), (folder + "\\" + renamed).c_str()) != 0;
}

bool SetAge(const std::string& folder, unsigned long long days) {
  const HANDLE handle = CreateFileA(folder.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{};
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= days * 24ULL * 60 * 60 * 10000000;
  const FILETIME then{t.LowPart, t.HighPart};
  const bool ok = SetFileTime(handle, nullptr, nullptr, &then) != 0;
  CloseHandle(handle);
  return ok;
}

void WriteFile(const std::string& path) {
  std::ofstream(path, std::ios::binary) << "x";
}

// The sweep of working folders that crashed runs left: it removes what is provably ours
// and gone, on this machine, and nothing else, whatever its name.
void CheckStaleFolderSweep(const std::string& folder) {
  const std::string parent = folder + "\\sweep";
  Check(CreateDirectoryA(parent.c_str(), nullptr) != 0, "a folder to sweep");
  std::string error;
  struct Case {
    const char* what;
    bool removed;
    std::string path;
  } cases[] = {
      {"a folder of this running process", false, {}},
      {"a gone process's folder holding a store", true, {}},
      {"a gone process's folder on another machine", false, {}},
      {"a gone process's folder holding a file of someone else's", false, {}},
      {"an unmarked empty folder untouched for two days", true, {}},
      {"an unmarked empty folder made just now", false, {}},
  };
  for (Case& c : cases) {
    c.path = vimora::MakeWorkFolderIn({parent}, &error);
    Check(!c.path.empty() && !MarkIn(c.path).empty(),
          std::string("a marked working folder for: ") + c.what + " " + error);
  }
  if (cases[5].path.empty()) return;
  WriteFile(cases[1].path + "\\frames-a1b2c3");
  Check(Remark(cases[1].path, ""), "a gone process's mark");
  Check(Remark(cases[2].path, "elsewhere"), "another machine's mark");
  Check(Remark(cases[3].path, ""), "a gone process's mark beside a foreign file");
  WriteFile(cases[3].path + "\\notes.txt");
  for (int i : {4, 5}) {
    Check(RemoveDirectoryA((cases[i].path + "\\" + MarkIn(cases[i].path)).c_str()) != 0,
          "a mark taken away");
  }
  Check(SetAge(cases[4].path, 2), "a folder made two days old");
  // Named as ours, but made by someone else: an unpacked source tree, say.
  const std::string tree = parent + "\\vimora-master";
  Check(CreateDirectoryA(tree.c_str(), nullptr) != 0, "vimora-master");
  WriteFile(tree + "\\README.md");
  SetAge(tree, 30);

  const std::vector<std::string> removed = vimora::RemoveStaleWorkFolders(parent);
  for (const Case& c : cases) {
    const bool gone = GetFileAttributesA(c.path.c_str()) == INVALID_FILE_ATTRIBUTES;
    Check(gone == c.removed, std::string(c.what) + (c.removed ? ": kept" : ": removed"));
  }
  Check(GetFileAttributesA(tree.c_str()) != INVALID_FILE_ATTRIBUTES,
        "a folder named like ours but not made by us: removed");
  Check(removed.size() == 2,
        "the sweep reports " + std::to_string(removed.size()) + " folders removed, not 2");
  std::error_code ignored;
  std::filesystem::remove_all(parent, ignored);
}

// The reference GIFs, byte for byte, from the same clips as the Linux tests: libgd, the
// palette and the writer behave the same when built for Windows, and the file is written
// as bytes (no text-mode newline translation).
void CheckReferenceGifs(const std::string& data, const std::string& folder) {
  for (const vimora::test::Clip& clip : vimora::test::kClips) {
    std::vector<Frame> frames;
    std::vector<Frame*> pointers;
    frames.reserve(clip.count);
    for (int i = 0; i < clip.count; ++i) {
      frames.push_back(vimora::test::ClipFrame(clip, i));
      frames.back().Resample(clip.gifWidth, clip.gifHeight);
      pointers.push_back(&frames.back());
    }
    const std::string path = folder + "\\" + clip.name + ".gif";
    const vimora::MakeGifResult made =
        vimora::MakeGif(path, pointers.data(), clip.count, clip.rate, clip.playCount, nullptr);
    Check(made.ok, std::string("MakeGif ") + clip.name + ": " + made.error);
    const std::string bytes = ReadBytes(path);
    const std::string reference = ReadBytes(data + "/gif_reference/" + clip.name + ".gif");
    Check(!reference.empty(), std::string("reference GIF of ") + clip.name + " read from " + data);
    Check(!bytes.empty() && bytes == reference,
          std::string("GIF of ") + clip.name +
              " equals its reference: " + std::to_string(bytes.size()) + " bytes written, " +
              std::to_string(reference.size()) + " in the reference");
  }
}

void CheckPngReaderRefusals(const std::string& folder) {
  const std::string cut = folder + "\\cut.png";
  {
    std::ofstream out(cut, std::ios::binary);
    out << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  }
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"a missing file", folder + "\\missing.png"},
      {"a folder", folder},
      {"a PNG cut short", cut},
  };
  for (const auto& c : cases) {
    Frame frame;
    std::string error;
    const bool ok = vimora::ReadPngFrame(c.path, &frame, &error);
    Check(!ok && !error.empty() && !frame.IsValid(),
          std::string("ReadPngFrame refuses ") + c.name + " (said: " + error + ")");
  }
}

// pelasi.ini lives in %APPDATA% and keeps what it does not know across a write.
void CheckSettingsFile(const std::string& folder) {
  _putenv_s("APPDATA", folder.c_str());
  const std::string ini = folder + "\\pelasi.ini";
  {
    std::ofstream out(ini, std::ios::binary);
    out << "[Other]\r\nKept=yes\r\n[Param]\r\nRate1=abc\r\n";
  }
  Check(
      vimora::CCaptureApp::SettingsPath() == QString::fromLocal8Bit(folder.c_str()) + "/pelasi.ini",
      "SettingsPath is in APPDATA: " + vimora::CCaptureApp::SettingsPath().toStdString());
  vimora::CCaptureApp app;
  app.LoadSettings();
  Check(app.m_nCaptureRate == 20, "a capture rate that is not a number reads as its default");
  app.m_nCaptureRate = 7;
  app.m_nGifRate = 9;
  app.m_nRatio = 33;
  app.SaveSettings();
  vimora::CCaptureApp again;
  again.LoadSettings();
  Check(again.m_nCaptureRate == 7 && again.m_nGifRate == 9 && again.m_nRatio == 33,
        "the three settings read back as written");
  const std::string text = ReadBytes(ini);
  Check(text.find("Kept=yes") != std::string::npos, "a foreign key survives the write: " + text);
}

// Every reference clip's frames as PNG files.
int WriteClipPngs(const std::string& folder) {
  for (const vimora::test::Clip& clip : vimora::test::kClips) {
    if (vimora::test::WriteClipPngs(clip, folder).empty()) {
      std::fprintf(stderr, "windows_checks: cannot write %s's frames into %s\n", clip.name,
                   folder.c_str());
      return 1;
    }
  }
  return 0;
}

uint64_t CommittedBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  return counters.PrivateUsage;
}

// Last of all: it puts this process in a job for good.
void CheckMemoryBudgetInAJob() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  Check(GlobalMemoryStatusEx(&status) != 0, "GlobalMemoryStatusEx");
  const size_t free = vimora::MemoryBudget();
  Check(vimora::ReadJobLimits().empty(), "outside a job, no job limits");
  Check(free > 0 && free <= status.ullTotalPhys / 2,
        "outside a job the budget is at most half the memory: " + std::to_string(free));

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  Check(job != nullptr, "CreateJobObject");
  if (!job) return;
  constexpr uint64_t kRoom = 300ull << 20;
  constexpr uint64_t kJobRoom = 200ull << 20;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
  limit.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY;
  limit.ProcessMemoryLimit = static_cast<SIZE_T>(CommittedBytes() + kRoom);
  limit.JobMemoryLimit = static_cast<SIZE_T>(CommittedBytes() + kJobRoom);
  const bool set =
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof limit) != 0;
  const bool in = set && AssignProcessToJobObject(job, GetCurrentProcess()) != 0;
  Check(in, "a job with memory limits holds this process");
  if (!in) return;
  // Wine takes the limits and forgets them: the job answers with no limit flags. Where
  // the job does not say what was set, there is nothing for the engine to read.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION told{};
  QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &told, sizeof told, nullptr);
  if (told.BasicLimitInformation.LimitFlags != limit.BasicLimitInformation.LimitFlags) {
    std::printf("SKIPPED: the job's memory limits do not read back (flags %lx), as under wine\n",
                static_cast<unsigned long>(told.BasicLimitInformation.LimitFlags));
    return;
  }
  const std::vector<vimora::CgroupMemory> limits = vimora::ReadJobLimits();
  Check(limits.size() == 2, "both limits of the job are read: " + std::to_string(limits.size()));
  if (limits.size() == 2) {
    Check(limits[0].max == limit.ProcessMemoryLimit && limits[0].current > 0 &&
              limits[0].current <= limits[0].max,
          "the limit on each process, against the process's commit: " +
              std::to_string(limits[0].max) + ", " + std::to_string(limits[0].current));
    Check(limits[1].max == limit.JobMemoryLimit,
          "the limit on the job: " + std::to_string(limits[1].max));
  }
  const size_t budget = vimora::MemoryBudget();
  Check(budget <= kJobRoom,
        "in the job the budget is at most what its limits leave: " + std::to_string(budget));
  // The job handle stays open: closing it would not take the process out of the job.
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pattern-xbm" && argc == 2) return PrintPatternXbm();
  if (mode == "clip-pngs" && argc == 3) return WriteClipPngs(argv[2]);
  const bool swapped = argc == 7 && std::string(argv[6]) == "swapped";
  if (mode == "pattern-rgb" && (argc == 6 || swapped)) {
    const int width = std::atoi(argv[4]), height = std::atoi(argv[5]);
    if (width > 0 && height > 0)
      return PrintPatternRgb(std::atoi(argv[2]), std::atoi(argv[3]), width, height, swapped);
  }
  // Each group alone, so that a failure names its group; the ones that need a folder
  // get a fresh one of their own.
  struct Group {
    const char* name;
    void (*run)(const std::string& data, const std::string& folder);
  };
  static const Group kGroups[] = {
      {"screen-copy-plan", [](const std::string&, const std::string&) { CheckPlanScreenCopy(); }},
      {"gdi-grabs", [](const std::string&, const std::string&) { CheckGdiGrabs(); }},
      {"reference-gifs", [](const std::string& data,
                            const std::string& folder) { CheckReferenceGifs(data, folder); }},
      {"png-refusals",
       [](const std::string&, const std::string& folder) { CheckPngReaderRefusals(folder); }},
      {"settings-file",
       [](const std::string&, const std::string& folder) { CheckSettingsFile(folder); }},
      {"stale-folder-sweep",
       [](const std::string&, const std::string& folder) { CheckStaleFolderSweep(folder); }},
      // Last of all: it puts this process in a job for good.
      {"memory-budget", [](const std::string&, const std::string&) { CheckMemoryBudgetInAJob(); }},
  };
  const Group* chosen = nullptr;
  for (const Group& group : kGroups)
    if (mode == group.name) chosen = &group;
  if ((mode != "all" && !chosen) || argc != 3) {
    std::fprintf(stderr,
                 "usage: windows_checks pattern-xbm | pattern-rgb X Y W H [swapped] | "
                 "GROUP DATA_FOLDER | clip-pngs FOLDER\n");
    return 2;
  }
  for (const Group& group : kGroups) {
    if (chosen && chosen != &group) continue;
    const std::string folder = MakeTempFolder();
    Check(!folder.empty(), std::string(group.name) + ": a temporary folder");
    if (folder.empty()) continue;
    group.run(argv[2], folder);
    RemoveFolder(folder);
  }
  return vimora::test::Tally();
}
