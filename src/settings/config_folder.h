#pragma once

#include <QString>

namespace vimora {

// Makes the folder, and every missing folder above it, for the owner alone (0700); a
// folder that exists already keeps its mode. On POSIX systems nothing is made inside a
// folder of another user's (root's aside). True when the folder is there afterwards;
// otherwise why says which folder could not be made and the system's reason.
[[nodiscard]] bool MakeConfigFolder(const QString& folder, QString* why);

}  // namespace vimora
