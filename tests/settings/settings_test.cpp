#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstdlib>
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

TEST(TheApp, IsOneInstance) {
  EXPECT_EQ(&theApp(), &theApp());
}

}  // namespace
}  // namespace vimora
