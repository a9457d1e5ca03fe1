#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "settings/capture_app.h"
#include "settings/ini_file.h"
#include "settings/profile_text.h"

namespace vimora {
namespace {

// Points the settings at a fresh temporary folder through APPDATA, restoring the
// environment afterwards.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    Save("APPDATA");
    Save("XDG_CONFIG_HOME");
    Save("HOME");
    setenv("APPDATA", dir_.path().toLocal8Bit().constData(), 1);
    path_ = dir_.path() + "/pelasi.ini";
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Save(const char* name) {
    const char* v = getenv(name);
    saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  void Write(const QByteArray& bytes) {
    QFile f(path_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QByteArray Read() {
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
  }

  QTemporaryDir dir_;
  QString path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SettingsTest, FirstStartUsesDefaultsAndWritesThemAtClose) {
  CCaptureApp app;
  app.m_nCaptureRate = 7;  // whatever was in memory: a missing key yields its default
  app.LoadSettings();
  EXPECT_EQ(app.m_nCaptureRate, 20);
  EXPECT_EQ(app.m_nGifRate, 20);
  EXPECT_EQ(app.m_nRatio, 50);
  EXPECT_EQ(1000 / app.m_nCaptureRate, 50);
  EXPECT_FALSE(QFile::exists(path_)) << "reading must not create the file";

  app.SaveSettings();
  EXPECT_EQ(Read(), QByteArray("[Param]\nRate1=20\nRate2=20\nRatio=50\n"));
}

TEST_F(SettingsTest, ValuesAreUsedAsRead) {
  Write("[Param]\nRate1=10\nRate2=5\nRatio=33\n");
  CCaptureApp app;
  app.LoadSettings();
  EXPECT_EQ(app.m_nCaptureRate, 10);
  EXPECT_EQ(1000 / app.m_nCaptureRate, 100);
  EXPECT_EQ(app.m_nGifRate, 5);
  EXPECT_EQ(app.m_nRatio, 33);  // not a menu value, kept anyway
  app.SaveSettings();
  EXPECT_EQ(Read(), QByteArray("[Param]\nRate1=10\nRate2=5\nRatio=33\n"));
}

struct BadValueCase {
  const char* text;
  int expected;  // for Rate1, whose default is 20
};

class SettingsValueTest : public SettingsTest,
                          public ::testing::WithParamInterface<BadValueCase> {};

TEST_P(SettingsValueTest, Rate1) {
  Write(QByteArray("[Param]\nRate1=") + GetParam().text + "\nRatio=0\n");
  CCaptureApp app;
  app.LoadSettings();
  EXPECT_EQ(app.m_nCaptureRate, GetParam().expected) << GetParam().text;
  EXPECT_EQ(app.m_nRatio, 50);  // 0 is below 1: the default
}

INSTANTIATE_TEST_SUITE_P(Values, SettingsValueTest,
                         ::testing::Values(BadValueCase{"0", 20}, BadValueCase{"-5", 20},
                                           BadValueCase{"abc", 20}, BadValueCase{"", 20},
                                           BadValueCase{"99999999999", 20},
                                           BadValueCase{"15fps", 15}, BadValueCase{" 1 ", 1},
                                           BadValueCase{"1", 1}));

// The capture rate divides 1000 ms: above 1000 the period would be 0. Such a rate is
// used as 1000 and written back as the file held it, unless another is picked.
TEST_F(SettingsTest, CaptureRateAboveAThousandIsUsedAsAThousand) {
  struct Case {
    const char* text;
    int used;
    int picked;  // 0: none
    const char* written;
  };
  const Case cases[] = {
      {"1000", 1000, 0, "1000"}, {"1001", 1000, 0, "1001"}, {"2147483647", 1000, 0, "2147483647"},
      {"5000", 1000, 10, "10"},  {"0", 20, 0, "20"},        {"-5", 20, 0, "20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Write(QByteArray("[Param]\nRate1=") + c.text + "\n");
    CCaptureApp app;
    app.LoadSettings();
    EXPECT_EQ(app.m_nCaptureRate, c.used);
    EXPECT_GT(1000 / app.m_nCaptureRate, 0);
    if (c.picked != 0) app.m_nCaptureRate = c.picked;
    app.SaveSettings();
    EXPECT_EQ(Read(), QByteArray("[Param]\nRate1=") + c.written + "\nRate2=20\nRatio=50\n");
  }
}

TEST_F(SettingsTest, OtherKeysAndSectionsSurviveAWrite) {
  Write(
      "; written by hand\r\n"
      "[Other]\r\n"
      "Rate1=3\r\n"
      "\r\n"
      "[param]\r\n"
      "Keep=yes\r\n"
      "RATIO=75\r\n"
      "\r\n"
      "[Last]\r\n"
      "x=1\r\n");
  CCaptureApp app;
  app.LoadSettings();
  EXPECT_EQ(app.m_nCaptureRate, 20) << "Rate1 of another section must not count";
  EXPECT_EQ(app.m_nRatio, 75) << "names match case-insensitively";
  app.m_nCaptureRate = 5;
  app.SaveSettings();
  EXPECT_EQ(Read(), QByteArray("; written by hand\r\n"
                               "[Other]\r\n"
                               "Rate1=3\r\n"
                               "\r\n"
                               "[param]\r\n"
                               "Keep=yes\r\n"
                               "Ratio=75\r\n"
                               "Rate1=5\r\n"
                               "Rate2=20\r\n"
                               "\r\n"
                               "[Last]\r\n"
                               "x=1\r\n"));
  // No temporary file is left behind in the folder.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"pelasi.ini"});
}

TEST_F(SettingsTest, FolderFallsBackToXdgThenHome) {
  unsetenv("APPDATA");
  setenv("XDG_CONFIG_HOME", "/xdg/conf", 1);
  EXPECT_EQ(CCaptureApp::SettingsPath(), QString("/xdg/conf/pelasi.ini"));
  setenv("APPDATA", "", 1);  // empty counts as unset
  EXPECT_EQ(CCaptureApp::SettingsPath(), QString("/xdg/conf/pelasi.ini"));
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(CCaptureApp::SettingsPath(), QString("/home/someone/.config/pelasi.ini"));
  unsetenv("HOME");
  EXPECT_TRUE(CCaptureApp::SettingsPath().isEmpty());

  // With no folder known, nothing is read: the values in memory stay.
  CCaptureApp app;
  app.m_nRatio = 30;
  app.LoadSettings();
  EXPECT_EQ(app.m_nRatio, 30);
}

TEST_F(SettingsTest, FolderNameOf256CharactersDisablesTheFile) {
  const std::string ok(255, 'a');
  setenv("APPDATA", ("/" + ok.substr(1)).c_str(), 1);
  EXPECT_FALSE(CCaptureApp::SettingsPath().isEmpty());
  setenv("APPDATA", ("/" + std::string(255, 'a')).c_str(), 1);
  EXPECT_TRUE(CCaptureApp::SettingsPath().isEmpty());
}

TEST_F(SettingsTest, SaveKeepsAFileWithoutFinalLineEnd) {
  Write("[Param]\nRate2=10");
  CCaptureApp app;
  app.LoadSettings();
  EXPECT_EQ(app.m_nGifRate, 10);
  app.SaveSettings();
  EXPECT_EQ(Read(), QByteArray("[Param]\nRate2=10\nRate1=20\nRatio=50"));
}

TEST_F(SettingsTest, TheRestoreTokenIsWrittenAtOnceAndKeptByTheOtherWrites) {
  Write(
      "[Param]\r\n"
      "Rate1=7\r\n"
      "[Other]\r\n"
      "x=1\r\n");
  EXPECT_EQ(CCaptureApp::LoadRestoreToken(), "");
  CCaptureApp::StoreRestoreToken("0b5a7c1e-token");
  EXPECT_EQ(Read(), QByteArray("[Param]\r\n"
                               "Rate1=7\r\n"
                               "[Other]\r\n"
                               "x=1\r\n"
                               "[Portal]\r\n"
                               "RestoreToken=0b5a7c1e-token\r\n"));
  EXPECT_EQ(CCaptureApp::LoadRestoreToken(), "0b5a7c1e-token");

  // The settings written at close keep the token; a new token replaces the old one.
  CCaptureApp app;
  app.LoadSettings();
  app.SaveSettings();
  CCaptureApp::StoreRestoreToken("second");
  // A value that would break the file's lines is not written.
  CCaptureApp::StoreRestoreToken("bad\nRate1=1");
  EXPECT_EQ(Read(), QByteArray("[Param]\r\n"
                               "Rate1=7\r\n"
                               "Rate2=20\r\n"
                               "Ratio=50\r\n"
                               "[Other]\r\n"
                               "x=1\r\n"
                               "[Portal]\r\n"
                               "RestoreToken=second\r\n"));
  EXPECT_EQ(CCaptureApp::LoadRestoreToken(), "second");
}

mode_t ModeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Restores the process's umask when a test ends.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// A restore token lets anyone who reads it record the screen without being asked: the
// file that holds one is its owner's alone, whoever writes it; other files keep theirs.
TEST_F(SettingsTest, AFileHoldingARestoreTokenIsOwnerOnly) {
  // With no umask a file the writer did not protect itself would be world-readable.
  const ScopedUmask umask(0);
  enum class By { kToken, kSettings };
  const struct {
    const char* name;
    std::optional<QByteArray> before;  // nullopt: no file
    mode_t modeBefore;
    By write;
    mode_t modeAfter;
  } cases[] = {
      {"a new file gets a token", std::nullopt, 0, By::kToken, 0600},
      {"a readable file gets a token", QByteArray("[Param]\nRate1=7\n"), 0644, By::kToken, 0600},
      {"a file with a token is written at close", QByteArray("[Portal]\nRestoreToken=x\n"), 0666,
       By::kSettings, 0600},
      {"owner-only stays so", QByteArray("[Portal]\nRestoreToken=x\n"), 0600, By::kToken, 0600},
      {"a file without a token keeps its mode", QByteArray("[Param]\nRate1=7\n"), 0640,
       By::kSettings, 0640},
      {"an emptied token protects nothing", QByteArray("[Portal]\nRestoreToken=\n"), 0664,
       By::kSettings, 0664},
      {"a new file without a token follows the umask", std::nullopt, 0, By::kSettings, 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path_);
    if (c.before) {
      Write(*c.before);
      ASSERT_EQ(::chmod(QFile::encodeName(path_).constData(), c.modeBefore), 0);
    }
    if (c.write == By::kToken) {
      CCaptureApp::StoreRestoreToken("secret-token");
      EXPECT_EQ(CCaptureApp::LoadRestoreToken(), "secret-token");
    } else {
      CCaptureApp app;
      app.LoadSettings();
      app.SaveSettings();
      EXPECT_TRUE(Read().contains("Ratio=50"));
    }
    if (c.before) {
      EXPECT_TRUE(Read().startsWith(c.before->left(c.before->indexOf('\n'))));
    }
    EXPECT_EQ(ModeOf(path_), c.modeAfter);
  }
}

// A new account, or a configuration variable naming a folder not made yet: the folder
// and the missing ones above it are made for the owner alone, whatever the umask, and
// the settings and the screen-cast permission are kept there. Folders that were there
// keep their modes.
TEST_F(SettingsTest, AMissingConfigurationFolderIsMadeOwnerOnly) {
  enum class Via { kAppData, kXdg, kHome };
  const struct {
    const char* name;
    Via via;
    const char* folder;    // under the test folder
    const char* existing;  // made beforehand with mode 0751, or empty
    QStringList made;      // the folders the write must make
  } cases[] = {
      {"the folder alone", Via::kAppData, "conf", "", {"conf"}},
      {"with its parent and a trailing slash", Via::kAppData, "a/b/", "", {"a", "a/b"}},
      {"below a folder that exists", Via::kXdg, "there/x/y", "there", {"there/x", "there/x/y"}},
      {"~/.config of a new account", Via::kHome, "home/.config", "home", {"home/.config"}},
  };
  for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
    const ScopedUmask umask(mask);
    for (const auto& c : cases) {
      for (const bool token : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << (token ? ", by the token" : ", at close")
                                        << ", umask " << std::oct << mask);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString base = root.path() + '/';
        if (*c.existing) {
          ASSERT_TRUE(QDir().mkpath(base + c.existing));
          ASSERT_EQ(::chmod(QFile::encodeName(base + c.existing).constData(), 0751), 0);
        }
        const QString folder = base + c.folder;
        unsetenv("APPDATA");
        unsetenv("XDG_CONFIG_HOME");
        switch (c.via) {
          case Via::kAppData:
            setenv("APPDATA", QFile::encodeName(folder).constData(), 1);
            break;
          case Via::kXdg:
            setenv("XDG_CONFIG_HOME", QFile::encodeName(folder).constData(), 1);
            break;
          case Via::kHome:
            setenv("HOME", QFile::encodeName(base + "home").constData(), 1);
            break;
        }
        testing::internal::CaptureStderr();
        if (token) {
          CCaptureApp::StoreRestoreToken("token-1");
        } else {
          CCaptureApp app;
          app.LoadSettings();
          app.m_nRatio = 30;
          app.SaveSettings();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        for (const QString& made : c.made)
          EXPECT_EQ(ModeOf(base + made), 0700u) << made.toStdString();
        if (*c.existing) {
          EXPECT_EQ(ModeOf(base + c.existing), 0751u);
        }
        if (token) {
          EXPECT_EQ(CCaptureApp::LoadRestoreToken(), "token-1");
        } else {
          CCaptureApp again;
          again.LoadSettings();
          EXPECT_EQ(again.m_nRatio, 30);
        }
      }
    }
  }
}

// What cannot be written is said in one line on stderr with the file and the reason;
// nothing is made or left where it could not go.
TEST_F(SettingsTest, AFileThatCannotBeWrittenIsSaidOnStderr) {
  const QString base = dir_.path() + '/';
  {
    QFile file(base + "file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QDir().mkpath(base + "full/pelasi.ini"));
  ASSERT_TRUE(QDir().mkpath(base + "locked"));
  ASSERT_EQ(::chmod(QFile::encodeName(base + "locked").constData(), 0500), 0);
  const struct {
    const char* name;
    const char* folder;
    const char* reason;
    bool asRootToo;  // root writes into any folder whatever its mode
  } cases[] = {
      {"a file where a folder must be", "file/conf", "file: Not a directory", true},
      {"the file's name is a folder's", "full", "", true},
      {"a folder that may not be written", "locked", "", false},
      {"below a folder that may not be written", "locked/conf", "locked/conf: Permission denied",
       false},
  };
  for (const auto& c : cases) {
    if (!c.asRootToo && ::geteuid() == 0) continue;
    for (const bool token : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (token ? ", by the token" : ", at close"));
      const QString folder = base + c.folder;
      setenv("APPDATA", QFile::encodeName(folder).constData(), 1);
      testing::internal::CaptureStderr();
      if (token) {
        CCaptureApp::StoreRestoreToken("token-1");
      } else {
        CCaptureApp app;
        app.SaveSettings();
      }
      const std::string said = testing::internal::GetCapturedStderr();
      const std::string path = QFile::encodeName(folder + "/pelasi.ini").toStdString();
      EXPECT_NE(said.find(path + ": "), std::string::npos) << said;
      EXPECT_NE(said.find(token ? "screen-cast permission" : "settings"), std::string::npos)
          << said;
      // The system's reason: the folder named and its words, else at least words.
      if (*c.reason) {
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
      } else {
        EXPECT_GT(said.size(), said.find(path + ": ") + path.size() + 3) << said;
      }
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_TRUE(said.ends_with('\n')) << said;
    }
  }
  EXPECT_FALSE(QFileInfo::exists(base + "locked/conf"));
  EXPECT_TRUE(QFileInfo(base + "full/pelasi.ini").isDir());
  EXPECT_EQ(QDir(base + "full/pelasi.ini").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList());
  ::chmod(QFile::encodeName(base + "locked").constData(), 0700);
}

using test::Utf16;

TEST_F(SettingsTest, FileKeepsItsEncodingAndItsLines) {
  // A section and a value that only UTF-16 or UTF-8 can hold, CRLF as Windows writes.
  const QString before = QString::fromUtf8("[其他]\r\n名=值\r\n[Param]\r\nRate1=10\r\n");
  const QString after =
      QString::fromUtf8("[其他]\r\n名=值\r\n[Param]\r\nRate1=10\r\nRate2=20\r\nRatio=75\r\n");
  const QByteArray bom("\xef\xbb\xbf");
  const struct {
    const char* name;
    QByteArray before;
    QByteArray after;
  } cases[] = {
      {"UTF-8 with BOM", bom + before.toUtf8(), bom + after.toUtf8()},
      {"UTF-16 LE", Utf16(before, true), Utf16(after, true)},
      {"UTF-16 BE", Utf16(before, false), Utf16(after, false)},
      {"UTF-8 with BOM, mixed line ends and no final one",
       bom + "[Param]\nRate1=10\r\nRate2=3\n\n[x]\r\ny=1",
       bom + "[Param]\nRate1=10\r\nRate2=3\nRatio=75\r\n\n[x]\r\ny=1"},
      {"UTF-16 LE of odd length keeps its last byte", Utf16("[Param]\nRate1=10\n", true) + "\x01",
       Utf16("[Param]\nRate1=10\nRate2=20\nRatio=75\n", true) + "\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.before);
    CCaptureApp app;
    app.LoadSettings();
    EXPECT_EQ(app.m_nCaptureRate, 10) << "the first section of the file must be found";
    app.m_nRatio = 75;
    app.SaveSettings();
    EXPECT_EQ(Read().toHex(' '), c.after.toHex(' '));
  }
}

TEST_F(SettingsTest, UnpairedSurrogatesInUtf16SurviveAWrite) {
  // Not valid UTF-16, but another program's key: written back as it was.
  QByteArray file = Utf16("[x]\r\nk=", true);
  file += QByteArray("\x00\xd8\x41\x00\x00\xdc", 6);  // high, 'A', low
  file += Utf16("\r\n[Param]\r\nRate1=10\r\nRate2=20\r\nRatio=50\r\n", true).mid(2);
  Write(file);
  CCaptureApp app;
  app.LoadSettings();
  EXPECT_EQ(app.m_nCaptureRate, 10);
  app.SaveSettings();
  EXPECT_EQ(Read().toHex(' '), file.toHex(' '));
}

TEST_F(SettingsTest, GifRateAboveFiftyIsUsedAsFiftyAndWrittenBackAsRead) {
  const struct {
    const char* rate2;
    int used;
    int picked;  // 0: the user picks nothing
    const char* written;
  } cases[] = {
      {"50", 50, 0, "50"},     {"51", 50, 0, "51"},   {"100", 50, 0, "100"},
      {"1000", 50, 0, "1000"}, {"100", 50, 10, "10"}, {"60fps", 50, 0, "60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate2);
    Write(QByteArray("[Param]\nRate1=20\nRate2=") + c.rate2 + "\nRatio=50\n");
    CCaptureApp app;
    app.LoadSettings();
    EXPECT_EQ(app.m_nGifRate, c.used);
    EXPECT_EQ(100 / app.m_nGifRate, 2) << "the frame delay in hundredths";
    if (c.picked) app.m_nGifRate = c.picked;
    app.SaveSettings();
    EXPECT_EQ(Read(), QByteArray("[Param]\nRate1=20\nRate2=") + c.written + "\nRatio=50\n");
  }
}

// Windows' profile reader drops the quotes around a value, single or double, when the
// same mark opens and closes it.
TEST(IniFileValue, QuotesAroundAValueAreDropped) {
  const struct {
    const char* line;
    std::optional<QByteArray> value;
  } cases[] = {
      {"k=\"val2\"", QByteArray("val2")},
      {"k='val2'", QByteArray("val2")},
      {"k = \" padded \" ", QByteArray(" padded ")},
      {"k=\"\"", QByteArray("")},
      {"k=\"", QByteArray("\"")},
      {"k='", QByteArray("'")},
      {"k=\"mixed'", QByteArray("\"mixed'")},
      {"k=\"a\"b\"", QByteArray("a\"b")},
      {"k=say \"hi\"", QByteArray("say \"hi\"")},
      {"k=\"20\"", QByteArray("20")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    IniFile ini;
    ini.Parse(QByteArray("[s]\r\n") + c.line + "\r\n");
    EXPECT_EQ(ini.Value("s", "k"), c.value);
  }
  // A quoted number is the number.
  IniFile ini;
  ini.Parse("[s]\nk=\"20\"\n");
  EXPECT_EQ(ParseProfileInt(*ini.Value("s", "k")), 20);
}

TEST(ParseProfileInt, TheEndsOfTheIntRange) {
  const struct {
    const char* text;
    std::optional<int> value;
  } cases[] = {
      {"2147483647", INT_MAX},       {"2147483648", std::nullopt}, {"-2147483648", INT_MIN},
      {"-2147483649", std::nullopt}, {"+2147483647", INT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseProfileInt(c.text), c.value);
  }
}

TEST_F(SettingsTest, QuotedSettingsReadAsTheirNumbers) {
  Write("[Param]\r\nRate1=\"10\"\r\nRatio='75'\r\n");
  CCaptureApp app;
  app.LoadSettings();
  EXPECT_EQ(app.m_nCaptureRate, 10);
  EXPECT_EQ(app.m_nRatio, 75);
}

// A CR alone ends a line as Windows' reader sees it (files from old Mac editors): the keys
// are found, and a write keeps those line ends and adds its own lines with them.
TEST_F(SettingsTest, LinesEndedByACarriageReturnAlone) {
  const struct {
    const char* name;
    QByteArray before;
    QByteArray after;
  } cases[] = {
      {"CR only", "[Other]\rk=1\r[Param]\rRate1=10\r",
       "[Other]\rk=1\r[Param]\rRate1=10\rRate2=20\rRatio=75\r"},
      {"CR only, no final end", "[Param]\rRate1=10", "[Param]\rRate1=10\rRate2=20\rRatio=75"},
      {"CR and LF mixed: LF for new lines", "[Param]\rRate1=10\n",
       "[Param]\rRate1=10\nRate2=20\nRatio=75\n"},
      {"CR and CRLF mixed: CRLF for new lines", "[Param]\rRate1=10\r\n\r",
       "[Param]\rRate1=10\r\nRate2=20\r\nRatio=75\r\n\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.before);
    CCaptureApp app;
    app.LoadSettings();
    EXPECT_EQ(app.m_nCaptureRate, 10);
    app.m_nRatio = 75;
    app.SaveSettings();
    EXPECT_EQ(Read(), c.after);
  }
  IniFile ini;
  ini.Parse("[a]\rx=1\r\r[b]\rx=2\r");
  EXPECT_EQ(ini.Value("a", "x"), QByteArray("1"));
  EXPECT_EQ(ini.Value("b", "x"), QByteArray("2"));
}

TEST_F(SettingsTest, StartStopKeyIsReadAsTextAndWrittenOnlyWhenItChanged) {
  const QByteArray param = "[Param]\nRate1=20\nRate2=20\nRatio=50\n";
  const struct {
    const char* name;
    QByteArray file;
    const char* read;
    const char* set;  // what the run changes it to, or nullptr
    QByteArray after;
  } cases[] = {
      {"no file: the default, not added", "", "Ctrl+Alt+R", nullptr, param},
      {"a key of the user's", "[Keys]\nStartStop=Shift+F9\n", "Shift+F9", nullptr,
       "[Keys]\nStartStop=Shift+F9\n" + param},
      {"empty turns it off and stays empty", "[Keys]\nStartStop=\n", "", nullptr,
       "[Keys]\nStartStop=\n" + param},
      {"no key in it: read as it stands, written back as it was",
       "[keys]\r\nstartstop = \"Ctrl+Bogus\" \r\n[Other]\r\nx=1\r\n", "Ctrl+Bogus", nullptr,
       "[keys]\r\nstartstop = \"Ctrl+Bogus\" \r\n[Other]\r\nx=1\r\n[Param]\r\nRate1=20\r\n"
       "Rate2=20\r\nRatio=50\r\n"},
      {"the default written out stays", "[Keys]\nStartStop=Ctrl+Alt+R\n", "Ctrl+Alt+R", nullptr,
       "[Keys]\nStartStop=Ctrl+Alt+R\n" + param},
      {"changed in the run: written", "[Keys]\nStartStop=F8\n", "F8", "Meta+Space",
       "[Keys]\nStartStop=Meta+Space\n" + param},
      {"turned off in the run: written empty", "", "Ctrl+Alt+R", "",
       param + "[Keys]\nStartStop=\n"},
      {"another section's StartStop does not count", "[Param]\nStartStop=F2\n", "Ctrl+Alt+R",
       nullptr, "[Param]\nStartStop=F2\nRate1=20\nRate2=20\nRatio=50\n"},
      {"a line break never reaches the file", "[Keys]\nStartStop=F8\n", "F8", "F7\n[Param]",
       "[Keys]\nStartStop=F8\n" + param},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path_);
    if (!c.file.isEmpty()) Write(c.file);
    CCaptureApp app;
    app.m_strStartStopKey = "stale";
    app.LoadSettings();
    EXPECT_EQ(app.m_strStartStopKey.toStdString(), c.read);
    if (c.set) app.m_strStartStopKey = QString::fromUtf8(c.set);
    app.SaveSettings();
    EXPECT_EQ(Read(), c.after);
  }
}

// Two users: the test runs as root and the other user is nobody (65534), whose files and
// folders are made by chown. Skipped when the test cannot change owners.
constexpr uid_t kOther = 65534;

// A picture of everything under a folder, links not followed: kind, owner, mode and what
// a file holds (its hash and first bytes) or a link points to. Equal pictures: nothing
// was changed, added or taken.
std::map<std::string, std::string> Picture(const QString& root) {
  std::map<std::string, std::string> out;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QByteArray name = QFile::encodeName(it.next());
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                       std::to_string(st.st_gid) + " ";
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(name.constData(), target, sizeof target);
      if (n > 0) what.append(target, static_cast<size_t>(n));
    } else if (S_ISREG(st.st_mode)) {
      QFile f(QFile::decodeName(name));
      if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        what += QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toStdString() +
                " " + bytes.left(40).toStdString();
      }
    }
    out[name.toStdString()] = what;
  }
  return out;
}

std::string Describe(const std::map<std::string, std::string>& picture) {
  std::string out;
  for (const auto& [name, what] : picture) out += name + " = " + what + "\n";
  return out;
}

struct ChildRun {
  bool finished = false;  // false: still running at the deadline, then killed
  int exitCode = -1;
  std::string err;
};

// Runs fn in a child process, as uid (and gid) `as` when given, with its stderr caught,
// for at most 20 seconds: a call that blocks shows as a child that did not finish rather
// than as a test that hangs. fn's result is the child's exit status.
ChildRun InChild(const std::function<int()>& fn, std::optional<uid_t> as = std::nullopt) {
  ChildRun run;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return run;
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    if (as && (::setgroups(0, nullptr) != 0 || ::setresgid(*as, *as, *as) != 0 ||
               ::setresuid(*as, *as, *as) != 0))
      ::_exit(125);
    const int code = fn();
    std::fflush(stderr);
    ::_exit(code);
  }
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return run;
  }
  ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  QDeadlineTimer deadline(20000);
  int status = 0;
  for (;;) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
      run.err.append(buffer, static_cast<size_t>(n));
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      run.finished = true;
      break;
    }
    if (deadline.hasExpired()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    ::poll(&p, 1, 20);
  }
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
    run.err.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  if (run.finished && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

long Lines(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

bool Chown(const QString& path, uid_t uid) {
  return ::lchown(QFile::encodeName(path).constData(), uid, uid) == 0;
}

bool Link(const QString& target, const QString& link) {
  return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

class TwoUsersTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root, to give files and folders to another user (uid 65534)";
    // The other user must reach their own folders below the test's.
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    base_ = dir_.path() + '/';
  }
  // A folder of base_ given to owner, made with its parents as root's.
  void Folder(const QString& name, uid_t owner, mode_t mode = 0755) {
    ASSERT_TRUE(QDir().mkpath(base_ + name));
    ASSERT_EQ(::chmod(QFile::encodeName(base_ + name).constData(), mode), 0);
    ASSERT_TRUE(Chown(base_ + name, owner));
  }
  void File(const QString& name, const QByteArray& bytes, uid_t owner, mode_t mode) {
    QFile f(base_ + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(base_ + name).constData(), mode), 0);
    ASSERT_TRUE(Chown(base_ + name, owner));
  }

  QString base_;
};

// Root running with another user's configuration (sudo keeping HOME), a link to another
// user's file, a link of another user's to a file of root's: whatever the writer, the
// settings at close or the screen-cast permission, nothing of another user's is taken
// over and nothing is added where it is theirs. One line on stderr says why.
TEST_F(TwoUsersTest, AnotherUsersFilesAreNeverTakenOver) {
  QFile passwd("/etc/passwd");
  ASSERT_TRUE(passwd.open(QIODevice::ReadOnly));
  const QByteArray accounts = passwd.readAll();
  const QByteArray theirs = "[Param]\nRate1=7\n[Other]\nx=1\n";
  const struct {
    const char* name;
    std::function<void()> scene;
    const char* appdata;  // under base_; nullptr: HOME is base_ + home
    const char* home;
    const char* reason;
  } cases[] = {
      {"another user's file in root's folder",
       [&] {
         Folder("mine", 0);
         File("mine/pelasi.ini", theirs, kOther, 0640);
       },
       "mine", nullptr, "it belongs to another user (uid 65534)"},
      {"another user's configuration, as sudo keeping HOME runs root",
       [&] {
         Folder("home", kOther);
         Folder("home/.config", kOther, 0700);
         File("home/.config/pelasi.ini", "[Portal]\nRestoreToken=theirs\n" + theirs, kOther, 0600);
       },
       nullptr, "home", "it belongs to another user (uid 65534)"},
      {"another user's configuration folder without the file",
       [&] { Folder("home/.config", kOther, 0700); }, nullptr, "home",
       "its folder belongs to another user (uid 65534)"},
      {"another user's home without a configuration folder", [&] { Folder("home", kOther); },
       nullptr, "home", "belongs to another user (uid 65534)"},
      {"root's link to another user's file",
       [&] {
         Folder("mine", 0);
         Folder("theirs", kOther);
         File("theirs/settings.ini", theirs, kOther, 0644);
         ASSERT_TRUE(Link(base_ + "theirs/settings.ini", base_ + "mine/pelasi.ini"));
       },
       "mine", nullptr, "it belongs to another user (uid 65534)"},
      {"another user's link in root's folder to a copy of /etc/passwd",
       [&] {
         Folder("mine", 0);
         Folder("etc", 0);
         File("etc/passwd", accounts, 0, 0644);
         ASSERT_TRUE(Link(base_ + "etc/passwd", base_ + "mine/pelasi.ini"));
         ASSERT_TRUE(Chown(base_ + "mine/pelasi.ini", kOther));
       },
       "mine", nullptr, "it is a link of another user's (uid 65534)"},
      {"another user's link in their folder to a copy of /etc/passwd",
       [&] {
         Folder("theirs", kOther);
         Folder("etc", 0);
         File("etc/passwd", accounts, 0, 0644);
         ASSERT_TRUE(Link(base_ + "etc/passwd", base_ + "theirs/pelasi.ini"));
         ASSERT_TRUE(Chown(base_ + "theirs/pelasi.ini", kOther));
       },
       "theirs", nullptr, "it is a link of another user's (uid 65534)"},
      {"root's link in another user's folder, which they can swap, to a copy of /etc/passwd",
       [&] {
         Folder("theirs", kOther);
         Folder("etc", 0);
         File("etc/passwd", accounts, 0, 0644);
         ASSERT_TRUE(Link(base_ + "etc/passwd", base_ + "theirs/pelasi.ini"));
       },
       "theirs", nullptr, "it is a link in a folder of another user's (uid 65534)"},
      {"root's link to a copy of /etc/passwd of root's in another user's folder",
       [&] {
         Folder("mine", 0);
         Folder("theirs", kOther);
         File("theirs/passwd", accounts, 0, 0644);
         ASSERT_TRUE(Link(base_ + "theirs/passwd", base_ + "mine/pelasi.ini"));
       },
       "mine", nullptr, "its folder belongs to another user (uid 65534)"},
      {"root's link to another user's link to a copy of /etc/passwd",
       [&] {
         Folder("mine", 0);
         Folder("theirs", kOther);
         Folder("etc", 0);
         File("etc/passwd", accounts, 0, 0644);
         ASSERT_TRUE(Link(base_ + "etc/passwd", base_ + "theirs/next"));
         ASSERT_TRUE(Chown(base_ + "theirs/next", kOther));
         ASSERT_TRUE(Link("../theirs/next", base_ + "mine/pelasi.ini"));
       },
       "mine", nullptr, "theirs/next is a link of another user's (uid 65534)"},
      {"another user's link in a shared sticky folder",
       [&] {
         Folder("shared", 0, 01777);
         Folder("etc", 0);
         File("etc/passwd", accounts, 0, 0644);
         ASSERT_TRUE(Link(base_ + "etc/passwd", base_ + "shared/pelasi.ini"));
         ASSERT_TRUE(Chown(base_ + "shared/pelasi.ini", kOther));
       },
       "shared", nullptr, "made in the shared folder"},
  };
  for (const auto& c : cases) {
    for (const bool token : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (token ? ", by the token" : ", at close"));
      QDir(base_).removeRecursively();
      ASSERT_TRUE(QDir().mkpath(base_));
      c.scene();
      if (HasFatalFailure()) return;
      const QString folder = c.appdata ? base_ + c.appdata : base_ + c.home + "/.config";
      unsetenv("XDG_CONFIG_HOME");
      if (c.appdata) {
        setenv("APPDATA", QFile::encodeName(folder).constData(), 1);
      } else {
        unsetenv("APPDATA");
        setenv("HOME", QFile::encodeName(base_ + c.home).constData(), 1);
      }
      ASSERT_EQ(CCaptureApp::SettingsPath(), folder + "/pelasi.ini");
      const auto before = Picture(base_);

      testing::internal::CaptureStderr();
      if (token) {
        CCaptureApp::StoreRestoreToken("token-1");
      } else {
        CCaptureApp app;
        app.LoadSettings();
        app.m_nRatio = 30;
        testing::internal::GetCapturedStderr();  // reading may say something too
        testing::internal::CaptureStderr();
        app.SaveSettings();
      }
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(Describe(Picture(base_)), Describe(before));
      EXPECT_NE(said.find(QFile::encodeName(folder + "/pelasi.ini").toStdString() + ": "),
                std::string::npos)
          << said;
      EXPECT_NE(said.find(c.reason), std::string::npos) << said;
      EXPECT_EQ(Lines(said), 1) << said;
    }
  }
}

// Reading another user's settings takes nothing from them: root running with their HOME
// uses their values.
TEST_F(TwoUsersTest, AnotherUsersSettingsAreReadAsTheyAre) {
  Folder("home/.config", kOther, 0700);
  File("home/.config/pelasi.ini", "[Param]\nRate1=7\nRatio=30\n", kOther, 0600);
  unsetenv("APPDATA");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", QFile::encodeName(base_ + "home").constData(), 1);
  CCaptureApp app;
  testing::internal::CaptureStderr();
  app.LoadSettings();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(app.m_nCaptureRate, 7);
  EXPECT_EQ(app.m_nRatio, 30);
}

// The same from the other side, by a process that really runs as the other user: their
// own files and folders are theirs to write, root's file in their folder (left by an
// earlier run of root's) is not taken over, and neither is root's link in their folder.
TEST_F(TwoUsersTest, AUserWritesTheirOwnFilesAndLeavesRootsAlone) {
  const struct {
    const char* name;
    std::function<void()> scene;
    const char* reason;  // nullptr: written
    QByteArray after;    // what pelasi.ini holds afterwards
    mode_t mode;
  } cases[] = {
      {"a new file in their folder", [] {}, nullptr, "[Param]\nRate1=20\nRate2=20\nRatio=30\n",
       0644},
      {"their own file keeps its mode",
       [&] { File("theirs/pelasi.ini", "[Other]\nx=1\n", kOther, 0640); }, nullptr,
       "[Other]\nx=1\n[Param]\nRate1=20\nRate2=20\nRatio=30\n", 0640},
      {"their own link to their own file",
       [&] {
         File("theirs/real.ini", "[Other]\nx=1\n", kOther, 0600);
         ASSERT_TRUE(Link("real.ini", base_ + "theirs/pelasi.ini"));
         ASSERT_TRUE(Chown(base_ + "theirs/pelasi.ini", kOther));
       },
       nullptr, "[Other]\nx=1\n[Param]\nRate1=20\nRate2=20\nRatio=30\n", 0600},
      {"root's file in their folder",
       [&] { File("theirs/pelasi.ini", "[Param]\nRate1=5\n", 0, 0644); },
       "it belongs to another user (uid 0)", "[Param]\nRate1=5\n", 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(base_ + "theirs").removeRecursively();
    Folder("theirs", kOther);
    c.scene();
    if (HasFatalFailure()) return;
    const QString file = base_ + "theirs/pelasi.ini";
    setenv("APPDATA", QFile::encodeName(base_ + "theirs").constData(), 1);
    const auto before = Picture(base_);
    const ChildRun run = InChild(
        [] {
          ::umask(022);
          CCaptureApp app;
          app.LoadSettings();
          app.m_nRatio = 30;
          app.SaveSettings();
          return 0;
        },
        kOther);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (c.reason) {
      EXPECT_EQ(Describe(Picture(base_)), Describe(before));
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
      EXPECT_EQ(Lines(run.err), 1) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), c.after);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, c.reason ? 0u : kOther);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(QFileInfo(file).isSymLink(), QByteArray(c.name).contains("link"));
  }
}

// Links of the user's own are followed by the rule every write follows: the settings go
// into the file the link leads to, and the link stays a link.
TEST_F(SettingsTest, TheUsersOwnLinksAreFollowed) {
  const QString base = dir_.path() + '/';
  ASSERT_TRUE(QDir().mkpath(base + "dotfiles"));
  for (const QString& target : {QString("dotfiles/vimora.ini"), base + "dotfiles/vimora.ini"}) {
    SCOPED_TRACE(target.toStdString());
    QFile::remove(path_);
    QFile::remove(base + "dotfiles/vimora.ini");
    {
      QFile f(base + "dotfiles/vimora.ini");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("[Param]\nRate1=10\n");
    }
    ASSERT_TRUE(Link(target, path_));
    CCaptureApp app;
    app.LoadSettings();
    EXPECT_EQ(app.m_nCaptureRate, 10);
    testing::internal::CaptureStderr();
    app.m_nRatio = 30;
    app.SaveSettings();
    CCaptureApp::StoreRestoreToken("token-1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(QFileInfo(path_).isSymLink());
    QFile f(base + "dotfiles/vimora.ini");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        f.readAll(),
        QByteArray("[Param]\nRate1=10\nRate2=20\nRatio=30\n[Portal]\nRestoreToken=token-1\n"));
    EXPECT_EQ(ModeOf(base + "dotfiles/vimora.ini"), 0600u) << "it holds a token";
  }
}

// A FIFO, a socket, a folder, or a link to a device, a FIFO or a folder where the settings
// file should be: it is not opened in a way that can block, nor read, nor replaced. The
// defaults are used, and each reader and writer says why in one line. Run in a child
// process, so that a call that blocks fails the test instead of hanging it.
TEST_F(SettingsTest, NothingButARegularFileIsReadOrWritten) {
  const QString base = dir_.path() + '/';
  const auto fifo = [](const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
  };
  const struct {
    const char* name;
    std::function<bool()> scene;
    const char* kind;
  } cases[] = {
      {"a FIFO", [&] { return fifo(path_); }, "it is a FIFO, not a file"},
      {"a folder", [&] { return QDir().mkdir(path_); }, "it is a folder, not a file"},
      {"a socket",
       [&] {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const QByteArray name = QFile::encodeName(path_);
         if (s < 0 || name.size() >= qsizetype(sizeof address.sun_path)) return false;
         std::memcpy(address.sun_path, name.constData(), name.size());
         const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(s);
         return bound;
       },
       "it is a socket, not a file"},
      {"a link to /dev/null", [&] { return Link("/dev/null", path_); },
       "it is a device, not a file"},
      {"a link to /dev/zero", [&] { return Link("/dev/zero", path_); },
       "it is a device, not a file"},
      {"a link to a FIFO", [&] { return fifo(base + "elsewhere") && Link("elsewhere", path_); },
       "it is a FIFO, not a file"},
      {"a link to a folder", [&] { return QDir().mkdir(base + "d") && Link(base + "d", path_); },
       "it is a folder, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(dir_.path()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir_.path()));
    ASSERT_TRUE(c.scene());
    const auto before = Picture(dir_.path());
    const QString path = path_;
    const ChildRun run = InChild([path] {
      CCaptureApp app;
      app.m_nCaptureRate = 7;
      app.m_nGifRate = 7;
      app.m_nRatio = 7;
      app.m_strStartStopKey = "F1";
      app.LoadSettings();
      if (app.m_nCaptureRate != 20 || app.m_nGifRate != 20 || app.m_nRatio != 50 ||
          app.m_strStartStopKey != QLatin1String(CCaptureApp::kDefaultStartStopKey))
        return 2;
      app.SaveSettings();
      CCaptureApp::StoreRestoreToken("token-1");
      if (!CCaptureApp::LoadRestoreToken().empty()) return 3;
      // The About box's reader.
      IniFile ini;
      QString why;
      if (ini.Load(path, &why) || !why.contains("not a file")) return 4;
      return 0;
    });
    ASSERT_TRUE(run.finished) << "a read or a write blocked";
    EXPECT_EQ(run.exitCode, 0) << "2: not the defaults, 3: a token, 4: the reader's answer";
    EXPECT_EQ(Describe(Picture(dir_.path())), Describe(before));
    // One line each: the settings read at start, written at close, the permission written.
    const std::string file = QFile::encodeName(path_).toStdString();
    EXPECT_EQ(Lines(run.err), 3) << run.err;
    for (const std::string& line :
         {"the settings could not be read from " + file + ": " + c.kind + "; the defaults",
          "the settings could not be written to " + file + ": " + c.kind,
          "the screen-cast permission could not be written to " + file + ": " + c.kind})
      EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
  }
}

TEST(TheApp, IsOneInstance) {
  EXPECT_EQ(&theApp(), &theApp());
}

}  // namespace
}  // namespace vimora
