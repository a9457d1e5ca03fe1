#pragma once

#include <cstddef>
#include <string>

#include "platform/files.h"
#include "platform/unique_fd.h"

namespace vimora::cli {

// The GIF while it is being written: a file in the folder of the file it is to become,
// written through the descriptor that created it and never opened by name again, which
// takes that file's place only when it is complete. A failed run, or one ended by SIGINT,
// SIGTERM or SIGHUP, leaves nothing at the target and removes the file. One at a time per
// process.
//
// Where the system can, the file has no name until it is complete (O_TMPFILE on Linux; on
// Windows a delete disposition that the system carries out when the process dies), so
// that not even SIGKILL leaves it behind. Elsewhere it has a name that marks it as ours
// and says which run made it; each run removes such files that runs no longer alive left
// beside its own target.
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
  [[nodiscard]] bool Create(const std::string& target, std::string* error);
  // Where the GIF is to be written until Commit, open for writing (and reading).
  int fd() const { return fd_.get(); }
  // How the user's messages name the destination: the quoted target, or "standard
  // output".
  std::string Shown() const;
  // True when path names the existing file that Commit would replace.
  bool Replaces(const std::string& path) const;
  // Moves the file to the target, replacing what was there, or copies it to standard
  // output.
  [[nodiscard]] bool Commit(std::string* error);
  // Removes the file now.
  void Discard();

 private:
  // Opens folder_; the reason names the folder when it cannot be.
  [[nodiscard]] bool OpenFolder(const std::string& folderPath, std::string* error);
  // A file of a name that did not exist, prefix + a random tail + suffix, in folder_.
  [[nodiscard]] bool CreateIn(const std::string& prefix, const std::string& suffix,
                              std::string* error);
  [[nodiscard]] bool CreateUnnamed(std::string* error);
  // The pending GIF for a file target: nameless where the file system allows, else named
  // with this run's mark.
  [[nodiscard]] bool CreateBeside(const std::string& base, std::string* error);
  // The file without a name takes the target's place.
  [[nodiscard]] bool LinkIntoPlace(std::string* error);
  // Removes the named pending files that dead runs of this user left for the same target.
  void SweepDeadRuns(const std::string& base) const;
  [[nodiscard]] bool CopyToStdout(std::string* error);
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
  FileId targetId_;  // when targetExists_
  UniqueFd fd_;
  std::string name_;          // in folder_; empty for a file without a name
  UniqueFd folder_;           // POSIX: the folder the file is made in
  std::string folderPath_;    // as messages name it
  std::string markedPrefix_;  // the start of a pending file's name for this target and run
  bool unnamed_ = false;      // fd_ is a file without a name in folder_, to be linked there
  // name_ where the stop signal's handler can read it without allocating.
  static constexpr size_t kLongestName = 255;  // bytes in one name, on every file system here
  char stopName_[kLongestName + 1] = {};
  int cleanup_ = -1;
};

}  // namespace vimora::cli
