#include "platform/toggle_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "platform/unique_fd.h"

namespace vimora {

namespace {

constexpr char kSocketName[] = "vimora-toggle";
constexpr char kCommand[] = "toggle\n";
constexpr char kAnswer[] = "ok\n";
// How long either end waits for the other: a peer that says nothing is dropped.
constexpr int kAnswerMs = 5000;
// Connections waiting for their command at once; more are closed at once, so that a
// flood cannot use up the program's descriptors.
constexpr size_t kMaxPending = 8;

std::string Errno(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

// A folder the socket may live in: this user's, and nobody else may add, remove or
// rename entries in it. ownerOnly: not even readable by others.
[[nodiscard]] bool SafeFolder(const std::string& path, bool ownerOnly, std::string* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    *error = Errno(path, errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = path + " is not a folder";
    return false;
  }
  if (st.st_uid != geteuid()) {
    *error = path + " belongs to another user";
    return false;
  }
  if ((st.st_mode & (ownerOnly ? 077 : 022)) != 0) {
    *error = path + (ownerOnly ? " is open to other users" : " may be written by other users");
    return false;
  }
  return true;
}

[[nodiscard]] bool Address(const std::string& path, sockaddr_un* addr, std::string* error) {
  *addr = {};
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr->sun_path)) {
    *error = path + ": the path is too long for a socket";
    return false;
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The user id at the other end of a connected socket, as the kernel recorded it when
// the connection was made.
bool PeerUid(int fd, uid_t* uid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
    return false;
  *uid = cred.uid;
  return true;
}

// Waits for fd to become readable; false when the time is up or poll failed.
bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace

std::string ToggleSocketPath(bool create, std::string* error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    const std::string folder = runtime;
    if (folder.front() != '/') {
      *error = "XDG_RUNTIME_DIR is not an absolute path";
      return {};
    }
    if (!SafeFolder(folder, false, error)) return {};
    return folder + "/" + kSocketName;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = tmp && *tmp == '/' ? tmp : "/tmp";
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::string folder = parent + "/vimora-run-" + std::to_string(geteuid());
  struct stat st {};
  // Nothing can listen in a folder that is not there; whoever made one since is found
  // out by the connection's own check of the user.
  if (!create && lstat(folder.c_str(), &st) != 0 && errno == ENOENT)
    return folder + "/" + kSocketName;
  if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Errno(folder, errno);
    return {};
  }
  // Made by us or found: used only when it is provably ours alone, so that nobody can
  // plant a socket of their own in it.
  if (!SafeFolder(folder, true, error)) return {};
  return folder + "/" + kSocketName;
}

ToggleResult SendToggle(std::string* message) {
  std::string error;
  const std::string path = ToggleSocketPath(false, &error);
  if (path.empty()) {
    *message = error;
    return ToggleResult::kFailed;
  }
  sockaddr_un addr;
  if (!Address(path, &addr, message)) return ToggleResult::kFailed;
  const UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    *message = Errno("socket", errno);
    return ToggleResult::kFailed;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ECONNREFUSED) {
      *message = "no Vimora of yours is running";
      return ToggleResult::kNoneRunning;
    }
    *message = Errno(path, err);
    return err == EACCES || err == EPERM ? ToggleResult::kRefused : ToggleResult::kFailed;
  }
  uid_t peer = 0;
  if (!PeerUid(fd.get(), &peer) || peer != geteuid()) {
    *message = path + " is held by another user's program: not used";
    return ToggleResult::kRefused;
  }
  const size_t length = std::strlen(kCommand);
  if (send(fd.get(), kCommand, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
    *message = Errno("sending the command", errno);
    return ToggleResult::kFailed;
  }
  char answer[8] = {};
  size_t got = 0;
  while (got < std::strlen(kAnswer)) {
    if (!WaitReadable(fd.get(), kAnswerMs)) {
      *message = "the running Vimora did not answer";
      return ToggleResult::kFailed;
    }
    const ssize_t n = recv(fd.get(), answer + got, std::strlen(kAnswer) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != std::strlen(kAnswer) || std::memcmp(answer, kAnswer, got) != 0) {
    *message = "the running Vimora refused the command";
    return ToggleResult::kRefused;
  }
  return ToggleResult::kDone;
}

int RunToggleCommand() {
  std::string message;
  if (SendToggle(&message) == ToggleResult::kDone) return 0;
  std::fprintf(stderr, "vimora --toggle: %s\n", message.c_str());
  return 1;
}

class ToggleServer::Impl {
 public:
  explicit Impl(ToggleServer* owner) : owner_(owner) {}
  ~Impl() {
    // Each notifier goes before its socket closes.
    for (auto& [fd, pending] : pending_) pending.notifier.reset();
    pending_.clear();
    listener_.reset();
    if (listen_.get() >= 0) {
      // Only our own socket goes: a later program of this user may have taken the name.
      struct stat now {};
      if (lstat(path_.c_str(), &now) == 0 && now.st_ino == inode_ && now.st_dev == device_)
        ::unlink(path_.c_str());
      // A folder of our own making goes too, unless something else is in it by now.
      if (ownFolder_) ::rmdir(path_.substr(0, path_.rfind('/')).c_str());
    }
  }

  [[nodiscard]] bool Listen(std::string* error) {
    const std::string path = ToggleSocketPath(true, error);
    if (path.empty()) return false;
    sockaddr_un addr;
    if (!Address(path, &addr, error)) return false;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
      *error = Errno("socket", errno);
      return false;
    }
    const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
    if (bind(fd.get(), sa, sizeof(addr)) != 0) {
      if (errno != EADDRINUSE) {
        *error = Errno(path, errno);
        return false;
      }
      // A socket that answers is another program of this user's; one that does not was
      // left by a program that ended, and only a socket of ours is taken away.
      const UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (probe.get() >= 0 && ::connect(probe.get(), sa, sizeof(addr)) == 0) {
        *error = "another Vimora of yours already answers vimora --toggle";
        return false;
      }
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
        *error = path + " is in the way";
        return false;
      }
      ::unlink(path.c_str());
      if (bind(fd.get(), sa, sizeof(addr)) != 0) {
        *error = Errno(path, errno);
        return false;
      }
    }
    // The folder already keeps others out; the socket itself does too.
    ::chmod(path.c_str(), 0600);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || listen(fd.get(), 8) != 0) {
      *error = Errno(path, errno);
      ::unlink(path.c_str());
      return false;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ownFolder_ = !(runtime && *runtime);
    inode_ = st.st_ino;
    device_ = st.st_dev;
    path_ = path;
    listen_ = std::move(fd);
    listener_ = std::make_unique<QSocketNotifier>(listen_.get(), QSocketNotifier::Read);
    QObject::connect(listener_.get(), &QSocketNotifier::activated, owner_, [this] { Accept(); });
    return true;
  }

