#pragma once

namespace vimora {

// A file descriptor that closes itself: a POSIX descriptor, or on Windows a C runtime
// descriptor over its handle. Movable, not copyable; -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up to the caller, who closes it from now on.
  [[nodiscard]] int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is held and holds fd instead. What the close said is not kept: a file
  // that was written to is closed with Close, whose answer counts.
  void reset(int fd = -1) noexcept;
  // Closes now. False, with the system's errno in *err, when the close failed: for a file
  // written to, the system may have lost data it still held (NFS, quotas). Holding
  // nothing is true. The descriptor is gone either way (a close is never retried: the
  // number may already be someone else's).
  [[nodiscard]] bool Close(int* err = nullptr) noexcept;

 private:
  int fd_ = -1;
};

}  // namespace vimora
