#include "cli/working_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
  std::vector<std::string> parents;
  // A relative TMPDIR would follow the current folder, and the root is no place for it.
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp == '/') {
    std::string parent = std::filesystem::path(tmp).lexically_normal().string();
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    std::error_code ec;
    const bool root = parent == "/" || std::filesystem::canonical(parent, ec) == "/";
    if (!root && parent != "/tmp") parents.push_back(parent);
  }
  parents.push_back("/tmp");
  return parents;
}

bool WorkingFolder::Create(const std::vector<std::string>& parents, std::string* error) {
  Remove();
  // The handlers go in first and the signals wait until the folder is known to them, so
  // that a stop cannot come between the folder appearing and its removal being arranged.
  InstallStopHandlers();
  std::string failures;
  for (const std::string& parent : parents) {
    RemoveStaleWorkFolders(parent);
    StopSignalsBlocked blocked;
    std::string pattern = parent + "/" + kWorkFolderPrefix + "XXXXXX";
    // mkdtemp makes the folder owner-only (0700).
    if (!::mkdtemp(pattern.data())) {
      failures += (failures.empty() ? "" : "; ") + parent + ": " + std::strerror(errno);
      continue;
    }
    const std::string name = pattern.substr(parent.size() + 1);
    parent_ = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    self_ = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (parent_ < 0 || self_ < 0) {
      failures += (failures.empty() ? "" : "; ") + pattern + ": " + std::strerror(errno);
      if (self_ >= 0) ::close(self_);
      if (parent_ >= 0) ::close(parent_);
      self_ = parent_ = -1;
      ::rmdir(pattern.c_str());
      continue;
    }
    path_ = pattern;
    SetPendingFolder(parent_, name, self_);
    // Unmarked, the folder would still be swept, though only once a day has passed.
    MarkWorkFolderOwner(path_);
    return true;
  }
  *error = "cannot make a working folder: " + failures;
  return false;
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