  const std::string& Path() const { return path_; }

 private:
  struct Pending {
    UniqueFd socket;  // first, so that it closes last
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> timeout;
    std::string received;
  };

  void Accept() {
    for (;;) {
      UniqueFd socket(accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!socket) return;  // EAGAIN: all taken; anything else comes back with the next
      const int fd = socket.get();
      uid_t peer = 0;
      if (!PeerUid(fd, &peer) || peer != geteuid()) {
        std::fprintf(stderr, "vimora: a toggle command of user %ld was refused\n",
                     static_cast<long>(peer));
        continue;
      }
      if (pending_.size() >= kMaxPending) continue;
      Pending& p = pending_[fd];
      p.socket = std::move(socket);
      p.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
      QObject::connect(p.notifier.get(), &QSocketNotifier::activated, owner_,
                       [this, fd] { Read(fd); });
      p.timeout = std::make_unique<QTimer>();
      p.timeout->setSingleShot(true);
      QObject::connect(p.timeout.get(), &QTimer::timeout, owner_, [this, fd] { Drop(fd); });
      p.timeout->start(kAnswerMs);
    }
  }

  void Read(int fd) {
    auto it = pending_.find(fd);
    if (it == pending_.end()) return;
    char buffer[16];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return Drop(fd);
    std::string& got = it->second.received;
    got.append(buffer, static_cast<size_t>(n));
    const std::string command = kCommand;
    if (got.size() < command.size() && command.compare(0, got.size(), got) == 0) return;
    const bool ok = got == command;
    if (ok) send(fd, kAnswer, std::strlen(kAnswer), MSG_NOSIGNAL | MSG_DONTWAIT);
    Drop(fd);
    // Queued: a Start that opens a message box must not run inside this socket's
    // notification.
    if (ok) QMetaObject::invokeMethod(owner_, &ToggleServer::Toggled, Qt::QueuedConnection);
  }

  void Drop(int fd) {
    auto it = pending_.find(fd);
    if (it == pending_.end()) return;
    // The notifier and the timer may be the very senders of this call: deleted later.
    it->second.notifier->setEnabled(false);
    it->second.notifier.release()->deleteLater();
    it->second.timeout->stop();
    it->second.timeout.release()->deleteLater();
    pending_.erase(it);  // closes the socket
  }

  ToggleServer* owner_;
  UniqueFd listen_;
  std::unique_ptr<QSocketNotifier> listener_;
  std::map<int, Pending> pending_;
  std::string path_;
  ino_t inode_ = 0;
  dev_t device_ = 0;
  bool ownFolder_ = false;
};

ToggleServer::ToggleServer(QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(this)) {}

ToggleServer::~ToggleServer() = default;

bool ToggleServer::Listen(std::string* error) {
  if (!impl_->Path().empty()) return true;
  return impl_->Listen(error);
}

const std::string& ToggleServer::Path() const {
  return impl_->Path();
}

void ToggleServer::Close() {
  impl_ = std::make_unique<Impl>(this);
}

}  // namespace vimora
