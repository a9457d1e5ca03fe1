// The program itself on an X server of the test's own that ends under it: the working
// folder goes and the settings are written before the program ends, and it says why.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <memory>
#include <string>

#include "support/desktop_program.h"
#include "xvfb.h"

namespace {

using vimora::test::DesktopProgram;
using vimora::test::MarksLit;
using vimora::test::PollUntil;
using vimora::test::ScreenReader;

struct Case {
  const char* name;
  bool recording;  // a recording is being written into the working folder
};

class DisplayLost : public ::testing::TestWithParam<Case> {};

TEST_P(DisplayLost, RemovesTheWorkingFolderSavesTheSettingsAndSaysWhy) {
  auto server = std::make_unique<vimora::test::Xvfb>();
  ASSERT_TRUE(server->ok()) << server->error();
  DesktopProgram program;
  ASSERT_TRUE(program.ok());
  ASSERT_TRUE(program.WriteSettings("[Param]\nRate1=10\n"));
  program.Environment().insert("DISPLAY", QString::fromStdString(server->display()));
  program.Environment().remove("WAYLAND_DISPLAY");
  ASSERT_TRUE(program.Start());
  QProcess& vimora = program.Process();

  ASSERT_TRUE(PollUntil([&] { return program.WorkFolders().size() == 1; }, 60000))
      << vimora.readAllStandardError().toStdString();
  // The toggle socket is the last thing set up before the toolbar shows.
  ASSERT_TRUE(PollUntil([&] { return QFile::exists(program.SocketPath()); }, 60000));

  if (GetParam().recording) {
    ASSERT_EQ(program.Toggle(), 0);
    ScreenReader screen(server->display());
    ASSERT_TRUE(PollUntil([&] { return MarksLit(screen); }, 30000)) << "no recording started";
  }

  server.reset();  // the X server ends; the program still runs
  ASSERT_TRUE(vimora.waitForFinished(30000)) << "the program outlived its display";
  const QByteArray err = vimora.readAllStandardError();
  EXPECT_EQ(vimora.exitStatus(), QProcess::NormalExit)
      << "it must end, not crash (signal " << vimora.exitCode() << "): " << err.toStdString();
  EXPECT_NE(vimora.exitCode(), 0);

  EXPECT_TRUE(program.TmpEntries().isEmpty()) << program.TmpEntries().join(" ").toStdString();
  EXPECT_FALSE(QFile::exists(program.SocketPath())) << "the socket goes with the program";
  EXPECT_EQ(program.ReadSettings(), QByteArray("[Param]\nRate1=10\nRate2=20\nRatio=50\n"));

  const QStringList lines = QString::fromLocal8Bit(err).split('\n', Qt::SkipEmptyParts);
  const QStringList ours = lines.filter(QRegularExpression(QStringLiteral("^vimora: ")));
  ASSERT_EQ(ours.size(), 1) << lines.join('\n').toStdString();
  EXPECT_TRUE(ours.first().startsWith(QStringLiteral("vimora: the display went away")))
      << ours.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(, DisplayLost,
                         ::testing::Values(Case{"Idle", false}, Case{"WhileRecording", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
