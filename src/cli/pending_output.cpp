#include "cli/pending_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/stop_signals.h"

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

// The file a path ends at once symbolic links in its last part are followed; a link
// to a file that does not exist yet ends at that file. Links in the folders on the way
// are the system's to follow.
bool FollowLinks(std::string path, std::string* end, std::string* error) {
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (hops == 40) {
      *error = std::strerror(ELOOP);
      return false;
    }
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (length < 0 || static_cast<size_t>(length) >= sizeof buffer) {
      *error = std::strerror(length < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    const std::string link(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
  }
  *end = path;
  return true;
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
    return CreateIn(TemporaryFolder(), "vimora-gif-", ".gif", error);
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
  if (::stat(file.c_str(), &info) == 0) {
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
  const std::string folderPath =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  if (!CreateIn(folderPath, "." + base + ".", "", error)) {
    *error = cannot + *error;
    return false;
  }
  path_ = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + name_;

  // The GIF takes the place of the old file and keeps its rights; a new one gets the
  // rights any new file would get, not the private ones it was made with.
  if (targetExists_) {
    if (info.st_uid != ::geteuid() || info.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored =
          ::fchownat(folder_, name_.c_str(), info.st_uid, info.st_gid, AT_SYMLINK_NOFOLLOW);
    }
    ::fchmodat(folder_, name_.c_str(), info.st_mode & 0777, 0);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmodat(folder_, name_.c_str(), 0666 & ~mask, 0);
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
        ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *error = std::strerror(errno);
      return false;
    }
    ::close(fd);
    name_ = name;
    path_ = folderPath + "/" + name;
    SetPendingFile(folder_, name_);
    return true;
  }
  *error = "no free name for a working file";
  return false;
}

bool PendingOutput::Replaces(const std::string& path) const {
  struct stat info {};
  return targetExists_ && ::stat(path.c_str(), &info) == 0 && info.st_dev == targetDev_ &&
         info.st_ino == targetIno_;
}

bool PendingOutput::Commit(std::string* error) {
  if (name_.empty()) {
    *error = "cannot write " + Shown() + ": nothing was written";
    return false;
  }
  if (toStdout_) {
    const bool copied = CopyToStdout(error);
    Discard();
    return copied;
  }
  if (::renameat(folder_, name_.c_str(), folder_, finalName_.c_str()) != 0) {
    *error = "cannot write " + Shown() + ": " + std::strerror(errno);
    Discard();
    return false;
  }
  ClearPendingFile();
  name_.clear();
  path_.clear();
  return true;
}

bool PendingOutput::CopyToStdout(std::string* error) {
  const int in = ::openat(folder_, name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    *error = "cannot read the GIF back from " + Quoted(path_) + ": " + std::strerror(errno);
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read the GIF back from " + Quoted(path_) + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put = ::write(STDOUT_FILENO, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *error = "cannot write the GIF to standard output: " +
                 std::string(std::strerror(put < 0 ? errno : EIO));
        ok = false;
      } else {
        done += put;
      }
    }
    if (!ok) break;
  }
  ::close(in);
  return ok;
}

void PendingOutput::Discard() {
  if (name_.empty()) return;
  ClearPendingFile();
  ::unlinkat(folder_, name_.c_str(), 0);
  name_.clear();
  path_.clear();
}

}  // namespace vimora::cli
