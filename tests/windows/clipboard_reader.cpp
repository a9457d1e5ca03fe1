// Reads what is on the Windows clipboard with the Win32 calls a chat program uses, and
// checks that it is one animated GIF offered three ways: as a file (CF_HDROP), as HTML
// whose <img> points at that file ("HTML Format"), and as the file's bytes under the
// registered format "GIF". The Windows stage runs it while vimora.exe, which
// copied, is still running (Qt renders the formats when they are asked for).
//
//   clipboard_reader OUT_FOLDER
//
// Prints every format on the clipboard and what it found; writes the GIF bytes it read
// to OUT_FOLDER\clipboard.gif and the file's path to OUT_FOLDER\file.txt, so that the
// stage can compare them with what it saved. Exit 0 only when every check passes.

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int g_failed = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++g_failed;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string FormatName(UINT format) {
  switch (format) {
    case CF_TEXT:
      return "CF_TEXT";
    case CF_BITMAP:
      return "CF_BITMAP";
    case CF_DIB:
      return "CF_DIB";
    case CF_DIBV5:
      return "CF_DIBV5";
    case CF_UNICODETEXT:
      return "CF_UNICODETEXT";
    case CF_OEMTEXT:
      return "CF_OEMTEXT";
    case CF_LOCALE:
      return "CF_LOCALE";
    case CF_HDROP:
      return "CF_HDROP";
    default:
      break;
  }
  wchar_t name[256] = {};
  const int n = GetClipboardFormatNameW(format, name, 256);
  return n > 0 ? Narrow(std::wstring(name, static_cast<size_t>(n))) : "#" + std::to_string(format);
}

// The bytes of one format, as the clipboard holds them (a global memory block).
bool ReadBytes(UINT format, std::vector<unsigned char>* out) {
  const HANDLE data = GetClipboardData(format);
  if (!data) return false;
  const SIZE_T size = GlobalSize(data);
  const void* p = GlobalLock(data);
  if (!p) return false;
  const auto* bytes = static_cast<const unsigned char*>(p);
  out->assign(bytes, bytes + size);
  GlobalUnlock(data);
  return true;
}

std::vector<std::string> DroppedFiles() {
  std::vector<std::string> files;
  const auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
  if (!drop) return files;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring name(length + 1, L'\0');
    DragQueryFileW(drop, i, name.data(), length + 1);
    name.resize(length);
    files.push_back(Narrow(name));
  }
  return files;
}

// "HTML Format" starts with a header of byte offsets into the same block:
// StartHTML/EndHTML around the document, StartFragment/EndFragment around what was
// copied. A reader that trusts them must find the fragment exactly there.
long HeaderValue(const std::string& block, const std::string& key) {
  const size_t at = block.find(key + ":");
  if (at == std::string::npos) return -1;
  return std::strtol(block.c_str() + at + key.size() + 1, nullptr, 10);
}

bool HtmlFragment(std::string* fragment) {
  const UINT format = RegisterClipboardFormatW(L"HTML Format");
  std::vector<unsigned char> bytes;
  if (!ReadBytes(format, &bytes)) return false;
  std::string block(bytes.begin(), bytes.end());
  // The block may be longer than its text: the text ends at the first NUL.
  block.resize(std::min(block.size(), block.find('\0')));
  const long startHtml = HeaderValue(block, "StartHTML");
  const long endHtml = HeaderValue(block, "EndHTML");
  const long start = HeaderValue(block, "StartFragment");
  const long end = HeaderValue(block, "EndFragment");
  std::printf(
      "HTML Format: StartHTML %ld, EndHTML %ld, StartFragment %ld, EndFragment %ld, %zu "
      "bytes\n",
      startHtml, endHtml, start, end, block.size());
  const auto size = static_cast<long>(block.size());
  const bool ordered =
      startHtml > 0 && startHtml <= start && start <= end && end <= endHtml && endHtml <= size;
  Check(ordered, "the HTML Format header's offsets lie in order within the block");
  if (!ordered) return false;
  // Readers find the fragment by the offsets; the comments around it are the format's
  // own marks, which some readers look for instead.
  Check(start >= 20 &&
            block.compare(static_cast<size_t>(start) - 20, 20, "<!--StartFragment-->") == 0 &&
            block.compare(static_cast<size_t>(end), 18, "<!--EndFragment-->") == 0,
        "the fragment's offsets sit right inside its StartFragment and EndFragment marks");
  *fragment = block.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  std::printf("HTML fragment: %s\n", fragment->c_str());
  return true;
}

