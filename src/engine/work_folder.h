#pragma once

#include <string>
#include <vector>

namespace vimora {

// The program's private working folders are made by mkdtemp in the temporary folder with
// this prefix followed by six characters.
inline constexpr char kWorkFolderPrefix[] = "vimora-";
// The owner mark inside a working folder: an empty folder named
// ".owner.<pid>.<start time>.<boot id>.<pid namespace>". A name is made in one step, so
// a run killed at any moment leaves a whole mark or none, and the files listed in the
// working folder stay exactly the working files.
inline constexpr char kWorkFolderOwnerPrefix[] = ".owner.";

// Records this process as the folder's owner: its pid, its start time, its boot and its
// pid namespace, so that a later run can tell a folder whose process is gone (a crash, a
// kill) from one in use, even after the pid has gone to another process. False with
// *error set when the mark cannot be made.
bool MarkWorkFolderOwner(const std::string& folder, std::string* error = nullptr);

// Removes from tempDir the working folders that a crashed or killed run of this user left:
// folders named like working folders, owned by this user, whose owner mark names a
// process that no longer runs, or that have no readable mark and were last changed more
// than a day ago (made before marks existed, or by a run killed before it marked its
// folder). Another user's folder, a folder whose process lives or cannot be looked up
// (another pid namespace), and anything that is not a real folder are left alone.
// Returns the folders removed.
std::vector<std::string> RemoveStaleWorkFolders(const std::string& tempDir);

}  // namespace vimora
