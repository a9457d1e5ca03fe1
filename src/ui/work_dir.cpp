/*
 * Wraps the engine's work folder functions for Qt callers: paths and error texts cross as QString,
 * converted with QFile's file name encoding in both directions.
 */
#include "ui/work_dir.h"

#include <QFile>

#include <string>
#include <vector>

#include "engine/work_folder.h"

namespace vimora {

QStringList WorkDirParents() {
  QStringList parents;
  for (const std::string& parent : WorkFolderParents())
    parents << QFile::decodeName(QByteArray::fromStdString(parent));
  return parents;
}

QString MakeWorkDirIn(const QStringList& parents, QString* error) {
  std::vector<std::string> folders;
  for (const QString& parent : parents) folders.push_back(QFile::encodeName(parent).toStdString());
  std::string why;
  const std::string folder = MakeWorkFolderIn(folders, &why);
  // An empty path means failure. Only then is error written, so it must point to a string and
  // keeps its old value on success.
  if (folder.empty()) {
    *error = QFile::decodeName(QByteArray::fromStdString(why));
    return {};
  }
  return QFile::decodeName(QByteArray::fromStdString(folder));
}

QString MakeWorkDir(QString* error) {
  return MakeWorkDirIn(WorkDirParents(), error);
}

}  // namespace vimora
