#pragma once

#include <limits.h>
#include <sys/types.h>

#include <string>

namespace vimora::cli {

// The GIF while it is being written: a file created exclusively under a unique name in
// the folder of the file it is to become, written through the descriptor that created it
// and never opened by name again, which takes that file's place only when it is
// complete. A failed run, or one ended by SIGINT, SIGTERM or SIGHUP, leaves nothing at
// the target and removes the file. One at a time per process.
//
// The target "-" is standard output: the GIF is made in a private file without a name in
// the temporary folder and copied out when complete, so that a reader never sees part of
// a GIF. A target that is a symbolic link gets the GIF in the file the link points to, in
// that file's folder, and the link stays; but a link that another user put in a sticky
// folder that everyone may write to (/tmp) is refused, as the kernel's
// protected_symlinks rule would refuse it. A target that exists keeps its permission bits
// (and, where the system lets us, its owner), read-only ones included: it is replaced, not
// written into. One that is a folder, device, FIFO or socket is refused.
class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();  // removes the file unless it was committed
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Creates the file. False with a reason when target cannot be written.
  bool Create(const std::string& target, std::string* error);
  // Where the GIF is to be written until Commit, open for writing (and reading).
  int fd() const { return fd_; }
  // How the user's messages name the destination: the quoted target, or "standard
  // output".
  std::string Shown() const;
  // True when path names the existing file that Commit would replace.
  bool Replaces(const std::string& path) const;
  // Moves the file to the target, replacing what was there, or copies it to standard
  // output.
  bool Commit(std::string* error);
  // Removes the file now.
  void Discard();

 private:
  bool CreateIn(const std::string& folderPath, const std::string& prefix, const std::string& suffix,
                std::string* error);
  bool CreateUnnamed(std::string* error);
  bool CopyToStdout(std::string* error);
  // Records name_ for the hard stop's clean-up, or withdraws it; with the stop signals
  // held back, so the handler never sees a name half written.
  void KeepForStop();
  void ForgetForStop();
  // The hard stop's clean-up: data is the PendingOutput.
  static void RemoveOnStop(const void* data);

  std::string target_;     // as the user gave it
  std::string finalName_;  // the name Commit gives the file in its folder
  bool toStdout_ = false;
  bool targetExists_ = false;
  dev_t targetDev_ = 0;
  ino_t targetIno_ = 0;
  int fd_ = -1;
  std::string name_;  // in folder_; empty for a file without a name
  int folder_ = -1;
  // name_ where the stop signal's handler can read it without allocating.
  char stopName_[NAME_MAX + 1] = {};
  int cleanup_ = -1;
};

}  // namespace vimora::cli