// The path a file: URL names, with its %XX escapes undone.
std::string PathOfUrl(const std::string& url) {
  std::string rest = url;
  if (rest.rfind("file:///", 0) == 0)
    rest = rest.substr(8);
  else
    return {};
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size()) {
      path += static_cast<char>(std::strtol(rest.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      path += rest[i] == '/' ? '\\' : rest[i];
    }
  }
  return path;
}

bool SameFile(const std::string& a, const std::string& b) {
  return CompareStringOrdinal(Wide(a).c_str(), -1, Wide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::vector<unsigned char> FileBytes(const std::string& path) {
  std::ifstream in(std::filesystem::path(Wide(path)), std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: clipboard_reader OUT_FOLDER\n");
    return 2;
  }
  const std::string out = argv[1];
  // Another program may hold the clipboard open for a moment.
  bool open = false;
  for (int attempt = 0; attempt < 50 && !open; ++attempt) {
    open = OpenClipboard(nullptr);
    if (!open) Sleep(100);
  }
  if (!open) {
    std::printf("FAILED: cannot open the clipboard (error %lu)\n", GetLastError());
    return 1;
  }

  std::printf("formats:");
  bool hasDrop = false, hasHtml = false, hasGif = false, hasBitmap = false;
  const UINT htmlFormat = RegisterClipboardFormatW(L"HTML Format");
  const UINT gifFormat = RegisterClipboardFormatW(L"GIF");
  for (UINT format = EnumClipboardFormats(0); format; format = EnumClipboardFormats(format)) {
    std::printf(" [%s]", FormatName(format).c_str());
    hasDrop |= format == CF_HDROP;
    hasHtml |= format == htmlFormat;
    hasGif |= format == gifFormat;
    hasBitmap |= format == CF_BITMAP || format == CF_DIB || format == CF_DIBV5;
  }
  std::printf("\n");
  Check(hasDrop, "the clipboard offers a file list (CF_HDROP)");
  Check(hasHtml, "the clipboard offers \"HTML Format\"");
  Check(hasGif, "the clipboard offers the registered format \"GIF\"");
  // A chat program that finds a still picture pastes it instead of the animation.
  Check(!hasBitmap, "the clipboard offers no still picture (CF_BITMAP, CF_DIB, CF_DIBV5)");

  const std::vector<std::string> files = DroppedFiles();
  for (const std::string& f : files) std::printf("CF_HDROP file: %s\n", f.c_str());
  Check(files.size() == 1, "the file list names exactly one file");
  const std::string file = files.empty() ? std::string() : files.front();
  const std::vector<unsigned char> fileBytes =
      file.empty() ? std::vector<unsigned char>() : FileBytes(file);
  Check(fileBytes.size() > 6 && std::string(fileBytes.begin(), fileBytes.begin() + 6) == "GIF89a",
        "the listed file is a GIF");

  std::string fragment;
  if (HtmlFragment(&fragment)) {
    const size_t src = fragment.find("<img src=\"");
    const size_t close = src == std::string::npos ? src : fragment.find('"', src + 10);
    const std::string url =
        close == std::string::npos ? std::string() : fragment.substr(src + 10, close - src - 10);
    std::printf("<img src>: %s\n", url.c_str());
    const std::string path = PathOfUrl(url);
    Check(!path.empty() && !file.empty() && SameFile(path, file),
          "the HTML's <img src> is a file: URL of the listed file");
  }

  std::vector<unsigned char> gif;
  Check(ReadBytes(gifFormat, &gif), "the \"GIF\" format can be read");
  std::printf("GIF format: %zu bytes; the file: %zu bytes\n", gif.size(), fileBytes.size());
  // A global block may be rounded up past what was put in it; what was put must be the
  // file, byte for byte.
  const bool same = !fileBytes.empty() && gif.size() >= fileBytes.size() &&
                    std::equal(fileBytes.begin(), fileBytes.end(), gif.begin());
  Check(same, "the \"GIF\" format holds the listed file's bytes");
  CloseClipboard();

  std::ofstream(std::filesystem::path(Wide(out + "\\clipboard.gif")), std::ios::binary)
      .write(reinterpret_cast<const char*>(gif.data()),
             static_cast<std::streamsize>(same ? fileBytes.size() : gif.size()));
  std::ofstream(std::filesystem::path(Wide(out + "\\file.txt")), std::ios::binary) << file << "\n";
  std::printf("%s\n", g_failed == 0 ? "clipboard: all checks passed" : "clipboard: checks failed");
  return g_failed == 0 ? 0 : 1;
}
