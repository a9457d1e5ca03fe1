// The interface's language: the choice from the user's languages and the settings file,
// then, in a program started with each user's environment, what the toolbar, the options
// menu, a message box, the About banner and the save dialog show, read from the widgets
// and from the screen.
#include "ui/ui_language.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <optional>

#include "capture/screen_source.h"
#include "message_box_guard.h"
#include "preview/fake_owner.h"
#include "preview/gif_explorer.h"
#include "preview/preview_dlg.h"
#include "settings/capture_app.h"
#include "support/latin_fonts.h"
#include "support/wait_for.h"
#include "test_gifs.h"
#include "ui/about_box.h"
#include "ui/capture_dlg.h"
#include "ui/options_menu.h"
#include "widgets/my_bitmap_button.h"
#include "widgets/resources.h"

namespace vimora {
namespace {

using test::WaitFor;

// Keeps the order given, which is the user's order of preference. Latin-1 is enough because the
// names passed in are plain ASCII.
QStringList L(std::initializer_list<const char*> names) {
  QStringList out;
  for (const char* n : names) out << QString::fromLatin1(n);
  return out;
}

// Calls ChooseUiLanguage directly, with no environment involved. Without a usable setting, the
// first Chinese or English entry decides, and C and POSIX count as Chinese. For {"de", "zh-CN",
// "en"}, "de" is passed over and "zh-CN" ends the search, so English is not reached. A list with
// none of these, or an empty one, gives English.
TEST(UiLanguageChoice, UsersLanguagesInTheirOrderThenTheSetting) {
  struct Case {
    QStringList languages;
    // nullopt stands for a settings file without the key. The last row passes a null QString
    // instead: the key is there but names no language, so the list still decides. The row with "
    // ZH_cn " expects spaces and letter case to be ignored.
    std::optional<QString> setting;
    UiLanguage expected;
  };
  const Case cases[] = {
      {L({"en-US", "en"}), std::nullopt, UiLanguage::kEnglish},
      {L({"de-DE", "de"}), std::nullopt, UiLanguage::kEnglish},
      {L({"zh-Hans-CN", "zh-CN", "zh"}), std::nullopt, UiLanguage::kChinese},
      {L({"zh-TW", "zh"}), std::nullopt, UiLanguage::kChinese},
      {L({"C"}), std::nullopt, UiLanguage::kChinese},
      {L({"POSIX"}), std::nullopt, UiLanguage::kChinese},
      {L({}), std::nullopt, UiLanguage::kEnglish},
      // LANGUAGE=de:zh_CN:en: Chinese before English.
      {L({"de", "zh-CN", "en"}), std::nullopt, UiLanguage::kChinese},
      {L({"fr", "en", "zh-CN"}), std::nullopt, UiLanguage::kEnglish},
      {L({"ja-JP"}), std::nullopt, UiLanguage::kEnglish},
      // The settings file wins over the system, both ways.
      {L({"en-US"}), QStringLiteral("zh_CN"), UiLanguage::kChinese},
      {L({"C"}), QStringLiteral("en"), UiLanguage::kEnglish},
      {L({"de-DE"}), QStringLiteral(" ZH_cn "), UiLanguage::kChinese},
      // Anything else is no choice.
      {L({"de-DE"}), QStringLiteral("fr"), UiLanguage::kEnglish},
      {L({"C"}), QStringLiteral("english"), UiLanguage::kChinese},
      {L({"zh-CN"}), QString(), UiLanguage::kChinese},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseUiLanguage(c.languages, c.setting), c.expected)
        << c.languages.join(',').toStdString() << " setting "
        << (c.setting ? c.setting->toStdString() : "none");
  }
}

// Each captioned picture has an English drawing of the same size, in both states, and
// only those pictures change with the language.
TEST(UiLanguagePictures, EnglishDrawingsMatchTheChineseSizes) {
  struct Picture {
    int id;
    QSize size;
  };
  const Picture captioned[] = {
      {res::IDB_START, {63, 24}},   {res::IDB_START_HOT, {63, 24}},
      {res::IDB_STOP, {63, 24}},    {res::IDB_STOP_HOT, {63, 24}},
      {res::IDB_MAKEGIF, {87, 24}}, {res::IDB_MAKEGIF_HOT, {87, 24}},
      {res::IDB_MORE, {66, 24}},    {res::IDB_MORE_HOT, {66, 24}},
      {res::IDB_BANNER, {408, 88}},
  };
  // The picture language is state shared by the whole process. This holds only if no earlier test
  // left it changed, which is why the test puts Chinese back at its end.
  ASSERT_EQ(res::CurrentImageLanguage(), res::ImageLanguage::kChinese) << "the default";
  for (const Picture& p : captioned) {
    SCOPED_TRACE(p.id);
    // The same id is loaded twice, once under each language, so the language has to be set before
    // each load.
    res::SetImageLanguage(res::ImageLanguage::kChinese);
    const QImage chinese = res::Pixmap(p.id).toImage();
    res::SetImageLanguage(res::ImageLanguage::kEnglish);
    const QImage english = res::Pixmap(p.id).toImage();
    // Both sizes are compared with the written numbers and not just with each other, so a change
    // made to both drawings alike is noticed too.
    EXPECT_EQ(chinese.size(), p.size);
    EXPECT_EQ(english.size(), p.size);
    EXPECT_NE(english, chinese);
    EXPECT_FALSE(english.hasAlphaChannel()) << "opaque, like the Chinese ones";
  }
  // Pictures without a caption are compared by path: one path under both languages means one
  // drawing serves both. The casts give the braced list a single element type, without which the
  // loop could not deduce it.
  for (int id : {int(res::IDB_CLOSE), int(res::IDB_MINIMIZE), int(res::IDB_BOX), int(res::IDI_COPY),
                 int(res::IDR_MAINFRAME)}) {
    res::SetImageLanguage(res::ImageLanguage::kChinese);
    const QString chinese = res::ImagePath(id);
    res::SetImageLanguage(res::ImageLanguage::kEnglish);
    EXPECT_EQ(res::ImagePath(id), chinese) << id;
  }
  // Put back for the tests that run after this one in the same process.
  res::SetImageLanguage(res::ImageLanguage::kChinese);
}

// ---- one program per user environment ----

struct Environment {
  const char* name;
  // Becomes LANG in the child, whose other locale variables are cleared first.
  const char* lang;
  const char* languageVariable;  // LANGUAGE, or nullptr for unset
  const char* settings;          // pelasi.ini, or nullptr for none
  bool latinFontsOnly;           // fontconfig limited to DejaVu and Liberation
  // Handed to the child through kExpectVariable and compared there with UiLanguageName.
  const char* expected;          // "zh_CN" or "en"
};

// Each row is one run of the child. The row set to English has Windows line ends, so both kinds of
// line end are read. In the last row the locale asks for Chinese, yet English is expected, because
// the fonts left to the program cannot draw Chinese.
const Environment kEnvironments[] = {
    {"English", "en_US.UTF-8", nullptr, nullptr, false, "en"},
    {"German", "de_DE.UTF-8", nullptr, nullptr, false, "en"},
    {"Chinese", "zh_CN.UTF-8", nullptr, nullptr, false, "zh_CN"},
    {"no language", "C", nullptr, nullptr, false, "zh_CN"},
    {"German, then Chinese", "de_DE.UTF-8", "de:zh_CN:en", nullptr, false, "zh_CN"},
    {"English, set to Chinese", "en_US.UTF-8", nullptr, "[UI]\nLanguage=zh_CN\n", false, "zh_CN"},
    {"Chinese, set to English", "zh_CN.UTF-8", nullptr, "[UI]\r\nLanguage=en\r\n", false, "en"},
    {"Chinese, set to another", "zh_CN.UTF-8", nullptr, "[UI]\nLanguage=fr\n", false, "zh_CN"},
    {"Chinese without a CJK font", "zh_CN.UTF-8", nullptr, nullptr, true, "en"},
};

// Carries the expected language and also switches the child test on: where it is unset or empty,
// as in a plain run of this binary, that test skips itself.
constexpr char kExpectVariable[] = "VIMORA_TEST_UI_LANGUAGE";
// Must stay the same as the text the program writes to standard error, since its occurrences there
// are counted.
constexpr char kNoFontLine[] = "vimora: no installed font can show Chinese";

// Starts this same test binary once per row, because locale and font settings are taken from the
// environment a process starts with. The checks on the widgets are made in the child; here its
// exit code, its output and the settings file are judged.
TEST(UiLanguageInEachEnvironment, TheProgramShowsItsLanguage) {
  for (const Environment& e : kEnvironments) {
    SCOPED_TRACE(e.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL, LC_MESSAGES and LANGUAGE take precedence over LANG for messages, so a value
    // inherited from the developer's session would override the row's.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "VIMORA_TEST_DISPLAY"})
      env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QString::fromLatin1(e.lang));
    if (e.languageVariable)
      env.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(e.languageVariable));
    // A fresh folder for each row, the one pelasi.ini is written to below, so that neither the
    // user's settings nor another row's have a say.
    env.insert(QStringLiteral("APPDATA"), dir.path());
    env.insert(QString::fromLatin1(kExpectVariable), QString::fromLatin1(e.expected));
    if (e.settings) {
      // The file object goes out of scope before the child starts; its destructor closes the file,
      // so the text is on disk by then.
      QFile ini(dir.filePath(QStringLiteral("pelasi.ini")));
      ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
      ini.write(e.settings);
    }
    if (e.latinFontsOnly) {
      // The child also reads this variable: when it is set, the child expects FontsDrawChinese to
      // be false.
      const QString conf = vimora::test::WriteLatinOnlyFontsConf(dir.path());
      ASSERT_FALSE(conf.isEmpty());
      env.insert(QStringLiteral("FONTCONFIG_FILE"), conf);
    }
    QProcess child;
    child.setProcessEnvironment(env);
    // The filter picks the child test alone. Without it the child would run this test as well and
    // start children of its own.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=UiLanguageChild.*")});
    ASSERT_TRUE(child.waitForStarted(20000));
    // A child that hangs is killed after four minutes and then waited for. Its output is read
    // before the assertion, so the failure message shows how far it got.
    const bool ended = child.waitForFinished(240000);
    if (!ended) child.kill();
    child.waitForFinished(5000);
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    ASSERT_TRUE(ended) << out.toStdString() << err.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
    // The exit code is not enough: a run in which the test was skipped, or matched no filter, also
    // ends with 0. GoogleTest then reports 0 tests passed, so the count of 1 proves that the
    // checks ran.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    // Said once, and only when there is reason to.
    EXPECT_EQ(err.count(kNoFontLine), e.latinFontsOnly ? 1 : 0) << err.toStdString();
    if (e.settings) {
      QFile ini(dir.filePath(QStringLiteral("pelasi.ini")));
      ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
      // Read without text translation, so changed line ends would show as well as changed words.
      EXPECT_EQ(ini.readAll(), QByteArray(e.settings)) << "the language key is only read";
    }
  }
}

