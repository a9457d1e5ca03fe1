#include "cli/pending_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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
bool FollowLinks(const std::string& target, std::string* end, std::string* error) {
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
  if (folder_ >= 0) ::close(folder_);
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
    targetDev_ = info.st_dev;
    targetIno_ = info.st_ino;
  }
  std::string base = finalName_;
  if (base.size() > 200) base.resize(200);  // room for the prefix and suffix in a name
  if (!CreateIn(FolderOf(file, slash), "." + base + ".", "", error)) {
    *error = cannot + *error;
    return false;
  }

  // The GIF takes the place of the old file and keeps its rights, read-only ones too: the
  // rename replaces the folder's entry, whatever the old file's mode, and the descriptor
  // writes whatever the new one's. A new file gets the rights any new file would get,
  // not the private ones it was made with.
  if (targetExists_) {
    if (info.st_uid != ::geteuid() || info.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(fd_, info.st_uid, info.st_gid);
    }
    ::fchmod(fd_, info.st_mode & 0777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
  }
  return true;
}

bool PendingOutput::CreateIn(const std::string& folderPath, const std::string& prefix,
                             const std::string& suffix, std::string* error) {
  if (folder_ >= 0) ::close(folder_);
  folder_ = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // A stop signal must not slip in between the file appearing and its name being known to
  // the handlers, or the file would be left behind: the handlers go in first, and the
  // signals wait until the name is recorded.
  InstallStopHandlers();
  StopSignalsBlocked blocked;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + RandomTail() + suffix;
    const int fd =
        ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *error = std::strerror(errno);
      return false;
    }
    fd_ = fd;
    name_ = name;
    KeepForStop();
    return true;
  }
  *error = "no free name for a working file";
  return false;
}

bool PendingOutput::CreateUnnamed(std::string* error) {
  const std::string folder = TemporaryFolder();
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ >= 0) return true;
  // A file system without O_TMPFILE: a named file that loses its name at once, before
  // any stop signal can come, so that there is never anything to clean up.
  if (!CreateIn(folder, "vimora-gif-", ".gif", error)) return false;
  StopSignalsBlocked blocked;
  ::unlinkat(folder_, name_.c_str(), 0);
  ForgetForStop();
  name_.clear();
  return true;
}

bool PendingOutput::Replaces(const std::string& path) const {
  struct stat info {};
  return targetExists_ && ::stat(path.c_str(), &info) == 0 && info.st_dev == targetDev_ &&
         info.st_ino == targetIno_;
}

bool PendingOutput::Commit(std::string* error) {
  if (fd_ < 0) {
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
  const int fd = fd_;
  fd_ = -1;
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    *error = "cannot write " + Shown() + ": " + std::strerror(errno);
    ::close(fd);
    Discard();
    return false;
  }
  if (::close(fd) != 0) {
    *error = "cannot write " + Shown() + ": " + std::strerror(errno);
    Discard();
    return false;
  }
  if (::renameat(folder_, name_.c_str(), folder_, finalName_.c_str()) != 0) {
    *error = "cannot write " + Shown() + ": " + std::strerror(errno);
    Discard();
    return false;
  }
  ForgetForStop();
  name_.clear();
  return true;
}

bool PendingOutput::CopyToStdout(std::string* error) {
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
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
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (name_.empty()) return;
  StopSignalsBlocked blocked;
  ::unlinkat(folder_, name_.c_str(), 0);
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
  ::unlinkat(self->folder_, self->stopName_, 0);
}

}  // namespace vimora::cli
