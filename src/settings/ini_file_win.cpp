// The settings files on Windows, through Qt's own file calls.

#include <QFile>
#include <QSaveFile>

#include "settings/ini_file.h"

namespace vimora {

bool IniFile::Load(const QString& path, QString* why) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    Parse({});
    if (why) *why = file.exists() ? file.errorString() : QString();
    return false;
  }
  Parse(file.readAll());
  return true;
}

bool IniFile::Save(const QString& path, bool ownerOnly, QString* why) const {
  QString reason;
  if (!why) why = &reason;
  // Who may read a file is its ACL on Windows, which neither mode bits nor QSaveFile's
  // replacement (a new file taking the folder's ACL) carry: until the Windows settings
  // code sets one, nothing that must stay private is written. Better no file than a
  // secret others can read.
  if (ownerOnly) {
    *why = QStringLiteral("no owner-only file can be made here");
    return false;
  }
  QSaveFile file(path);
  // The rename onto the target needs the folder to exist; QSaveFile never creates it.
  if (!file.open(QIODevice::WriteOnly)) {
    *why = file.errorString();
    return false;
  }
  const QByteArray bytes = ToBytes();
  if (file.write(bytes) != bytes.size()) {
    *why = file.errorString();
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    *why = file.errorString();
    return false;
  }
  return true;
}

}  // namespace vimora