// What each language shows.
struct Words {
  const char* pictures;  // the folder under res/ of the captioned pictures
  QStringList menu;
  // Serves for two submenus, the capture rate and the GIF frame rate, which offer the same
  // choices.
  QStringList captureRates;
  QStringList ratios;
  // Only the beginning of the message; it is compared with startsWith, so what follows it is left
  // open.
  const char* saveFailed;
  const char* ok;  // Qt's own standard button
  const char* saveTitle;
  // The ampersand marks the shortcut letter. It is part of what text() returns, so it belongs in
  // the expected words.
  const char* saveButton;
  const char* cancelButton;
};

// Decodes UTF-8, unlike L: read as Latin-1, each byte of a Chinese character would become a
// character of its own.
QStringList U(std::initializer_list<const char*> texts) {
  QStringList out;
  for (const char* t : texts) out << QString::fromUtf8(t);
  return out;
}

Words Chinese() {
  // The values are matched to the fields of Words by position. A field added or moved there has to
  // be added or moved here and in English() too.
  return {"",
          U({"抓取视频的频率", "生成GIF文件的帧频", "缩小GIF文件的尺寸", "", "关于..."}),
          U({"20帧/秒", "15帧/秒", "10帧/秒", "5帧/秒", "1帧/秒"}),
          U({"视频尺寸的100%", "视频尺寸的75%", "视频尺寸的50%", "视频尺寸的40%", "视频尺寸的30%",
             "视频尺寸的20%", "视频尺寸的10%"}),
          "保存失败：",
          "确定",
          "另存为",
          "保存(&S)",
          "取消"};
}

