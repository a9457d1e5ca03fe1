// The program itself in each user's language: the toolbar's captioned buttons as the X
// server shows them, pixel for pixel the pictures of that language; the settings file's
// choice, kept as it was written; and without a CJK font, English with one line on stderr.
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QImage>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/desktop_program.h"
#include "support/latin_fonts.h"

namespace {

using vimora::test::DesktopProgram;
using vimora::test::PollUntil;
using vimora::test::ScreenReader;
using vimora::test::ToolbarShown;

// The screen's pixels in a rectangle, as an image to compare with a picture.
QImage ScreenPixels(ScreenReader& screen, int x, int y, int w, int h) {
  const std::vector<uint32_t> pixels = screen.Pixels(x, y, w, h);
  if (pixels.empty()) return {};
  QImage out(w, h, QImage::Format_RGB32);
  for (int row = 0; row < h; ++row)
    std::memcpy(out.scanLine(row), pixels.data() + size_t(row) * size_t(w), size_t(w) * 4);
  return out;
}

QImage Picture(const char* folder, const char* name) {
  return QImage(QStringLiteral(VIMORA_RES_DIR "/") + QString::fromLatin1(folder) +
                QString::fromLatin1(name))
      .convertToFormat(QImage::Format_RGB32);
}

// Where the toolbar at (0, 0) puts its captioned buttons.
struct Button {
  const char* picture;
  int x;
  int width;
};
constexpr Button kButtons[] = {
    {"start.png", 3, 63}, {"make_gif.png", 67, 87}, {"more.png", 155, 66}};
constexpr int kButtonsY = 32;

struct Case {
  const char* name;
  const char* lang;
  const char* settings;  // pelasi.ini, or nullptr
  bool latinFontsOnly;
  const char* pictures;  // "" Chinese, "en/" English
};

const Case kCases[] = {
    {"English", "en_US.UTF-8", nullptr, false, "en/"},
    {"German", "de_DE.UTF-8", nullptr, false, "en/"},
    {"Chinese", "zh_CN.UTF-8", nullptr, false, ""},
    {"no language", "C", nullptr, false, ""},
    {"English, set to Chinese", "en_US.UTF-8", "[UI]\nLanguage=zh_CN\n", false, ""},
    {"no language, set to English", "C", "[UI]\nLanguage=en\n", false, "en/"},
    {"German, set to another", "de_DE.UTF-8", "[Param]\nRate1=15\n[UI]\nLanguage=ru\n", false,
     "en/"},
    {"Chinese without a CJK font", "zh_CN.UTF-8", nullptr, true, "en/"},
};

TEST(ProgramLanguage, ToolbarPicturesFollowTheUsersLanguage) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DesktopProgram vimora;
    ASSERT_TRUE(vimora.ok());
    auto& env = vimora.Environment();
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) env.remove(QLatin1String(name));
    env.insert(QStringLiteral("LANG"), QString::fromLatin1(c.lang));
    if (c.settings) {
      ASSERT_TRUE(vimora.WriteSettings(c.settings));
    }
    if (c.latinFontsOnly) {
      const QString conf = vimora::test::WriteLatinOnlyFontsConf(vimora.TmpFolder());
      ASSERT_FALSE(conf.isEmpty());
      env.insert(QStringLiteral("FONTCONFIG_FILE"), conf);
    }
    ASSERT_TRUE(vimora.Start());
    ScreenReader screen;
    ASSERT_TRUE(PollUntil([&] { return ToolbarShown(screen); }, 60000))
        << vimora.Process().readAllStandardError().toStdString();
    for (const Button& b : kButtons) {
      const QImage want = Picture(c.pictures, b.picture);
      ASSERT_EQ(want.width(), b.width) << b.picture;
      EXPECT_TRUE(PollUntil(
          [&] { return ScreenPixels(screen, b.x, kButtonsY, b.width, want.height()) == want; },
          20000))
          << b.picture << " is not the " << (*c.pictures ? "English" : "Chinese") << " picture";
    }
    ASSERT_TRUE(vimora.Stop(SIGTERM, 60000));
    const QByteArray err = vimora.Process().readAllStandardError();
    const int lines = err.count("vimora: no installed font can show Chinese");
    EXPECT_EQ(lines, c.latinFontsOnly ? 1 : 0) << err.toStdString();
    if (c.settings) {
      const QByteArray after = vimora.ReadSettings();
      const QByteArray key = QByteArray(c.settings).mid(QByteArray(c.settings).indexOf("[UI]"));
      EXPECT_TRUE(after.contains(key))
          << "the language key is kept as it was: " << after.toStdString();
    }
  }
}

}  // namespace
