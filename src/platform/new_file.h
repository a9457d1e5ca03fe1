#pragma once

#include <QString>

namespace vimora {

enum class NewFile { kCreated, kExists, kFailed };

// Makes an empty file at `path` that only this user may read and write, and only where
// nothing of that name exists yet: a name someone else took first (or a link planted
// there) is never opened. `error` gets the system's words when it fails otherwise.
NewFile CreateNewFile(const QString& path, QString* error);

// The same, and the new file stays open for writing: on kCreated *fd is its descriptor
// (on Windows a C runtime one, in binary mode), which the caller closes; otherwise -1.
NewFile CreateNewFile(const QString& path, int* fd, QString* error);
// Closes such a descriptor. False, with the system's words, when the close failed: the
// system may then have lost data it still held for the file (NFS, quotas).
[[nodiscard]] bool CloseNewFile(int fd, QString* error);

}  // namespace vimora
