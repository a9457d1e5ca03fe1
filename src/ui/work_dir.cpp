#include "ui/work_dir.h"

#include <stdlib.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include "engine/work_folder.h"

namespace vimora {

QStringList WorkDirParents() {
  QStringList parents;
  const QString tmpdir = QFile::decodeName(qgetenv("TMPDIR"));
  // A relative TMPDIR would follow the current folder, which may well be the root.
  if (!tmpdir.isEmpty() && QDir::isAbsolutePath(tmpdir)) {
    const QString clean = QDir::cleanPath(tmpdir);
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    if (clean != QStringLiteral("/") && canonical != QStringLiteral("/") &&
        clean != QStringLiteral("/tmp"))
      parents << clean;
  }
  parents << QStringLiteral("/tmp");
  return parents;
}

QString MakeWorkDirIn(const QStringList& parents, QString* error) {
  QStringList failures;
  for (const QString& parent : parents) {
    // Folders that crashed or killed runs of this user left here go first.
    RemoveStaleWorkFolders(QFile::encodeName(parent).toStdString());
    QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/vimora-XXXXXX"));
    // mkdtemp gives the folder mode 0700. The owner mark lets a later start tell a
    // folder left by a crash from one in use.
    if (mkdtemp(pattern.data())) {
      MarkWorkFolderOwner(pattern.toStdString());
      return QFile::decodeName(pattern);
    }
    failures << parent + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
  }
  *error = failures.join(QStringLiteral("; "));
  return {};
}

QString MakeWorkDir(QString* error) {
  return MakeWorkDirIn(WorkDirParents(), error);
}

}  // namespace vimora
