/*
 * Checks the about box from its texts and links down to the profile reader and path lookup behind
 * them. The fixture points APPDATA at an empty temporary folder, so a test that needs a profile
 * writes it before constructing the box, because labels and links are compared straight after
 * construction. Tests that depend on the window frame or a mouse click first show the box and wait
 * until it is exposed. The static helpers are called directly, without a box.
 */
#include "ui/about_box.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <optional>

#include "version.h"
#include "widgets/link_label.h"
#include "widgets/widget_test_util.h"

namespace vimora {
namespace {

using test::WaitFor;

const QString kWebSite = QStringLiteral("https://vimora.example.org");
const QString kMail = QStringLiteral("mailto:support@vimora.example.org");
const QColor kBlue(0, 0, 255);

// Keeps an environment variable as it was.
class EnvGuard {
 public:
  // Keeps the pointer, not a copy, so the name must outlive the guard; the callers pass literals.
  explicit EnvGuard(const char* name) : m_name(name) {
    if (qEnvironmentVariableIsSet(name)) m_value = qgetenv(name);
  }
  ~EnvGuard() {
    // qgetenv gives an empty array both for an unset variable and for an empty one, so the
    // optional is what tells "remove it" from "set it to empty".
    if (m_value) {
      qputenv(m_name, *m_value);
    } else {
      qunsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<QByteArray> m_value;
};

// The profile lives in a private configuration folder for each test.
class AboutBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs against the real APPDATA.
    ASSERT_TRUE(dir.isValid());
    qputenv("APPDATA", dir.path().toUtf8());
  }
  void WriteProfile(const QByteArray& content) {
    // The file is closed, and so flushed, when f goes out of scope; a box constructed after this
    // call reads the whole content.
    QFile f(dir.filePath(QStringLiteral("vimora.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
  }

  // Constructed before SetUp runs, so it holds the value from before the fixture changes APPDATA.
  EnvGuard appdata{"APPDATA"};
  QTemporaryDir dir;
};

TEST_F(AboutBoxTest, WithoutProfileShowsBuildVersionAndTheMakersLinks) {
  CAboutBox box;
  EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
  const QString version = QStringLiteral("Vimora Version %1.%2.%3.%4")
                              .arg(VIMORA_VERSION_MAJOR)
                              .arg(VIMORA_VERSION_MINOR)
                              .arg(VIMORA_VERSION_PATCH)
                              .arg(VIMORA_VERSION_TWEAK);
  EXPECT_EQ(box.VersionLabel()->text(), version);
  EXPECT_EQ(box.LegalLabel()->text(), QStringLiteral(VIMORA_LEGAL_STRING));
  // A null QString equals an empty one, so this only requires that no text is shown.
  EXPECT_EQ(box.CustomInfoLabel()->text(), QString());

  EXPECT_EQ(box.WebLink()->text(), kWebSite);
  EXPECT_EQ(box.WebLink()->GetTarget(), kWebSite);
  EXPECT_EQ(box.MailLink()->text(), kMail) << "the mail link keeps its prefix";
  EXPECT_EQ(box.MailLink()->GetTarget(), kMail);
}

TEST_F(AboutBoxTest, ProfileSuppliesCustomLineAndWebTarget) {
  // The leading [Param] section has to be skipped, and the comma in CustomInfo must not cut the
  // value short.
  WriteProfile(
      "[Param]\nRate1=5\n"
      "[Custom]\nProductLink=https://custom.example.org/page\n"
      "CustomInfo=Licensed to Test, Inc.\n");
  CAboutBox box;
  EXPECT_EQ(box.CustomInfoLabel()->text(), QStringLiteral("Licensed to Test, Inc."));
  EXPECT_EQ(box.WebLink()->GetTarget(), QStringLiteral("https://custom.example.org/page"));
  EXPECT_EQ(box.WebLink()->text(), kWebSite) << "the link still shows the web site";
}

TEST_F(AboutBoxTest, EmptyProductLinkFallsBackToTheWebSite) {
  // For a key that is present but empty the reader returns the empty value, not its default, so
  // the web target has to fall back on emptiness as well as on absence.
  WriteProfile("[Custom]\nProductLink=\nCustomInfo=\n");
  CAboutBox box;
  EXPECT_EQ(box.WebLink()->GetTarget(), kWebSite);
  EXPECT_EQ(box.CustomInfoLabel()->text(), QString());
}

TEST_F(AboutBoxTest, NoVersionKnownShowsBothFailureTexts) {
  CAboutBox box(std::nullopt);
  EXPECT_EQ(box.VersionLabel()->text(), QStringLiteral("<failed to retrieve version info>"));
  EXPECT_EQ(box.LegalLabel()->text(), QStringLiteral("<failed to retrieve legal info>"));
}

TEST(AboutBoxVersion, VersionWithoutLegalLine) {
  QString version, legal;
  CAboutBox::ReadVersionStrings(VersionInfo{2, 0, 0, 1, QString()}, version, legal);
  EXPECT_EQ(version, QStringLiteral("Vimora Version 2.0.0.1"));
  EXPECT_EQ(legal, QStringLiteral("<failed to retrieve legal info>"));

  // The same two strings are passed again, so their earlier content must be replaced: legal goes
  // from the failure text to the given line.
  CAboutBox::ReadVersionStrings(VersionInfo{65535, 1, 22, 333, QStringLiteral("(C) X")}, version,
                                legal);
  EXPECT_EQ(version, QStringLiteral("Vimora Version 65535.1.22.333"));
  EXPECT_EQ(legal, QStringLiteral("(C) X"));
}

TEST_F(AboutBoxTest, LinksAreBlueInEveryStateWithoutTip) {
  CAboutBox box;
  for (CLinkLabel* link : {box.WebLink(), box.MailLink()}) {
    EXPECT_EQ(link->GetLinkColor(), kBlue);
    EXPECT_EQ(link->GetVisitedColor(), kBlue);
    EXPECT_EQ(link->GetHoverColor(), kBlue);
    EXPECT_FALSE(link->IsTipEnabled());
    EXPECT_EQ(link->GetUnderlineMode(), CLinkLabel::UnderlineOnHover);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    // Fitted to the new text, left edge kept.
    EXPECT_EQ(link->x(), 128);
    EXPECT_EQ(link->width(), link->fontMetrics().size(0, link->text()).width());
  }
}

TEST_F(AboutBoxTest, BannerSpansTheBoxLessThreePixelsAndIsNotScaled) {
  CAboutBox box;
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, 10000));
  // The frame includes any window manager border, so it is measured only once the window is up.
  // Without a border it is 405 wide: the banner gets 402, and 88 * 402 / 408 rounds down to 86.
  const int expectedWidth = box.frameGeometry().width() - 3;
  EXPECT_EQ(box.Banner()->pos(), QPoint(0, 0));
  EXPECT_EQ(box.Banner()->width(), expectedWidth);
  EXPECT_EQ(box.Banner()->height(), 88 * expectedWidth / 408);
  EXPECT_EQ(box.Banner()->pixmap().size(), QSize(408, 88));
  EXPECT_FALSE(box.Banner()->hasScaledContents());
  EXPECT_EQ(box.size(), QSize(405, 322));
}

TEST_F(AboutBoxTest, ClickingTheWebLinkOpensTheProfileTarget) {
  // Lower-case names, spaces around the equals sign and a quoted value must all still lead to the
  // bare address.
  WriteProfile("[custom]\nproductlink = \"https://quoted.example.org\"\n");
  CAboutBox box;
  QString opened;
  box.WebLink()->SetOpener([&](const QString& t) {
    opened = t;
    return CLinkLabel::kOpenSucceeded;
  });
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, 10000));
  QTest::mouseClick(box.WebLink(), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(opened, QStringLiteral("https://quoted.example.org"));
  EXPECT_TRUE(box.WebLink()->GetVisited());
}

TEST_F(AboutBoxTest, RunsModallyUntilOk) {
  CAboutBox box;
  bool clicked = false;
  QTimer poll;
  poll.setInterval(20);
  // exec() blocks in its own event loop, so the click has to come from a timer. It polls until the
  // box is the active modal window, and clicked keeps a later tick from pressing OK twice.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() == &box && box.isVisible() && !clicked) {
      clicked = true;
      box.OkButton()->click();
    }
  });
  poll.start();
  EXPECT_EQ(box.exec(), QDialog::Accepted);
  EXPECT_TRUE(clicked);
}

