#include "engine/work_folder_names.h"

#include <cstring>

#include "engine/work_folder.h"

namespace vimora {

bool LooksLikeWorkFolder(const std::string& name) {
  const size_t prefix = std::strlen(kWorkFolderPrefix);
  if (name.size() != prefix + 6 || name.compare(0, prefix, kWorkFolderPrefix) != 0) return false;
  for (size_t i = prefix; i < name.size(); ++i) {
    const char c = name[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

namespace {

bool AllDigits(const std::string& text, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// "h-m-s M-D-Y r.gif", no leading zeros required: the toolbar's GIFs.
bool IsGifName(const std::string& name) {
  static const std::string kSuffix = ".gif";
  if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), 4, kSuffix) != 0)
    return false;
  const std::string stem = name.substr(0, name.size() - kSuffix.size());
  const char separators[] = {'-', '-', ' ', '-', '-', ' '};
  size_t at = 0;
  for (const char separator : separators) {
    const size_t next = stem.find(separator, at);
    if (next == std::string::npos || !AllDigits(stem, at, next)) return false;
    at = next + 1;
  }
  return AllDigits(stem, at, stem.size());
}

}  // namespace

// The files our programs make in a working folder: the recording's and the scaled
// frames' stores where O_TMPFILE is missing, the toolbar's GIFs, and the copies kept
// aside for the clipboard.
bool IsWorkFileName(const std::string& name) {
  if (name.size() == 13 && name.compare(0, 7, "frames-") == 0) return true;
  if (name.size() > 9 && name.compare(0, 5, "copy-") == 0 &&
      name.compare(name.size() - 4, 4, ".gif") == 0 && AllDigits(name, 5, name.size() - 4))
    return true;
  return IsGifName(name);
}

}  // namespace vimora