Words English() {
  return {"en/",
          U({"Capture rate", "GIF frame rate", "GIF size", "", "About..."}),
          U({"20 frames/s", "15 frames/s", "10 frames/s", "5 frames/s", "1 frame/s"}),
          U({"100% of the video size", "75% of the video size", "50% of the video size",
             "40% of the video size", "30% of the video size", "20% of the video size",
             "10% of the video size"}),
          "Not saved: ",
          "OK",
          "Save As",
          "&Save",
          "Cancel"};
}

// Separators are included: they are actions without text, so they take a place in the list and
// their position is checked with the rest.
QStringList Texts(const QMenu& menu) {
  QStringList out;
  for (const QAction* a : menu.actions()) out << a->text();
  return out;
}

QImage Rgb(const QImage& image) {
  // Comparing two QImages also compares their formats. Pictures from a file, a widget and the
  // screen are therefore brought to one format first, which also leaves alpha out.
  return image.convertToFormat(QImage::Format_RGB32);
}

// The pixels the X server shows for the widget.
QImage OnScreen(const QWidget& w) {
  const QPoint at = w.mapToGlobal(QPoint(0, 0));
  // Window 0 is the whole screen, so the area is read as the server shows it, including anything
  // lying over the widget. Painting gets there with a delay, which is why callers comparing for
  // equality wait for it.
  return Rgb(QGuiApplication::primaryScreen()
                 ->grabWindow(0, at.x(), at.y(), w.width(), w.height())
                 .toImage());
}