TEST(AboutBoxProfile, ReadsIniValuesLikeTheWindowsProfileCalls) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("p.ini"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The same key in [Other] comes first, so a reader that ignores sections would return the wrong
  // value. The wanted header has inner spaces and capitals, and LF and CRLF line ends are mixed.
  f.write(
      "; comment\n[Other]\nCustomInfo=wrong section\n"
      "[ CUSTOM ]\r\n  CustomInfo  =  spaced out  \r\nQuoted=\"a, b\"\nEmpty=\n"
      "中文=值\nNested=\"'x'\"\n");
  f.close();
  // Empty and Missing mark the boundary: a key without a value gives an empty string, and only an
  // absent key gives the default.
  const struct {
    const char* key;
    QString expected;
  } cases[] = {
      {"CustomInfo", QStringLiteral("spaced out")},
      {"custominfo", QStringLiteral("spaced out")},
      {"Quoted", QStringLiteral("a, b")},
      {"Empty", QString()},
      {"Missing", QStringLiteral("default")},
      {"中文", QStringLiteral("值")},
      // One pair of quotes goes, as the Windows reader drops one.
      {"Nested", QStringLiteral("'x'")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CAboutBox::ReadProfileString(path, QStringLiteral("Custom"), QString::fromUtf8(c.key),
                                           QStringLiteral("default")),
              c.expected)
        << c.key;
  }
  // A file that does not exist acts like a missing key and gives the default.
  EXPECT_EQ(CAboutBox::ReadProfileString(dir.filePath(QStringLiteral("none.ini")),
                                         QStringLiteral("Custom"), QStringLiteral("CustomInfo"),
                                         QStringLiteral("d")),
            QStringLiteral("d"));
}

TEST(AboutBoxProfile, ProfileFolderFollowsTheSettingsFolderRule) {
  // All three variables are saved before the first is changed, and are put back even if a check
  // fails.
  EnvGuard a("APPDATA"), x("XDG_CONFIG_HOME"), h("HOME");
  qputenv("APPDATA", "/tmp/appdata");
  qputenv("XDG_CONFIG_HOME", "/tmp/xdg");
  qputenv("HOME", "/tmp/home");
  EXPECT_EQ(CAboutBox::ProfilePath(), QStringLiteral("/tmp/appdata/vimora.ini"));
  qunsetenv("APPDATA");
  EXPECT_EQ(CAboutBox::ProfilePath(), QStringLiteral("/tmp/xdg/vimora.ini"));
  // Set but empty counts as unset here, so the lookup moves on to .config under HOME.
  qputenv("XDG_CONFIG_HOME", "");
  EXPECT_EQ(CAboutBox::ProfilePath(), QStringLiteral("/tmp/home/.config/vimora.ini"));
  // With no variable left to build on, the result is an empty path, not a bare relative file name.
  qunsetenv("HOME");
  EXPECT_EQ(CAboutBox::ProfilePath(), QString());
}

}  // namespace
}  // namespace vimora
