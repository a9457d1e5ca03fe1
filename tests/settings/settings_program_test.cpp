// The desktop program itself on a private X server with something other than a file where
// its settings file should be: it starts as ever with the defaults, says why on stderr,
// closes at SIGTERM, and leaves the thing as it found it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <functional>
#include <string>

#include "support/desktop_program.h"

namespace {

using vimora::test::DesktopProgram;
using vimora::test::PollUntil;
using vimora::test::ScreenReader;
using vimora::test::ToolbarShown;

// Uses lstat, so a link is described as itself and not as what it leads to. Taken before and after
// the run, equal strings mean the thing was not swapped for a file: a link to /dev/null must still
// read "link to /dev/null", and an empty folder "folder of 0", where a visible file put into it
// would give "folder of 1".
std::string Kind(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) {
    return "link to " + QFile::symLinkTarget(path).toStdString();
  }
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISDIR(st.st_mode)) {
    return "folder of " +
           std::to_string(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
  }
  return "other";
}

TEST(SettingsFileInProgram, SomethingElseInItsPlaceIsLeftAloneAndTheProgramRuns) {
  const struct {
    const char* name;
    std::function<bool(const QString&)> make;
    // The reason expected in both stderr lines. It names what a link leads to, so the /dev/null
    // case says device although Kind says link.
    const char* kind;
  } cases[] = {
      {"a FIFO",
       [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
       "it is a FIFO, not a file"},
      {"a folder", [](const QString& path) { return QDir().mkdir(path); },
       "it is a folder, not a file"},
      {"a link to /dev/null",
       [](const QString& path) { return QFile::link(QStringLiteral("/dev/null"), path); },
       "it is a device, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopProgram program;
    ASSERT_TRUE(program.ok());
    const QString config = program.ConfigFolder(), ini = program.IniPath();
    // Must be in place before Start, because the settings are read as the program starts.
    ASSERT_TRUE(c.make(ini));
    const std::string before = Kind(ini);

    ASSERT_TRUE(program.Start());
    QProcess& vimora = program.Process();
    // A program stuck in its settings shows no toolbar.
    ScreenReader screen;
    const bool shown = PollUntil([&] { return ToolbarShown(screen); }, 30000);
    // A program blocked on the FIFO may not act on SIGTERM, hence SIGKILL; stopping it first also
    // lets the failure message below hold all it wrote.
    if (!shown) program.Stop(SIGKILL, 10000);
    ASSERT_TRUE(shown) << "no toolbar: " << vimora.readAllStandardError().toStdString();

    ASSERT_TRUE(program.Stop(SIGTERM, 30000)) << "SIGTERM did not close it";
    // A process that died of the signal would give CrashExit, so this shows SIGTERM led to an
    // orderly close.
    EXPECT_EQ(vimora.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vimora.exitCode(), 0);

    EXPECT_EQ(Kind(ini), before);
    // QDir::System is needed for a FIFO to be listed at all, and Hidden would reveal a leftover
    // dot file.
    EXPECT_EQ(QDir(config)
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                  .join(' ')
                  .toStdString(),
              "pelasi.ini");
    EXPECT_TRUE(program.TmpEntries().isEmpty()) << "the working folder goes at close as ever";
    const std::string err = vimora.readAllStandardError().toStdString();
    const std::string file = QFile::encodeName(ini).toStdString();
    // Compared whole, so an extra or repeated line fails too.
    EXPECT_EQ(err, "vimora: the settings could not be read from " + file + ": " + c.kind +
                       "; the defaults are used\n" +
                       "vimora: the settings could not be written to " + file + ": " + c.kind +
                       "\n");
  }
}

}  // namespace
