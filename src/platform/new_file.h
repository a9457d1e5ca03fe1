#pragma once

#include <QString>

namespace vimora {

enum class NewFile { kCreated, kExists, kFailed };

// Makes an empty file at `path` that only this user may read and write, and only where
// nothing of that name exists yet: a name someone else took first (or a link planted
// there) is never opened. `error` gets the system's words when it fails otherwise.
NewFile CreateNewFile(const QString& path, QString* error);

}  // namespace vimora
