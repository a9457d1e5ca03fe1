/*
 * Collects the numbers that MemoryBudgetFrom weighs, from sysconf, getrlimit and text files under
 * /proc and the cgroup mount. MemoryBudget drives the rest: it fills in the physical size, the
 * soft limits and their usage, then has FindCgroup turn two /proc texts into a folder and its
 * mount, from which ReadCgroupLimits climbs. A source that cannot be read leaves its fact at the
 * default, so it loosens the budget instead of failing the call.
 */
#include "engine/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace vimora {

namespace {

// Reads up to the end of the stream rather than by file size, which /proc reports as 0. Nothing
// means the file did not open; an empty file gives an empty string.
std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes a decimal number only when it fills the whole text: "4096\n" gives 4096, while "max\n", an
// empty text or a value beyond 64 bits gives nothing.
std::optional<uint64_t> ParseNumber(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

uint64_t SoftLimit(int resource) {
  rlimit limit{};
  // RLIM_INFINITY is mapped by name because its value need not equal kNoLimit; a failed call
  // counts as no limit too.
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  return static_cast<uint64_t>(limit.rlim_cur);
}

bool IsOctal(char c) {
  return c >= '0' && c <= '7';
}

// The fields of one mountinfo line, with the octal escapes (\040 for a blank) of the
// paths undone.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  // Runs one step past the end so that the last field is pushed as well.
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ') {
      if (!field.empty()) fields.push_back(std::move(field));
      field.clear();
    } else if (line[i] == '\\' && i + 3 < line.size() && IsOctal(line[i + 1]) &&
               IsOctal(line[i + 2]) && IsOctal(line[i + 3])) {
      // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank that joins the field instead of ending
      // it.
      field += static_cast<char>((line[i + 1] - '0') * 64 + (line[i + 2] - '0') * 8 +
                                 (line[i + 3] - '0'));
      i += 3;
    } else {
      field += line[i];
    }
  }
  return fields;
}

// The views point into text, whose storage must outlive them. A final newline adds no empty line.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

CgroupPlace FindCgroup(std::string_view procCgroup, std::string_view mountInfo) {
  // The unified hierarchy's entry is "0::/path".
  std::optional<std::string> path;
  for (std::string_view line : Lines(procCgroup)) {
    if (line.starts_with("0::")) path = std::string(line.substr(3));
  }
  if (!path || !path->starts_with('/')) return {};
  for (std::string_view line : Lines(mountInfo)) {
    const std::vector<std::string> fields = Fields(line);
    // id parent major:minor root mount-point options [optional...] - type source ...
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // The number of optional fields varies, so the type is found from the dash; at least five
    // fields before it make the root and mount point below safe to index.
    if (dash == fields.end() || dash - fields.begin() < 5 || dash + 1 == fields.end() ||
        *(dash + 1) != "cgroup2")
      continue;
    std::string root = fields[3];
    const std::string& mount = fields[4];
    // With path "/a/b", root "/a" and mount "/m", the folder becomes "/m/b"; an emptied root keeps
    // the path's leading slash in rest.
    if (root == "/") root.clear();
    if (!path->starts_with(root)) continue;
    const std::string rest = path->substr(root.size());
    // Root "/a" is also a prefix of "/ab", which lies outside it.
    if (!rest.empty() && !rest.starts_with('/')) continue;
    std::string folder = mount;
    if (rest.size() > 1) folder += rest;
    return {folder, mount};
  }
  return {};
}

std::vector<CgroupMemory> ReadCgroupLimits(const CgroupPlace& place) {
  std::vector<CgroupMemory> limits;
  const bool inside = !place.folder.empty() &&
                      (place.folder == place.mount || place.folder.starts_with(place.mount + "/"));
  if (!inside) return limits;
  std::string folder = place.folder;
  // From "/m/a/b" with mount "/m" this reads "/m/a/b", "/m/a" and "/m"; a level without a readable
  // limit is passed over, not the end of the climb.
  while (true) {
    if (const auto max = ReadText(folder + "/memory.max")) {
      const std::optional<uint64_t> limit = ParseNumber(*max);
      if (limit) {
        // A limit whose usage cannot be read leaves its whole size.
        const auto current = ReadText(folder + "/memory.current");
        const std::optional<uint64_t> used = current ? ParseNumber(*current) : std::nullopt;
        limits.push_back({*limit, used.value_or(0)});
      }
    }
    if (folder.size() <= place.mount.size()) break;
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash < place.mount.size()) {
      folder = place.mount;
    } else {
      folder.resize(slash);
    }
  }
  return limits;
}

size_t MemoryBudget() {
  MemoryFacts facts;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0)
    facts.physical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);

  facts.addressSpaceLimit = SoftLimit(RLIMIT_AS);
  facts.dataLimit = SoftLimit(RLIMIT_DATA);
  // Usage matters only against a limit, so statm is left unread when neither is set.
  if (facts.addressSpaceLimit != kNoLimit || facts.dataLimit != kNoLimit) {
    // statm: size resident shared text lib data dt, in pages; "data" is data plus stack,
    // which is what the data limit counts.
    if (const auto statm = ReadText("/proc/self/statm"); statm && pageSize > 0) {
      std::istringstream in(*statm);
      uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
      if (in >> size >> resident >> shared >> text >> lib >> data) {
        facts.addressSpaceUsed = size * static_cast<uint64_t>(pageSize);
        facts.dataUsed = data * static_cast<uint64_t>(pageSize);
      }
    }
  }

  const auto cgroup = ReadText("/proc/self/cgroup");
  const auto mountInfo = ReadText("/proc/self/mountinfo");
  if (cgroup && mountInfo) facts.cgroups = ReadCgroupLimits(FindCgroup(*cgroup, *mountInfo));
  return MemoryBudgetFrom(facts);
}

}  // namespace vimora
