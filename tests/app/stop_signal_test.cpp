// The program itself on a private X server, stopped by a signal as a logout or kill
// stops it: it closes as its close button does.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

TEST(StopSignal, ClosesAsTheCloseButtonDoes) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath("config"), tmp = dir.filePath("tmp"),
                  run = dir.filePath("run");
    ASSERT_TRUE(QDir().mkpath(config) && QDir().mkpath(tmp) && QDir().mkpath(run));
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
      QFile ini(config + "/pelasi.ini");
      ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
      ini.write("[Param]\nRate1=10\n");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", config);
    env.insert("TMPDIR", tmp);
    env.insert("XDG_RUNTIME_DIR", run);  // else Qt makes one in TMPDIR
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VIMORA_BINARY), {});
    ASSERT_TRUE(p.waitForStarted());

    // The working folder is made after the handlers are in place.
    QDeadlineTimer deadline(60000);
    while (QDir(tmp).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty() &&
           !deadline.hasExpired() && p.state() == QProcess::Running)
      p.waitForFinished(20);
    ASSERT_EQ(QDir(tmp).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1)
        << p.readAllStandardError().toStdString();

    ASSERT_EQ(kill(static_cast<pid_t>(p.processId()), signal), 0);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(" ").toStdString();
    QFile ini(config + "/pelasi.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), QByteArray("[Param]\nRate1=10\nRate2=20\nRatio=50\n"));
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
  }
}

}  // namespace
