// Where the GIF working folder goes, for the TMPDIR values a session may carry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>
#include <string>

#include "engine/work_folder.h"
#include "support/scoped_tmpdir.h"
#include "ui/work_dir.h"

namespace vimora {
namespace {

using test::ScopedTmpdir;

// Checks which parent folder a working folder lands in, what is reported when no parent will do,
// and which leftover folders are cleared on the way. The first test drives MakeWorkDir through
// TMPDIR; the other two hand MakeWorkDirIn an explicit list of parents, so the environment plays
// no part in them. The tests work on real folders and look at the result on disk, and each builds
// its own temporary folder, so they can run in any order.
TEST(WorkDir, GoesIntoAWritableTmpdirElseIntoTmp) {
  QTemporaryDir own;
  ASSERT_TRUE(own.isValid());
  QFile file(own.filePath("file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // A link whose own path looks like an ordinary folder, so comparing the text of TMPDIR with "/"
  // would not be enough to pass that case.
  ASSERT_TRUE(QFile::link("/", own.filePath("root")));
  const QString tmp = QStringLiteral("/tmp");
  const struct {
    const char* name;
    std::optional<QString> tmpdir;
    QString parent;
  } cases[] = {
      {"unset", std::nullopt, tmp},
      {"empty", QString(), tmp},
      {"a folder of its own", own.path(), own.path()},
      {"with a trailing slash", own.path() + "/", own.path()},
      {"missing", own.filePath("missing"), tmp},
      {"a file", own.filePath("file"), tmp},
      {"cannot be written", QStringLiteral("/proc"), tmp},
      {"the root", QStringLiteral("/"), tmp},
      {"the root spelt otherwise", QStringLiteral("//."), tmp},
      {"a link to the root", own.filePath("root"), tmp},
      {"relative", QStringLiteral("."), tmp},
  };
  ScopedTmpdir scoped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tmpdir) {
      scoped.Set(QFile::encodeName(*c.tmpdir).toStdString());
    } else {
      // Unset and empty are separate states of the environment, so nullopt must not be folded into
      // an empty string.
      scoped.Set(std::nullopt);
    }
    QString error;
    const QString dir = MakeWorkDir(&error);
    ASSERT_FALSE(dir.isEmpty()) << error.toStdString();
    EXPECT_EQ(QFileInfo(dir).absolutePath(), c.parent);
    EXPECT_TRUE(QFileInfo(dir).fileName().startsWith("vimora-"));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits of st_mode, leaving the permissions: 0700 gives the owner
    // full access and group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Most cases land in the real /tmp, which no QTemporaryDir cleans up, so each folder is
    // removed here.
    EXPECT_TRUE(QDir(dir).removeRecursively());
  }
}

TEST(WorkDir, NoFolderToBeHadNamesEachTried) {
  QTemporaryDir own;
  const QString missing = own.filePath("missing");
  QString error;
  EXPECT_TRUE(MakeWorkDirIn({missing, QStringLiteral("/proc")}, &error).isEmpty());
  EXPECT_TRUE(error.contains(missing + ": ")) << error.toStdString();
  EXPECT_TRUE(error.contains("/proc: ")) << error.toStdString();
  // The missing parent must not have been created as a side effect of trying it.
  EXPECT_TRUE(QDir(own.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(WorkDir, FoldersOfRunsThatAreGoneAreClearedFirst) {
  QTemporaryDir parent;
  ASSERT_TRUE(parent.isValid());
  auto makeFolder = [&](const char* name) {
    const QString path = parent.filePath(QString::fromLatin1(name));
    // Owner-only, as mkdtemp makes a working folder.
    EXPECT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
    return QFile::encodeName(path).toStdString();
  };
  // A run that crashed: its process marked the folder and is gone.
  const std::string stale = makeFolder("vimora-gone00");
  // A real second process is needed, because the mark has to belong to a process that has ended.
  // The child leaves with _exit, which skips the exit handlers and stream buffers it inherited
  // from the test program.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(MarkWorkFolderOwner(stale) ? 0 : 1);
  int status = 0;
  // Waiting also reaps the child; until then it would linger as a zombie that still holds its
  // process ID.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A run still going (this process stands in for it), and a folder that is not ours.
  const std::string live = makeFolder("vimora-live00");
  ASSERT_TRUE(MarkWorkFolderOwner(live));
  // It has neither the "vimora-" prefix nor an owner mark.
  const std::string other = makeFolder("other-folder");

  QString error;
  const QString made = MakeWorkDirIn({parent.path()}, &error);
  ASSERT_FALSE(made.isEmpty()) << error.toStdString();
  EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(stale.c_str())));
  EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(live.c_str())));
  EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(other.c_str())));
  EXPECT_TRUE(QFileInfo(made).isDir());
}

}  // namespace
}  // namespace vimora
