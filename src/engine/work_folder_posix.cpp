#include "engine/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include "engine/work_folder_names.h"
#include "platform/stop_signals.h"
#include "platform/unique_fd.h"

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
  // The host: a temporary folder may be shared between machines (an NFS home), and a
  // boot id of another machine says nothing about whether its process still runs.
  std::string machine;
};

std::optional<std::string> ReadSmallFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  std::string text;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 4096) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

std::optional<std::string> BootId() {
  std::optional<std::string> text = ReadSmallFile("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  if (text->empty()) return std::nullopt;
  return text;
}

// The host's machine id (systemd's, or D-Bus's where systemd's is missing): 32 hex
// digits, the same for every boot of the host.
std::optional<std::string> MachineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::optional<std::string> text = ReadSmallFile(path);
    if (!text) continue;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    const bool hex = text->size() == 32 && std::all_of(text->begin(), text->end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
    if (hex) return text;
  }
  return std::nullopt;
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
         std::to_string(o.start) + '.' + o.boot + '.' + std::to_string(o.pidNamespace) + '.' +
         o.machine;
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
  if (!(in >> owner.pid >> owner.start >> owner.boot >> owner.pidNamespace >> owner.machine) ||
      owner.pid <= 0 || (in >> extra))
    return std::nullopt;
  return owner;
}

// What a folder named like a working folder holds, read through a descriptor of it so that
// what is judged is what would be removed.
struct Contents {
  std::optional<Owner> owner;  // the one mark that reads, if there is exactly one
  std::vector<std::string> files;
  std::vector<std::string> marks;
  bool foreign = false;  // a name or a kind of file our programs never make
};

// A listing of the folder open as folder, through a descriptor of its own (closedir
// closes that one); null when it cannot be made.
DIR* OpenListing(int folder) {
  UniqueFd copy(::dup(folder));
  if (!copy) return nullptr;
  DIR* dir = ::fdopendir(copy.get());
  if (dir) static_cast<void>(copy.release());  // closedir closes it from now on
  return dir;
}

Contents ReadContents(int folder) {
  Contents contents;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(OpenListing(folder), &::closedir);
  if (!dir) {
    contents.foreign = true;
    return contents;
  }
  int marksRead = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      contents.foreign = true;
      continue;
    }
    if (name.compare(0, std::strlen(kWorkFolderOwnerPrefix), kWorkFolderOwnerPrefix) == 0 &&
        S_ISDIR(st.st_mode) && st.st_nlink == 2) {
      contents.marks.push_back(name);
      if (const std::optional<Owner> owner = ParseMark(name)) {
        contents.owner = owner;
        ++marksRead;
      }
    } else if (S_ISREG(st.st_mode) && IsWorkFileName(name)) {
      contents.files.push_back(name);
    } else {
      contents.foreign = true;
    }
  }
  if (marksRead != 1) contents.owner.reset();
  return contents;
}

enum class OwnerState { Alive, Gone, Unknown };

OwnerState StateOf(const Owner& owner, const std::string& boot, const std::string& machine) {
  // Another host's process, or one of a host we cannot name: nothing here can tell.
  if (owner.machine != machine) return OwnerState::Unknown;
  if (owner.boot != boot) return OwnerState::Gone;  // made before this host's last restart
  // Its pid cannot be looked up from here: it may well run.
  if (owner.pidNamespace != PidNamespace()) return OwnerState::Unknown;
  const std::optional<unsigned long long> start = StartTime(owner.pid);
  if (!start) return OwnerState::Gone;
  return *start == owner.start ? OwnerState::Alive : OwnerState::Gone;
}

