#pragma once

#include <string>

namespace vimora::cli {

// The GIF while it is being written: a file beside the target, in the same folder and
// created exclusively under a unique name, that takes the target's name only when it is
// complete. A failed run, or one ended by SIGINT, SIGTERM or SIGHUP, leaves nothing at
// the target and removes the file. One at a time per process.
class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();  // removes the file unless it was committed
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Creates the file beside target. False with a reason when target cannot be written.
  bool Create(const std::string& target, std::string* error);
  // Where the GIF is to be written until Commit.
  const std::string& path() const { return path_; }
  // Moves the file to the target, replacing what was there.
  bool Commit(std::string* error);
  // Removes the file now.
  void Discard();

 private:
  std::string target_;
  std::string path_;
};

}  // namespace vimora::cli
