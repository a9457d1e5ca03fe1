#include "cli/working_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/stop_signals.h"
#include "engine/work_folder.h"

namespace vimora::cli {

WorkingFolder::~WorkingFolder() {
  Remove();
}

std::vector<std::string> WorkingFolder::Parents() {
  return WorkFolderParents();
}

bool WorkingFolder::Create(const std::vector<std::string>& parents, std::string* error) {
  Remove();
  // The handlers go in first and the signals wait until the folder is known to them, so
  // that a stop cannot come between the folder appearing and its removal being arranged.
  InstallStopHandlers();
  StopSignalsBlocked blocked;
  std::string why;
  const std::string folder = MakeWorkFolderIn(parents, &why);
  if (folder.empty()) {
    *error = "cannot make a working folder: " + why;
    return false;
  }
  const size_t slash = folder.rfind('/');
  const std::string parent = slash == 0 ? std::string("/") : folder.substr(0, slash);
  parent_ = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  self_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (parent_ < 0 || self_ < 0) {
    *error = "cannot make a working folder: " + folder + ": " + std::strerror(errno);
    if (self_ >= 0) ::close(self_);
    if (parent_ >= 0) ::close(parent_);
    self_ = parent_ = -1;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return false;
  }
  path_ = folder;
  SetPendingFolder(parent_, folder.substr(slash + 1), self_);
  return true;
}

void WorkingFolder::Remove() {
  if (path_.empty()) return;
  {
    // A stop signal now would find the folder half gone and not know it; let it wait.
    StopSignalsBlocked blocked;
    ClearPendingFolder();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ::close(self_);
  ::close(parent_);
  self_ = parent_ = -1;
  path_.clear();
}

}  // namespace vimora::cli
