#pragma once

#include <QString>

#include "platform/unique_fd.h"

namespace vimora {

enum class NewFile { kCreated, kExists, kFailed };

// Makes an empty file at `path` that only this user may read and write, and only where
// nothing of that name exists yet: a name someone else took first (or a link planted
// there) is never opened. `error` gets the system's words when it fails otherwise.
NewFile CreateNewFile(const QString& path, QString* error);

// The same, and the new file stays open for writing: on kCreated *file holds it (on
// Windows a C runtime descriptor, in binary mode); otherwise *file holds nothing.
NewFile CreateNewFile(const QString& path, UniqueFd* file, QString* error);

}  // namespace vimora
