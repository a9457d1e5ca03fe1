#include "cli/pending_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/follow_links.h"
#include "platform/stop_signals.h"

namespace vimora::cli {
namespace {

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

std::string KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

std::string FolderOf(const std::string& path, size_t slash) {
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Where the GIF lands once the links of target are followed, or why it may not.
[[nodiscard]] bool FollowLinks(const std::string& target, std::string* end, std::string* error) {
  const FollowedLinks followed = FollowLinksForWriting(target);
  if (followed.ok) {
    *end = followed.path;
    return true;
  }
  if (followed.error != 0) {
    *error = std::strerror(followed.error);
  } else {
    *error = (followed.first ? std::string("it is") : Quoted(followed.link) + " is") +
             " a symbolic link that another user (uid " + std::to_string(followed.owner) +
             ") made in " + Quoted(followed.folder) +
             ", a sticky folder that everyone may write to; such a link is not followed, "
             "so that nobody can have the GIF replace a file of yours (remove the link or "
             "write to another name)";
  }
  return false;
}

// Where the GIF for standard output is made: TMPDIR when it is a folder we can write
// in, else /tmp.
std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  struct stat info {};
  if (tmp && *tmp == '/' && ::stat(tmp, &info) == 0 && S_ISDIR(info.st_mode) &&
      ::access(tmp, W_OK | X_OK) == 0) {
    return tmp;
  }
  return "/tmp";
}

// The folder is the cause; the file it was for is named after it, so that the user can
// tell which of several runs this was.
std::string CannotWriteIn(const std::string& folder, const std::string& forFile, int err) {
  return "cannot write in the folder " + Quoted(folder) + ": " + std::strerror(err) +
         (forFile.empty() ? "" : " (for " + Quoted(forFile) + ")");
}

// A file system that has no files without names answers O_TMPFILE with one of these.
bool NoTmpfile(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What tells one run from every other: the pid namespace, the pid, the process's start in
// clock ticks since boot, the boot and the machine (a folder may be shared between
// machines, over NFS). A part that cannot be read is 0, which the sweep never takes for
// proof.
struct RunMark {
  std::string ns = "0", pid = "0", start = "0", boot = std::string(32, '0'),
              machine = std::string(32, '0');

  std::string Text() const { return ns + "-" + pid + "-" + start + "-" + boot + "-" + machine; }
};

std::string NamespaceOf(const std::string& proc) {
  char link[64] = {};
  const ssize_t n = ::readlink((proc + "/ns/pid").c_str(), link, sizeof link - 1);
  // "pid:[4026531836]"
  const std::string text(link, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t open = text.find('['), close = text.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return "0";
  const std::string number = text.substr(open + 1, close - open - 1);
  return AllDigits(number) ? number : "0";
}

// Field 22 of /proc/PID/stat, counted after the command's closing parenthesis (the
// command may hold spaces and parentheses itself).
std::string StartOf(const std::string& proc) {
  std::ifstream in(proc + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  size_t at = close + 2;
  for (int field = 3; field < 22; ++field) {
    at = line.find(' ', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  const std::string start = line.substr(at, line.find(' ', at) - at);
  return AllDigits(start) ? start : std::string();
}

bool IsHex32(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The first line of a file as 32 hex digits, dashes dropped; zeros when it is not one.
std::string HexIdIn(const char* path) {
  std::ifstream in(path);
  std::string line, hex;
  std::getline(in, line);
  for (char c : line) {
    if (c != '-') hex += c;
  }
  return IsHex32(hex) ? hex : std::string(32, '0');
}

std::string MachineId() {
  const std::string id = HexIdIn("/etc/machine-id");
  return id != std::string(32, '0') ? id : HexIdIn("/var/lib/dbus/machine-id");
}

RunMark ThisRun() {
  RunMark mark;
  mark.ns = NamespaceOf("/proc/self");
  mark.pid = std::to_string(::getpid());
  const std::string start = StartOf("/proc/self");
  if (!start.empty()) mark.start = start;
  mark.boot = HexIdIn("/proc/sys/kernel/random/boot_id");
  mark.machine = MachineId();
  return mark;
}

// Reads "NS-PID-START-BOOT-MACHINE-TAIL" back; false for anything else.
bool ParseMark(const std::string& text, RunMark* mark) {
  std::string parts[6];
  size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    const size_t dash = text.find('-', at);
    if (dash == std::string::npos) return false;
    parts[i] = text.substr(at, dash - at);
    at = dash + 1;
  }
  parts[5] = text.substr(at);
  if (!AllDigits(parts[0]) || !AllDigits(parts[1]) || !AllDigits(parts[2])) return false;
  if (!IsHex32(parts[3]) || !IsHex32(parts[4])) return false;
  if (parts[5].size() != 6 || !std::all_of(parts[5].begin(), parts[5].end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      })) {
    return false;
  }
  mark->ns = parts[0];
  mark->pid = parts[1];
  mark->start = parts[2];
  mark->boot = parts[3];
  mark->machine = parts[4];
  return true;
}

// True only when the run that made a mark has certainly ended: this machine has booted
// since, or, in this boot and this pid namespace, its pid is free or held by a process
// that started at another time. What cannot be told (another machine, a mark with parts
// unknown, another namespace) is taken to be alive.
bool ProvablyDead(const RunMark& mark, const RunMark& self) {
  const std::string unknown(32, '0');
  if (mark.machine == unknown || mark.machine != self.machine) return false;
  if (mark.boot == unknown || self.boot == unknown) return false;
  if (mark.boot != self.boot) return true;
  if (mark.ns == "0" || mark.ns != self.ns || mark.start == "0" || mark.pid == "0") return false;
  if (mark.pid == self.pid) return mark.start != self.start;
  const std::string proc = "/proc/" + mark.pid;
  struct stat info {};
  if (::stat(proc.c_str(), &info) != 0) return errno == ENOENT;
  const std::string start = StartOf(proc);
  return !start.empty() && start != mark.start;
}

std::string RandomTail() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  std::string tail;
  for (unsigned char b : bytes) tail += kChars[b % (sizeof kChars - 1)];
  return tail;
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
    if (::isatty(STDOUT_FILENO)) {
      *error =
          "will not write a GIF to the terminal: redirect standard output to a file or "
          "pipe, or name a file with -o";
      return false;
    }
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0) {
      *error = "cannot write the GIF to standard output: " + std::string(std::strerror(errno));
      return false;
    }
    // A reader that goes away is reported as a failed write, not a silent death that
    // would leave the working file behind.
    ::signal(SIGPIPE, SIG_IGN);
    if (!CreateUnnamed(error)) {
      *error = "cannot make the GIF for standard output: " + *error;
      return false;
    }
    return true;
  }

  const std::string cannot = "cannot write " + Quoted(target) + ": ";
  std::string file;
  if (!FollowLinks(target, &file, error)) {
    *error = cannot + *error;
    return false;
  }
  const size_t slash = file.rfind('/');
  finalName_ = slash == std::string::npos ? file : file.substr(slash + 1);
  struct stat info {};
  if (finalName_.empty() || finalName_ == "." || finalName_ == ".." ||
      (::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
    *error = cannot + "it is a folder";
    return false;
  }
  if (::lstat(file.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      *error = cannot + "it is " + KindOf(info.st_mode) + ", not a file";
      return false;
    }
    targetExists_ = true;
    targetId_ = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  }
  std::string base = finalName_;
  if (base.size() > 120) base.resize(120);  // room for the run's mark in a name
  if (!OpenFolder(FolderOf(file, slash), error) || !CreateBeside(base, error)) return false;

  // The GIF takes the place of the old file and keeps its rights, read-only ones too: the
  // rename replaces the folder's entry, whatever the old file's mode, and the descriptor
  // writes whatever the new one's. A new file gets the rights any new file would get,
  // not the private ones it was made with.
  if (targetExists_) {
    if (info.st_uid != ::geteuid() || info.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(fd_.get(), info.st_uid, info.st_gid);
    }
    ::fchmod(fd_.get(), info.st_mode & 0777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_.get(), 0666 & ~mask);
  }
  return true;
}

bool PendingOutput::OpenFolder(const std::string& folderPath, std::string* error) {
  folderPath_ = folderPath;
  folder_.reset(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_) {
    *error = CannotWriteIn(folderPath, toStdout_ ? std::string() : target_, errno);
    return false;
  }
  return true;
}

bool PendingOutput::CreateIn(const std::string& prefix, const std::string& suffix,
                             std::string* error) {
  // A stop signal must not slip in between the file appearing and its name being known to
  // the handlers, or the file would be left behind: the handlers go in first, and the
  // signals wait until the name is recorded. The program's start has put them in place
  // or said why it could not; the GIF is made either way.
  static_cast<void>(InstallStopHandlers());
  StopSignalsBlocked blocked;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + RandomTail() + suffix;
    UniqueFd fd(::openat(folder_.get(), name.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      *error = CannotWriteIn(folderPath_, toStdout_ ? std::string() : target_, errno);
      return false;
    }
    fd_ = std::move(fd);
    name_ = name;
    KeepForStop();
    return true;
  }
  *error =
      "cannot write in the folder " + Quoted(folderPath_) + ": no free name for a working file";
  return false;
}

bool PendingOutput::CreateBeside(const std::string& base, std::string* error) {
  markedPrefix_ = "." + base + ".vimora-" + ThisRun().Text() + "-";
  SweepDeadRuns(base);
  fd_.reset(::openat(folder_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd_) {
    unnamed_ = true;
    return true;
  }
  if (!NoTmpfile(errno)) {
    *error = CannotWriteIn(folderPath_, toStdout_ ? std::string() : target_, errno);
    return false;
  }
  return CreateIn(markedPrefix_, "", error);
}

void PendingOutput::SweepDeadRuns(const std::string& base) const {
  UniqueFd listing(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;  // a folder we may write in but not read: nothing to be seen
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) return;
  static_cast<void>(listing.release());  // closedir closes it from now on
  const std::string prefix = "." + base + ".vimora-";
  const RunMark self = ThisRun();
  std::vector<std::string> dead;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    RunMark mark;
    if (name.compare(0, prefix.size(), prefix) != 0 ||
        !ParseMark(name.substr(prefix.size()), &mark) || !ProvablyDead(mark, self)) {
      continue;
    }
    struct stat info {};
    if (::fstatat(folder_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) continue;
    dead.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : dead) ::unlinkat(folder_.get(), name.c_str(), 0);
}

bool PendingOutput::CreateUnnamed(std::string* error) {
  const std::string folder = TemporaryFolder();
  fd_.reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
  if (fd_) return true;
  // A file system without O_TMPFILE: a named file that loses its name at once, before
  // any stop signal can come, so that there is never anything to clean up.
  if (!OpenFolder(folder, error) || !CreateIn("vimora-gif-", ".gif", error)) return false;
  StopSignalsBlocked blocked;
  ::unlinkat(folder_.get(), name_.c_str(), 0);
  ForgetForStop();
  name_.clear();
  return true;
}

bool PendingOutput::Replaces(const std::string& path) const {
  FileStatus now;
  int err = 0;
  return targetExists_ && StatusAt(path, &now, &err) && now.id == targetId_;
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
  // On disk before it takes the old file's place, so that a crash leaves the old file or
  // the new one, never an empty one. A close that fails may have lost data (NFS, quota).
  if (unnamed_) {
    if (::fsync(fd_.get()) != 0 && errno != EINVAL && errno != EROFS) {
      *error = "cannot write " + Shown() + ": " + std::strerror(errno);
      Discard();
      return false;
    }
    const bool placed = LinkIntoPlace(error);
    Discard();
    return placed;
  }
  UniqueFd fd = std::move(fd_);
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) {
    *error = "cannot write " + Shown() + ": " + std::strerror(errno);
    fd.reset();
    Discard();
    return false;
  }
  int closeError = 0;
  if (!fd.Close(&closeError)) {
    *error = "cannot write " + Shown() + ": " + std::strerror(closeError);
    Discard();
    return false;
  }
  if (::renameat(folder_.get(), name_.c_str(), folder_.get(), finalName_.c_str()) != 0) {
    *error = "cannot write " + Shown() + ": " + std::strerror(errno);
    Discard();
    return false;
  }
  ForgetForStop();
  name_.clear();
  return true;
}

bool PendingOutput::LinkIntoPlace(std::string* error) {
  // /proc names the descriptor's file for linkat; AT_EMPTY_PATH does without /proc but
  // only with a privilege most users lack.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  const auto link = [&](const std::string& name) {
    if (::linkat(AT_FDCWD, self.c_str(), folder_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return 0;
    const int viaProc = errno;
    if (viaProc == EEXIST) return viaProc;
    if (::linkat(fd_.get(), "", folder_.get(), name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno == EEXIST ? EEXIST : viaProc;
  };
  // Held back until the GIF has its place, so that no stop signal comes while it has a
  // second name; a SIGKILL there leaves a marked name that the next run removes.
  StopSignalsBlocked blocked;
  if (!targetExists_) {
    const int err = link(finalName_);
    if (err == 0) return true;
    if (err != EEXIST) {
      *error = "cannot write " + Shown() + ": " + std::strerror(err);
      return false;
    }
  }
  // A name of its own first: linkat never replaces, rename does.
  std::string name;
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    name = markedPrefix_ + RandomTail();
    err = link(name);
  }
  if (err != 0) {
    *error = "cannot write " + Shown() + ": " + std::strerror(err);
    return false;
  }
  if (::renameat(folder_.get(), name.c_str(), folder_.get(), finalName_.c_str()) != 0) {
    *error = "cannot write " + Shown() + ": " + std::strerror(errno);
    ::unlinkat(folder_.get(), name.c_str(), 0);
    return false;
  }
  return true;
}

bool PendingOutput::CopyToStdout(std::string* error) {
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd_.get(), buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read the GIF back: " + std::string(std::strerror(errno));
      return false;
    }
    if (got == 0) return true;
    at += got;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(STDOUT_FILENO, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *error = "cannot write the GIF to standard output: " +
                 std::string(std::strerror(put < 0 ? errno : EIO));
        return false;
      }
      done += put;
    }
  }
}

void PendingOutput::Discard() {
  fd_.reset();
  unnamed_ = false;
  if (name_.empty()) return;
  StopSignalsBlocked blocked;
  ::unlinkat(folder_.get(), name_.c_str(), 0);
  ForgetForStop();
  name_.clear();
}

void PendingOutput::KeepForStop() {
  StopSignalsBlocked blocked;
  ForgetForStop();
  const size_t length = std::min(name_.size(), sizeof stopName_ - 1);
  std::memcpy(stopName_, name_.data(), length);
  stopName_[length] = '\0';
  cleanup_ = AddStopCleanup(&PendingOutput::RemoveOnStop, this);
}

void PendingOutput::ForgetForStop() {
  StopSignalsBlocked blocked;
  RemoveStopCleanup(cleanup_);
  cleanup_ = -1;
}

void PendingOutput::RemoveOnStop(const void* data) {
  const auto* self = static_cast<const PendingOutput*>(data);
  ::unlinkat(self->folder_.get(), self->stopName_, 0);
}

}  // namespace vimora::cli
