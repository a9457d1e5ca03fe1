#include "cli/pending_output.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vimora::cli {
namespace {

// The file to remove when a signal ends the process; written while the stop signals are
// blocked, so no handler sees it half-way.
char gPendingPath[PATH_MAX + 1];
volatile sig_atomic_t gHavePending = 0;

void RemovePendingAndDie(int signal) {
  if (gHavePending) ::unlink(gPendingPath);
  // Die of the same signal, so that the caller sees how the run ended.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = RemovePendingAndDie;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

}  // namespace

PendingOutput::~PendingOutput() {
  Discard();
}

bool PendingOutput::Create(const std::string& target, std::string* error) {
  Discard();
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = "cannot write " + Quoted(target) + ": it is a folder";
    return false;
  }
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > 200) base.resize(200);  // room for the prefix and suffix in a name
  std::string pattern =
      (slash == std::string::npos ? std::string() : folder) + "." + base + ".XXXXXX";
  if (pattern.size() > PATH_MAX) {
    *error = "cannot write " + Quoted(target) + ": the name is too long";
    return false;
  }
  // A stop signal must not slip in between the file appearing and its name being known to
  // the handlers, or the file would be left behind: the handlers go in first, and the
  // signals wait until the name is recorded.
  InstallHandlers();
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    const int saved = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    *error = "cannot write " + Quoted(target) + ": " + std::strerror(saved);
    return false;
  }
  // mkostemp makes the file private; the GIF gets the rights any new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);

  target_ = target;
  path_ = pattern;
  std::memcpy(gPendingPath, path_.c_str(), path_.size() + 1);
  std::atomic_signal_fence(std::memory_order_release);
  gHavePending = 1;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

bool PendingOutput::Commit(std::string* error) {
  if (path_.empty()) {
    *error = "cannot write " + Quoted(target_) + ": nothing was written";
    return false;
  }
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    *error = "cannot write " + Quoted(target_) + ": " + std::strerror(errno);
    Discard();
    return false;
  }
  gHavePending = 0;
  path_.clear();
  return true;
}

void PendingOutput::Discard() {
  if (path_.empty()) return;
  gHavePending = 0;
  ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace vimora::cli
