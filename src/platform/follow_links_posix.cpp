/*
 * Walks the chain of symbolic links one hop at a time, rewriting path until its last part is
 * missing, empty or no link. Each hop checks the link's owner through the open folder before
 * reading its target.
 */
#include "platform/follow_links.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace vimora {

FollowedLinks FollowLinksForWriting(const std::string& start) {
  FollowedLinks result;
  std::string path = start;
  for (int hops = 0;; ++hops) {
    const size_t slash = path.rfind('/');
    // "/tmp/a" gives "/tmp", "/a" gives "/" and "a" gives ".".
    const std::string folderPath =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) break;
    const UniqueFd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) break;  // creating the file will say why
    struct stat link {
    }, in{};
    if (::fstatat(folder.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(link.st_mode)) {
      break;
    }
    // Forty links may be followed; a forty-first fails, which also ends a cycle.
    if (hops == 40) {
      result.error = ELOOP;
      return result;
    }
    if (::fstat(folder.get(), &in) != 0) {
      result.error = errno;
      return result;
    }
    const bool shared = (in.st_mode & S_ISVTX) && (in.st_mode & S_IWOTH);
    if (shared && link.st_uid != ::geteuid() && link.st_uid != in.st_uid) {
      result.link = path;
      result.folder = folderPath;
      result.owner = link.st_uid;
      result.first = hops == 0;
      return result;
    }
    result.followed.push_back({path, link.st_uid, in.st_uid});
    char buffer[PATH_MAX];
    const ssize_t length = ::readlinkat(folder.get(), name.c_str(), buffer, sizeof buffer);
    const int readError = errno;
    // readlinkat cuts a long target without an error, so a full buffer counts as too long.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) {
      result.error = length < 0 ? readError : ENAMETOOLONG;
      return result;
    }
    const std::string target(buffer, static_cast<size_t>(length));
    // A relative target starts at the link's folder: "/tmp/a" pointing to "b/c" becomes
    // "/tmp/b/c".
    path = target[0] == '/' || slash == std::string::npos ? target
                                                          : path.substr(0, slash + 1) + target;
  }
  result.ok = true;
  result.path = path;
  return result;
}

}  // namespace vimora
