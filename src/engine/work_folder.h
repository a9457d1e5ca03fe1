#pragma once

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace vimora {

// The program's private working folders are made by mkdtemp in the temporary folder with
// this prefix followed by six characters.
inline constexpr char kWorkFolderPrefix[] = "vimora-";
// The owner mark inside a working folder: an empty folder named
// ".owner.<pid>.<start time>.<boot id>.<pid namespace>.<machine id>". A name is made in
// one step, so a run killed at any moment leaves a whole mark or none, and the files
// listed in the working folder stay exactly the working files.
inline constexpr char kWorkFolderOwnerPrefix[] = ".owner.";

// Records this process as the folder's owner: its pid, its start time, its boot and its
// pid namespace, so that a later run can tell a folder whose process is gone (a crash, a
// kill) from one in use, even after the pid has gone to another process. False with
// *error set when the mark cannot be made.
[[nodiscard]] bool MarkWorkFolderOwner(const std::string& folder, std::string* error = nullptr);

// Removes from tempDir the working folders that a crashed or killed run of this user on
// this host left, and only what is provably such a folder: named like one, a real folder
// owned by this user with mode 0700, holding only the mark and the files our programs
// make, and marked by a process of this host (its machine id) that no longer runs. An
// unmarked folder (a run killed before it marked its folder) goes only when it is empty
// and untouched for a day. Everything else stays, whatever its name or age: another
// user's folder, a folder with anything else inside, one whose process lives or cannot
// be looked up (another host, another pid namespace). Returns the folders removed.
std::vector<std::string> RemoveStaleWorkFolders(const std::string& tempDir);

// The folders a working folder may go into, in this order: TMPDIR when it names an
// absolute path other than the root folder (however spelt) and /tmp, then /tmp. Those of
// them held in memory (tmpfs, ramfs) go last, after the user's cache folder
// ($XDG_CACHE_HOME/vimora, else ~/.cache/vimora, made owner-only), which is then put
// before them when it is on a disk.
std::vector<std::string> WorkFolderParents();

// Creates a folder "vimora-XXXXXX" that only its owner may enter (mkdtemp, mode 0700) in
// the first of parents where that succeeds, marks it as this process's and returns its
// path. Each parent tried is first cleared of the working folders this user's crashed
// runs left. Empty when none would take it; *error then names each folder tried and why
// it failed ("<folder>: <reason>", joined by "; ").
std::string MakeWorkFolderIn(const std::vector<std::string>& parents, std::string* error);

// A run's private working folder, from its making to its removal: made by
// MakeWorkFolderIn (swept parents, owner-only, marked as this process's), it goes with
// what it holds when the object does, or at Remove, and also on a hard stop of the
// process (platform/stop_signals.h), so that a run ended by SIGTERM, say, leaves nothing
// behind. A run killed outright leaves a marked folder that a later run's sweep removes.
class WorkFolder {
 public:
  WorkFolder() = default;
  ~WorkFolder() { Remove(); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // Makes the folder in the first of parents that takes it. False with the reason, as
  // MakeWorkFolderIn gives it, when none does. A folder made before goes first.
  [[nodiscard]] bool Create(const std::vector<std::string>& parents, std::string* error);
  [[nodiscard]] bool Create(std::string* error) { return Create(WorkFolderParents(), error); }
  // The folder; empty before Create and after Remove.
  const std::string& path() const { return path_; }
  // Removes the folder and what it holds now.
  void Remove();

 private:
  // The hard stop's clean-up: data is the WorkFolder.
  static void RemoveOnStop(const void* data);

  std::string path_;
  // What the clean-up needs, kept where a signal handler can read it without allocating.
  UniqueFd parent_;      // the folder that holds it
  UniqueFd self_;        // the folder itself, open for reading
  char name_[256] = {};  // a name in a folder: at most 255 bytes (NAME_MAX)
  int cleanup_ = -1;
};

}  // namespace vimora