// Empties and removes a working folder entry by entry through descriptors, so that a
// folder swapped for a link in the meantime is never followed.
bool RemoveWorkFolder(int parent, const std::string& name, int folder, const Contents& contents) {
  for (const std::string& file : contents.files)
    if (::unlinkat(folder, file.c_str(), 0) != 0 && errno != ENOENT) return false;
  for (const std::string& mark : contents.marks)
    if (::unlinkat(folder, mark.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return false;
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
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
  // A host without a machine id marks its folders as of no known host: no sweep, here or
  // elsewhere, will then take them for a dead run's.
  self.machine = MachineId().value_or("unknown");
  const std::string path = folder + '/' + MarkName(self);
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::vector<std::string> RemoveStaleWorkFolders(const std::string& tempDir) {
  std::vector<std::string> removed;
  // Without /proc and a machine id no process can be told gone, so nothing is touched.
  const std::optional<std::string> boot = BootId();
  const std::optional<std::string> machine = MachineId();
  if (!boot || !machine || !StartTime(::getpid())) return removed;

  const UniqueFd parent(::open(tempDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return removed;
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(OpenListing(parent.get()), &::closedir);
    while (const dirent* e = dir ? ::readdir(dir.get()) : nullptr) {
      if (LooksLikeWorkFolder(e->d_name)) names.push_back(e->d_name);
    }
  }
  const uid_t me = ::geteuid();
  const time_t now = std::time(nullptr);
  for (const std::string& name : names) {
    const UniqueFd folder(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) continue;
    struct stat st {};
    // Only what mkdtemp makes for this user: a real folder of ours, owner-only.
    if (::fstat(folder.get(), &st) != 0 || st.st_uid != me || (st.st_mode & 07777) != 0700)
      continue;
    const Contents contents = ReadContents(folder.get());
    bool gone = false;
    if (contents.foreign) {
      gone = false;  // something we never make: not provably ours
    } else if (contents.owner) {
      gone = StateOf(*contents.owner, *boot, *machine) == OwnerState::Gone;
    } else if (contents.marks.empty() && contents.files.empty()) {
      // A run killed between making its folder and marking it leaves it empty. A run
      // may also be in that moment now, so only a folder untouched for a day goes.
      gone = now - st.st_mtime > kUnmarkedAge;
    }
    if (gone && RemoveWorkFolder(parent.get(), name, folder.get(), contents))
      removed.push_back(tempDir + '/' + name);
  }
  return removed;
}

namespace {

bool InMemory(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  return static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC ||
         static_cast<unsigned long>(fs.f_type) == RAMFS_MAGIC;
}

std::string DiskCacheFolder() {
  std::string base;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache && cache[0] == '/') {
    base = CleanPath(cache);
  } else if (home && home[0] == '/') {
    base = CleanPath(home) + "/.cache";
  } else {
    return {};
  }
  // Made owner-only if missing; taken only when it is a real folder of this user that
  // nobody else may write in, as a parent of working folders must be.
  ::mkdir(base.c_str(), 0700);
  const std::string folder = (base == "/" ? std::string() : base) + "/vimora";
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0 || InMemory(folder))
    return {};
  return folder;
}

}  // namespace

std::vector<std::string> WorkFolderParents() {
  std::vector<std::string> candidates;
  const char* tmpdir = std::getenv("TMPDIR");
  // A relative TMPDIR would follow the current folder, which may well be the root.
  if (tmpdir && tmpdir[0] == '/') {
    const std::string clean = CleanPath(tmpdir);
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(clean, ec);
    if (clean != "/" && clean != "/tmp" && (ec || canonical != "/")) candidates.push_back(clean);
  }
  candidates.push_back("/tmp");
  // A recording grows for as long as the disk allows; in a folder held in memory it would
  // take the machine's memory instead. Those folders come last, after the user's cache.
  std::vector<std::string> parents, inMemory;
  for (const std::string& folder : candidates)
    (InMemory(folder) ? inMemory : parents).push_back(folder);
  if (!inMemory.empty()) {
    if (const std::string cache = DiskCacheFolder(); !cache.empty()) parents.push_back(cache);
  }
  parents.insert(parents.end(), inMemory.begin(), inMemory.end());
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
      // Without its mark the folder still serves this run; no later sweep takes it for a
      // dead run's while it holds files, which is the safe side.
      (void)MarkWorkFolderOwner(pattern);
      return pattern;
    }
    if (!failures.empty()) failures += "; ";
    failures += parent + ": " + std::strerror(errno);
  }
  if (error) *error = failures;
  return {};
}

namespace {

bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties the folder open as folder and removes it (name in parent), with the system's
// own directory reads and unlinks only: nothing here allocates or takes a lock, so a
// stop signal's handler may run it. Another thread of the run may still add a file
// meanwhile (the recording's frame file, the scaled frames' store), so the folder is
// emptied again until it can be removed; once it is gone, nothing can be made in it.
// Through descriptors, so a folder swapped for a link is never followed.
void RemoveFolderAt(int parent, const char* name, int folder) {
  alignas(struct dirent64) char buffer[4096];
  for (int attempt = 0; attempt < 64; ++attempt) {
    // Entries removed while the folder is being read can make the read skip others, so it
    // is read again from the start until nothing is left (or it stops shrinking).
    for (int round = 0; round < 16; ++round) {
      if (::lseek(folder, 0, SEEK_SET) != 0) break;
      bool removed = false;
      ssize_t got;
      while ((got = ::getdents64(folder, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
          const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
          at += entry->d_reclen;
          if (IsDots(entry->d_name)) continue;
          if (::unlinkat(folder, entry->d_name, 0) == 0 ||
              ::unlinkat(folder, entry->d_name, AT_REMOVEDIR) == 0) {
            removed = true;
          }
        }
      }
      if (!removed) break;
    }
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) return;
  }
}

}  // namespace

bool WorkFolder::Create(const std::vector<std::string>& parents, std::string* error) {
  Remove();
  // A stop signal waits until the folder is known to its handler, so that none can come
  // between the folder appearing and its removal being arranged.
  StopSignalsBlocked blocked;
  const std::string folder = MakeWorkFolderIn(parents, error);
  if (folder.empty()) return false;
  const size_t slash = folder.rfind('/');
  const std::string parent = slash == 0 ? std::string("/") : folder.substr(0, slash);
  const std::string name = folder.substr(slash + 1);
  parent_.reset(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  self_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!parent_ || !self_ || name.size() >= sizeof name_) {
    if (error) *error = folder + ": " + std::strerror(!parent_ || !self_ ? errno : ENAMETOOLONG);
    self_.reset();
    parent_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return false;
  }
  std::memcpy(name_, name.c_str(), name.size() + 1);
  path_ = folder;
  cleanup_ = AddStopCleanup(&WorkFolder::RemoveOnStop, this);
  return true;
}

void WorkFolder::Remove() {
  if (path_.empty()) return;
  {
    // A stop signal now would find the folder half gone; let it wait.
    StopSignalsBlocked blocked;
    RemoveStopCleanup(cleanup_);
    cleanup_ = -1;
    RemoveFolderAt(parent_.get(), name_, self_.get());
  }
  self_.reset();
  parent_.reset();
  name_[0] = '\0';
  path_.clear();
}

void WorkFolder::RemoveOnStop(const void* data) {
  const auto* self = static_cast<const WorkFolder*>(data);
  RemoveFolderAt(self->parent_.get(), self->name_, self->self_.get());
}

}  // namespace vimora
