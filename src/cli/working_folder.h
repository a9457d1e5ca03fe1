#pragma once

#include <string>
#include <vector>

namespace vimora::cli {

// The run's private working folder: vimora-XXXXXX in the temporary folder, owner-only and
// marked as this process's, so that a later run can tell it from one in use and sweep it
// should this run be killed outright. It goes, with what it holds, when the object does,
// and on SIGINT, SIGTERM and SIGHUP as the stop signals' handler ends the run.
class WorkingFolder {
 public:
  WorkingFolder() = default;
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  // Makes the folder in the first of parents where that works, after sweeping each of
  // them of the folders that runs since gone left there. False with a reason (one per
  // parent tried) when none would take it.
  bool Create(const std::vector<std::string>& parents, std::string* error);
  // The folder; empty before Create and after Remove.
  const std::string& path() const { return path_; }
  // Removes the folder and what it holds now.
  void Remove();

  // Where working folders go: TMPDIR when it names a folder by an absolute path (other
  // than the root), then /tmp.
  static std::vector<std::string> Parents();

 private:
  std::string path_;
  int parent_ = -1;  // the folder that holds it
  int self_ = -1;    // the folder itself, open for reading
};

}  // namespace vimora::cli
