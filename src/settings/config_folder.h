#pragma once

#include <QString>

namespace vimora {

// Makes the folder, and every missing folder above it, for the owner alone (0700); a
// folder that exists already keeps its mode. True when the folder is there afterwards;
// otherwise why says which folder could not be made and the system's reason.
bool MakeConfigFolder(const QString& folder, QString* why);

}  // namespace vimora
