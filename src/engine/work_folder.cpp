#include "engine/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

namespace vimora {

namespace {

constexpr time_t kUnmarkedAge = 24 * 60 * 60;

// Who made a folder: a process is told apart from a later one with the same pid by its
// start time, and from one of another boot by the boot id. A pid means something only
// in its pid namespace (a sandbox may share the temporary folder but not the pids), so
// that is recorded too.
struct Owner {
  long long pid = 0;
  unsigned long long start = 0;
  std::string boot;
  unsigned long long pidNamespace = 0;
};

std::optional<std::string> ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 4096) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<std::string> BootId() {
  std::optional<std::string> text = ReadSmallFile("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  if (text->empty()) return std::nullopt;
  return text;
}

// The inode number of this process's pid namespace ("pid:[4026531836]"); 0 when the
// kernel does not show it.
unsigned long long PidNamespace() {
  char link[64] = {};
  const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
  unsigned long long inode = 0;
  if (n <= 0 || std::sscanf(link, "pid:[%llu]", &inode) != 1) return 0;
  return inode;
}

// Field 22 of /proc/<pid>/stat, the start time in clock ticks after boot. The command
// name before it may hold spaces and parentheses, so the fields are counted after the
// last ')'.
std::optional<unsigned long long> StartTime(long long pid) {
  const std::optional<std::string> text = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  const size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(text->substr(close + 1));
  std::string field;
  for (int i = 3; i < 22; ++i) {
    if (!(in >> field)) return std::nullopt;
  }
  unsigned long long start = 0;
  if (!(in >> start)) return std::nullopt;
  return start;
}

std::string MarkName(const Owner& o) {
  return std::string(kWorkFolderOwnerPrefix) + std::to_string(o.pid) + '.' +
         std::to_string(o.start) + '.' + o.boot + '.' + std::to_string(o.pidNamespace);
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
  if (!(in >> owner.pid >> owner.start >> owner.boot >> owner.pidNamespace) || owner.pid <= 0 ||
      (in >> extra))
    return std::nullopt;
  return owner;
}

// The owner that the folder's mark names; nothing when it has no mark that reads.
std::optional<Owner> FindOwner(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return std::nullopt;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::optional<Owner> owner = ParseMark(e->d_name);
    if (!owner) continue;
    struct stat st {};
    const std::string path = folder + '/' + e->d_name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return owner;
  }
  return std::nullopt;
}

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

enum class OwnerState { Alive, Gone };

OwnerState StateOf(const Owner& owner, const std::string& boot) {
  if (owner.boot != boot) return OwnerState::Gone;  // made before the last restart
  // Its pid cannot be looked up from here: it may well run.
  if (owner.pidNamespace != PidNamespace()) return OwnerState::Alive;
  const std::optional<unsigned long long> start = StartTime(owner.pid);
  if (!start) return OwnerState::Gone;
  return *start == owner.start ? OwnerState::Alive : OwnerState::Gone;
}

// An absolute path without empty, "." and ".." parts and without a trailing slash: "//."
// is the root, "/tmp/" is /tmp.
std::string CleanPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string clean;
  for (const std::string& part : parts) clean += '/' + part;
  return clean.empty() ? "/" : clean;
}

}  // namespace

bool MarkWorkFolderOwner(const std::string& folder, std::string* error) {
  const std::optional<std::string> boot = BootId();
  const std::optional<unsigned long long> start = StartTime(::getpid());
  if (!boot || !start) {
    if (error) *error = "cannot read this process's start time from /proc";
    return false;
  }
  Owner self;
  self.pid = ::getpid();
  self.start = *start;
  self.boot = *boot;
  self.pidNamespace = PidNamespace();
  const std::string path = folder + '/' + MarkName(self);
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::vector<std::string> RemoveStaleWorkFolders(const std::string& tempDir) {
  std::vector<std::string> removed;
  // Without /proc no process can be told alive or gone, so nothing is touched.
  const std::optional<std::string> boot = BootId();
  if (!boot || !StartTime(::getpid())) return removed;

  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(tempDir.c_str()), &::closedir);
  if (!dir) return removed;
  const uid_t me = ::geteuid();
  const time_t now = std::time(nullptr);
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (!LooksLikeWorkFolder(name)) continue;
    const std::string path = tempDir + '/' + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    const std::optional<Owner> owner = FindOwner(path);
    bool gone;
    if (owner) {
      gone = StateOf(*owner, *boot) == OwnerState::Gone;
    } else {
      // A run may be between making its folder and marking it; only an
      // unmarked folder left untouched for a day is taken to be abandoned.
      gone = now - st.st_mtime > kUnmarkedAge;
    }
    if (gone) stale.push_back(path);
  }
  for (const std::string& path : stale) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) removed.push_back(path);
  }
  return removed;
}

std::vector<std::string> WorkFolderParents() {
  std::vector<std::string> parents;
  const char* tmpdir = std::getenv("TMPDIR");
  // A relative TMPDIR would follow the current folder, which may well be the root.
  if (tmpdir && tmpdir[0] == '/') {
    const std::string clean = CleanPath(tmpdir);
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(clean, ec);
    if (clean != "/" && clean != "/tmp" && (ec || canonical != "/")) parents.push_back(clean);
  }
  parents.push_back("/tmp");
  return parents;
}

std::string MakeWorkFolderIn(const std::vector<std::string>& parents, std::string* error) {
  std::string failures;
  for (const std::string& parent : parents) {
    // Folders that crashed or killed runs of this user left here go first.
    RemoveStaleWorkFolders(parent);
    std::string pattern = parent + '/' + kWorkFolderPrefix + "XXXXXX";
    // The owner mark lets a later start tell a folder left by a crash from one in use.
    if (::mkdtemp(pattern.data())) {
      MarkWorkFolderOwner(pattern);
      return pattern;
    }
    if (!failures.empty()) failures += "; ";
    failures += parent + ": " + std::strerror(errno);
  }
  if (error) *error = failures;
  return {};
}

std::string MakeWorkFolder(std::string* error) {
  return MakeWorkFolderIn(WorkFolderParents(), error);
}

}  // namespace vimora
