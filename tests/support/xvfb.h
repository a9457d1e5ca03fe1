#pragma once

#include <sys/types.h>
#include <string>

namespace vimora::test {

// A private X server for one test process: Xvfb on a free display number, started
// with -noreset so that the last client closing does not reset it. The destructor
// stops it.
class Xvfb {
 public:
  // screen like "1280x800x24". Extra arguments are passed to Xvfb as they stand
  // (for example "-extension" "MIT-SHM" to run without SHM).
  explicit Xvfb(const std::string& screen = "1280x800x24", const std::string& extra = "");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  // ":N"
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// Starts an Xvfb and points DISPLAY at it for the rest of the process (unless
// VIMORA_TEST_DISPLAY names a display to use instead). Returns false with a message
// on stderr when no X server could be started.
bool StartTestDisplay(const std::string& screen = "1280x800x24");

}  // namespace vimora::test
