#pragma once

#include <string>
#include <vector>

namespace vimora {

// Where a write to `path` lands once the symbolic links in its last part are followed; a
// link to a file that does not exist yet ends at that file. Links in the folders on the
// way are the system's to follow.
//
// In a sticky folder that everyone may write to (/tmp), a link is followed only when it
// is the user's or the folder owner's, the kernel's own protected_symlinks rule: anyone
// could have planted any other one there, to have our write replace a file of the user's
// that they cannot touch. Each link is read through its folder, held open, so that the
// link whose owner was checked is the link that is read.
//
// On Windows a reparse point (symbolic link, junction) at `path` is followed only when
// this user made it, wherever it lies.
struct FollowedLinks {
  bool ok = false;
  std::string path;  // where the links end, when ok
  // When not ok: the system's error (errno; GetLastError on Windows), or 0 for a link
  // that is refused.
  int error = 0;
  // A refused link: its path as reached, its folder, its owner (a uid; unknown on
  // Windows, where owners are no numbers), and whether it is the path given (rather
  // than a link reached through others).
  std::string link;
  std::string folder;
  unsigned long owner = 0;
  bool first = false;
  // Each link followed, in order (POSIX only): for a writer that trusts fewer links than
  // the rule does, its path as reached, its owner and its folder's owner.
  struct Link {
    std::string path;
    unsigned long owner = 0;
    unsigned long folderOwner = 0;
  };
  std::vector<Link> followed;
};

[[nodiscard]] FollowedLinks FollowLinksForWriting(const std::string& path);

}  // namespace vimora