QImage Picture(const char* folder, const char* name) {
  // The folder goes straight in front of the name: "en/" and "more.png" give en/more.png under
  // VIMORA_RES_DIR. A file that cannot be loaded gives a null image.
  return Rgb(QImage(QStringLiteral(VIMORA_RES_DIR "/") + QString::fromLatin1(folder) +
                    QString::fromLatin1(name)));
}

// Runs only as the child of the test above, in the environment it was given.
TEST(UiLanguageChild, ShowsTheChosenLanguage) {
  const QByteArray expected = qgetenv(kExpectVariable);
  if (expected.isEmpty()) GTEST_SKIP() << "started by UiLanguageInEachEnvironment";
  // Comes before any widget is made, so that all of them are built in the chosen language.
  const UiLanguage language = SetUpUiLanguage();
  ASSERT_EQ(UiLanguageName(language), QString::fromLatin1(expected));
  const Words words = language == UiLanguage::kChinese ? Chinese() : English();
  // The words that must not appear. They show that a comparison can tell the two languages apart
  // at all.
  const Words other = language == UiLanguage::kChinese ? English() : Chinese();
  EXPECT_EQ(FontsDrawChinese(), qEnvironmentVariableIsEmpty("FONTCONFIG_FILE"));

  // The options menu.
  CCaptureApp app;
  const std::unique_ptr<QMenu> menu = BuildOptionsMenu(app);
  EXPECT_EQ(Texts(*menu), words.menu);
  EXPECT_EQ(Texts(*menu->actions().at(0)->menu()), words.captureRates);
  EXPECT_EQ(Texts(*menu->actions().at(1)->menu()), words.captureRates);
  EXPECT_EQ(Texts(*menu->actions().at(2)->menu()), words.ratios);

  // The toolbar's captioned buttons, as loaded and as the screen shows them.
  {
    CCaptureDlg dlg(CaptureDlgOptions{CreateScreenSource, /*startEngine=*/false});
    dlg.show();
    // Until the window is exposed there is nothing of it on the screen to compare.
    ASSERT_TRUE(WaitFor([&] { return dlg.isVisible() && dlg.windowHandle()->isExposed(); }));
    struct Shown {
      int id;
      const char* picture;
    };
    for (const Shown& b : {Shown{IDC_CAPTURE, "start.png"}, Shown{IDC_MAKEGIF, "make_gif.png"},
                           Shown{IDC_MORE, "more.png"}}) {
      SCOPED_TRACE(b.picture);
      CMyBitmapButton* button = dlg.Button(b.id);
      ASSERT_NE(button, nullptr);
      const QImage want = Picture(words.pictures, b.picture);
      ASSERT_FALSE(want.isNull());
      // grab() has the button paint itself into an image, apart from the server. Checked before
      // the screen, it tells a wrong picture from one that was not shown.
      EXPECT_EQ(Rgb(button->grab().toImage()), want) << "the button paints another picture";
      EXPECT_TRUE(WaitFor([&] { return OnScreen(*button) == want; }))
          << "the screen shows another picture";
      // If the two languages had the same drawing, the matches above would prove nothing.
      EXPECT_NE(want, Picture(other.pictures, b.picture));
    }
    dlg.hide();
  }

  // The About banner.
  {
    CAboutBox about;
    const auto* banner = about.findChild<QLabel*>(QStringLiteral("banner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(Rgb(banner->pixmap().toImage()), Picture(words.pictures, "banner.png"));
  }

  // A message box of the preview, with Qt's standard button, then the save dialog.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  test::FakeOwner owner;
  owner.gifPath = dir.filePath(QStringLiteral("clip.gif"));
  ASSERT_TRUE(test::WriteGif(owner.gifPath, 40, 30, 2));
  {
    CPreviewDlg preview(&owner);
    preview.Browser().Navigate(owner.gifPath);
    // No file can be created under /proc, not even by root, so saving is bound to fail and the
    // message box comes up.
    preview.SetSaveDialog([](QWidget*) { return QStringLiteral("/proc/vimora-language.gif"); });
    test::ExpectMessageBoxes expected;
    QString text, button;
    QTimer driver;
    // The box is open while OnSaveAs is still running, so a timer has to find it, read it and
    // close it from inside that call. The texts are copied before accept(). If no box appears,
    // text stays empty and the check after the call fails.
    QObject::connect(&driver, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      driver.stop();
      text = box->text();
      if (box->button(QMessageBox::Ok)) button = box->button(QMessageBox::Ok)->text();
      box->accept();
    });
    driver.start(20);
    preview.OnSaveAs();
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(words.saveFailed))) << text.toStdString();
    EXPECT_EQ(button, QString::fromUtf8(words.ok));
  }
  {
    CPreviewDlg preview(&owner);  // with the real dialog
    preview.Browser().Navigate(owner.gifPath);
    // The checks sit in the timer's callback. Without this flag, a dialog that did not appear
    // would leave them unmade and the test would pass.
    bool seen = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      // Not ready yet: the timer is still running, so the next tick looks again.
      if (!fd || !fd->windowHandle() || !fd->windowHandle()->isExposed()) return;
      const auto* box = fd->findChild<QDialogButtonBox*>();
      if (!box) return;
      QAbstractButton* accept = box->button(QDialogButtonBox::Save)
                                    ? box->button(QDialogButtonBox::Save)
                                    : box->button(QDialogButtonBox::Open);
      QAbstractButton* cancel = box->button(QDialogButtonBox::Cancel);
      if (!accept || !cancel || !accept->isVisible()) return;
      // Stopped before the waits below, which let events run: another tick would enter this
      // callback again while it is at work.
      driver.stop();
      seen = true;
      EXPECT_EQ(fd->windowTitle(), QString::fromUtf8(words.saveTitle));
      EXPECT_EQ(accept->text(), QString::fromUtf8(words.saveButton));
      EXPECT_EQ(cancel->text(), QString::fromUtf8(words.cancelButton));
      // The screen shows these words: the button drawn with them, not with the other
      // language's.
      for (QAbstractButton* b : {accept, cancel}) {
        const QString mine = b->text();
        const QImage drawn = Rgb(b->grab().toImage());
        EXPECT_TRUE(WaitFor([&] { return OnScreen(*b) == drawn; })) << mine.toStdString();
        // setText only schedules a repaint, so the screen still shows the old caption while grab()
        // already draws the new one. The two must differ, which proves that the match above
        // depended on the words.
        b->setText(b == accept ? QString::fromUtf8(other.saveButton)
                               : QString::fromUtf8(other.cancelButton));
        EXPECT_NE(Rgb(b->grab().toImage()), OnScreen(*b)) << mine.toStdString();
        b->setText(mine);
      }
      // Closes the dialog without choosing a file, which lets OnSaveAs return.
      fd->reject();
    });
    driver.start(20);
    preview.OnSaveAs();
    EXPECT_TRUE(seen) << "no save dialog";
  }
}

}  // namespace
}  // namespace vimora
