#pragma once

#include <QString>
#include <QStringList>

namespace vimora {

// The toolbar's working folder is made as the engine makes its own (engine/work_folder.h);
// these are the same calls with Qt strings.

// WorkFolderParents(): TMPDIR when it names an absolute path other than the root folder,
// then /tmp.
QStringList WorkDirParents();

// Creates a folder "vimora-XXXXXX" that only its owner may enter in the first of
// parents where that succeeds, marked as this process's, and returns its path. Empty
// when none would take it; *error then names each folder tried and why it failed. Each
// parent tried is first cleared of the working folders this user's crashed runs left.
QString MakeWorkDirIn(const QStringList& parents, QString* error);

// MakeWorkDirIn(WorkDirParents(), error).
QString MakeWorkDir(QString* error);

}  // namespace vimora
