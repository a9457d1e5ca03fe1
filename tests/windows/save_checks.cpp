// Checks of the desktop program's file rules on Windows (wine here): 保存到...'s
// replacing write and the GIF working file's exclusive creation. A case of the Windows
// stage (tests/windows/stage); closes with "N passed, N failed", exit 0 only when all pass.

#include <windows.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "platform/follow_links.h"
#include "platform/new_file.h"
#include "preview/preview_dlg.h"
#include "windows/checks.h"

namespace {

using vimora::test::Check;

using vimora::test::Read;
using vimora::test::Write;

DWORD Attributes(const QString& path) {
  return GetFileAttributesW(
      reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()));
}

// Nothing but the names given is left in the folder: no half-written file beside them.
bool OnlyThese(const QString& folder, const QStringList& names) {
  QStringList found =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  found.sort();
  QStringList want = names;
  want.sort();
  return found == want;
}

void CheckWriteFileReplacing(const QString& root) {
  // A GIF's bytes, with the byte values a text-mode write would change.
  const QByteArray gif = QByteArray("GIF89a\r\n\x1a\n\0tail", 16);
  struct Case {
    const char* name;
    QByteArray before;  // what the target held; null: no target
    bool readOnly;
  };
  const Case cases[] = {
      {"a new file", QByteArray(), false},
      {"an existing longer file", QByteArray(4096, 'x'), false},
      {"a read-only file", QByteArray("old"), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString folder = root + QStringLiteral("/replace-%1").arg(++n);
    QDir().mkpath(folder);
    const QString target = folder + QStringLiteral("/保存.gif");
    const std::string name = c.name;
    if (!c.before.isNull()) Check(Write(target, c.before), name + ": the old file is written");
    if (c.readOnly) {
      SetFileAttributesW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target).utf16()),
                         FILE_ATTRIBUTE_READONLY);
    }
    QString why;
    Check(vimora::WriteFileReplacing(target, gif, &why),
          name + ": the save succeeds: " + why.toStdString());
    Check(Read(target) == gif, name + ": the file holds the GIF's bytes exactly");
    Check(OnlyThese(folder, {QStringLiteral("保存.gif")}), name + ": nothing is left beside it");
    const DWORD attributes = Attributes(target);
    Check(attributes != INVALID_FILE_ATTRIBUTES &&
              ((attributes & FILE_ATTRIBUTE_READONLY) != 0) == c.readOnly,
          name + (c.readOnly ? ": it stays read-only" : ": it is not made read-only"));
  }

  // Refusals: the target is left as it was and the user is told why, naming it.
  const QString folder = root + QStringLiteral("/refusals");
  QDir().mkpath(folder + QStringLiteral("/a folder.gif"));
  struct Refusal {
    const char* name;
    QString target;
    QString reason;  // a part of the message; empty: the system's words
  };
  const Refusal refusals[] = {
      {"a folder", folder + QStringLiteral("/a folder.gif"), QStringLiteral("这是一个文件夹")},
      {"a missing folder", folder + QStringLiteral("/missing/x.gif"), QString()},
  };
  for (const Refusal& r : refusals) {
    const std::string name = r.name;
    QString why;
    Check(!vimora::WriteFileReplacing(r.target, gif, &why), name + ": the save fails");
    Check(why.contains(QDir::toNativeSeparators(r.target)),
          name + ": the message names the target: " + why.toStdString());
    Check(r.reason.isEmpty() ? why.size() > QDir::toNativeSeparators(r.target).size() + 8
                             : why.contains(r.reason),
          name + ": the message says why: " + why.toStdString());
  }
  Check(QFileInfo(folder + QStringLiteral("/a folder.gif")).isDir(), "the folder is untouched");
  Check(OnlyThese(folder, {QStringLiteral("a folder.gif")}), "a refused save leaves no file");
}

void CheckCreateNewFile(const QString& root) {
  const QString path = root + QStringLiteral("/12-5-9 3-1-2026 77.gif");
  QString error;
  Check(vimora::CreateNewFile(path, &error) == vimora::NewFile::kCreated,
        "a free name is created: " + error.toStdString());
  Check(QFileInfo(path).isFile() && QFileInfo(path).size() == 0, "the file is there, empty");
  Check(Write(path, "kept") && vimora::CreateNewFile(path, &error) == vimora::NewFile::kExists,
        "a taken name is reported as taken");
  Check(Read(path) == "kept", "a taken name's file is not opened for writing");
  error.clear();
  Check(vimora::CreateNewFile(root + QStringLiteral("/missing/x.gif"), &error) ==
                vimora::NewFile::kFailed &&
            !error.isEmpty(),
        "a name in a missing folder fails with the system's words: " + error.toStdString());
}

void CheckFollowLinks(const QString& root) {
  // An ordinary path, existing or not, is where the write lands. The rule for a link
  // another user planted needs a second user, which this stage does not have.
  for (const QString& name : {QStringLiteral("plain.gif"), QStringLiteral("absent.gif")}) {
    const std::string path = QDir::toNativeSeparators(root + QLatin1Char('/') + name).toStdString();
    if (name == QStringLiteral("plain.gif")) Write(root + QLatin1Char('/') + name, "x");
    const vimora::FollowedLinks followed = vimora::FollowLinksForWriting(path);
    Check(followed.ok && followed.path == path, "a path without links is kept: " + path);
  }
}

}  // namespace

int main() {
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vimora-save-checks-XXXXXX"));
  Check(dir.isValid(), "a temporary folder");
  if (dir.isValid()) {
    CheckWriteFileReplacing(dir.path());
    CheckCreateNewFile(dir.path());
    CheckFollowLinks(dir.path());
  }
  return vimora::test::Tally();
}
