// The preview window on a real X display: placing and sizing, layout, keys, the GIF
// view, the clipboard as another program reads it (xclip) and saving to disk.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMovie>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>

#include "fake_owner.h"
#include "message_box_guard.h"
#include "preview/gif_explorer.h"
#include "preview/preview_dlg.h"
#include "preview/preview_owner.h"
#include "support/wait_for.h"
#include "test_gifs.h"
#include "widgets/image_button.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace vimora {
namespace {

using test::WaitFor;

// ok starts false, so each early return reports a failed run and a caller can tell that from a
// successful read of an empty selection. out holds raw bytes, because the same reader serves both
// text targets and a whole GIF.
struct XclipResult {
  bool ok = false;
  QByteArray out;
};

// Reads the clipboard the way another program does, while our event loop keeps
// serving the selection.
XclipResult ReadClipboardFromOutside(const QString& target) {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                        QStringLiteral("-t"), target, QStringLiteral("-o")});
  XclipResult result;
  if (!xclip.waitForStarted(10000)) return result;
  // The wait has to run the event loop: xclip asks this very process for the selection, so a plain
  // blocking waitForFinished would keep the answer from being sent, and both sides would sit until
  // the timeout.
  if (!WaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 30000)) {
    // The process is killed and then waited for, so that the local QProcess is not destroyed while
    // its child is still running.
    xclip.kill();
    xclip.waitForFinished(5000);
    return result;
  }
  // Both tests are needed, since the exit code means nothing after a crash. xclip also exits with
  // an error when the selection does not offer the requested target, and that ends up as ok being
  // false.
  result.ok = xclip.exitStatus() == QProcess::NormalExit && xclip.exitCode() == 0;
  result.out = xclip.readAllStandardOutput();
  return result;
}

using test::DecodedGif;
using test::DecodeGifBytes;
using test::FakeOwner;
using test::ReadAll;
using test::WriteBytes;
using test::WriteGif;
using test::WriteNoiseGif;

// Gives each test a fresh temporary folder, fake owner and dialog. The working GIF is only named
// in SetUp, not created: a test writes it first and then calls GifDone, or skips the writing to
// get the missing file case.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    owner.gifPath = dir.filePath(QStringLiteral("10-20-30 12-15-2026 4242.gif"));
  }

  // What the toolbar window does when a GIF is done.
  void GifDone(int w, int h) {
    // The view loads the picture before the size is taken from disk and the window is shown. The
    // two steps are independent: for a missing file the view ends up empty, the size is 0, and
    // ShowResult still opens the window.
    dlg.Browser().Navigate(owner.gifPath);
    const float kb = GetFileSizeKB(owner.gifPath);
    dlg.ShowResult(w, h, kb);
  }

  // Waits instead of comparing once, because the X server applies moves and sizes asynchronously.
  // The frame rectangle is compared, not the client area, as that is what the dialog places beside
  // the toolbar.
  bool ShownAt(const QRect& frame) {
    return WaitFor([&] { return dlg.isVisible() && dlg.frameGeometry() == frame; });
  }

  QTemporaryDir dir;
  FakeOwner owner;
  // Declared after owner because it keeps a pointer to it. Members are destroyed in reverse order,
  // so the dialog goes first and its owner outlives it.
  CPreviewDlg dlg{&owner};
};

// --- Sizes and the info line -------------------------------------------------------

TEST(GetFileSizeKBTest, KilobytesOrZero) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString small = dir.filePath("1536.bin");
  const QString empty = dir.filePath("empty.bin");
  ASSERT_TRUE(WriteBytes(small, QByteArray(1536, 'x')));
  ASSERT_TRUE(WriteBytes(empty, QByteArray()));
  // A kilobyte is 1024 bytes here: 1536 / 1024 = 1.5. An empty file, a missing one and a folder
  // all give 0, so a caller cannot tell these cases apart by the size.
  EXPECT_FLOAT_EQ(GetFileSizeKB(small), 1.5f);
  EXPECT_FLOAT_EQ(GetFileSizeKB(empty), 0.0f);
  EXPECT_FLOAT_EQ(GetFileSizeKB(dir.filePath("missing.gif")), 0.0f);
  EXPECT_FLOAT_EQ(GetFileSizeKB(dir.path()), 0.0f);
}

TEST_F(PreviewTest, InfoLineFormat) {
  // Fixes the odd spacing of the text, with a blank before the star and none after it. The size is
  // rounded to one decimal, so 1234.56 becomes 1234.6, and has no thousands separator.
  struct Case {
    int w, h;
    float kb;
    const char* text;
  } cases[] = {
      {50, 40, 1.5f, "50 *40 ,  1.5 K"},
      {640, 360, 0.0f, "640 *360 ,  0.0 K"},
      {1, 1, 1234.56f, "1 *1 ,  1234.6 K"},
  };
  for (const Case& c : cases) {
    // Called without loading a picture, which shows that the line is built from the three
    // arguments alone and not from what the view holds.
    dlg.ShowResult(c.w, c.h, c.kb);
    EXPECT_EQ(dlg.Info().text(), QString::fromUtf8(c.text));
  }
}

TEST_F(PreviewTest, FileOf1536BytesShows1Point5K) {
  // 1,536 bytes of GIF: a real picture padded with trailing bytes after its trailer.
  ASSERT_TRUE(WriteGif(owner.gifPath, 50, 40, 1));
  QByteArray bytes = ReadAll(owner.gifPath);
  // The padding below is 1536 minus the present size, so the picture has to be shorter than that
  // for the file to come out at exactly 1536 bytes, which is 1.5 K.
  ASSERT_LT(bytes.size(), 1536);
  bytes.append(QByteArray(1536 - bytes.size(), '\0'));
  ASSERT_TRUE(WriteBytes(owner.gifPath, bytes));
  GifDone(50, 40);
  EXPECT_EQ(dlg.Info().text(), QStringLiteral("50 *40 ,  1.5 K"));
}

TEST_F(PreviewTest, MissingFileShowsZeroAndAnEmptyPage) {
  GifDone(50, 40);
  EXPECT_EQ(dlg.Info().text(), QStringLiteral("50 *40 ,  0.0 K"));
  EXPECT_FALSE(dlg.Browser().HasImage());
  EXPECT_TRUE(dlg.isVisible());
}

// --- Placing and sizing ----------------------------------------------------------------

TEST_F(PreviewTest, OpensBesideTheToolbarAtTheComputedSize) {
  // Without a window manager the title bar height is the assumed 20 pixels and the
  // window's frame is its client area.
  ASSERT_EQ(dlg.CaptionHeight(), CPreviewDlg::kDefaultCaptionHeight);
  // The expected width is the larger of 200 and gifW + 60. The expected height is the largest of
  // 150, gifH + 20 + 60 and the owner's height + captureH + 40. The wide GIF gives 300 + 60 = 360
  // by 150, since 40 + 80 = 120 and 134 both stay below the minimum. The last case meets it
  // exactly: 140 + 60 = 200 and 70 + 80 = 150.
  struct Case {
    const char* name;
    int gifW, gifH;
    int captureH;
    QSize window;
  } cases[] = {
      // 110 x 120 is below the minimum; the frame (64 + 30 + 40 = 134) is lower still.
      {"small gif, short frame", 50, 40, 30, {200, 150}},
      // The frame 64 + 300 + 40 = 404 is taller than 150.
      {"small gif, tall frame", 50, 40, 300, {200, 404}},
      // 500 + 20 + 60 = 580 beats both 150 and the frame's 404.
      {"tall gif", 50, 500, 300, {200, 580}},
      {"wide gif", 300, 40, 30, {360, 150}},
      {"gif just at the minimum", 140, 70, 30, {200, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner.captureRect.setHeight(c.captureH);
    ASSERT_TRUE(WriteGif(owner.gifPath, c.gifW, c.gifH, 2));
    // Place and size are computed when the window opens, and a visible window keeps what it has.
    // Without hiding it, the later cases would all be measured at the first case's size.
    dlg.hide();
    GifDone(c.gifW, c.gifH);
    // The window starts where the toolbar ends: left edge 100 plus width 288 gives x = 388, with
    // the same top, 50.
    const QRect expected(QPoint(100 + 288, 50), c.window);
    EXPECT_TRUE(ShownAt(expected))
        << "frame at " << dlg.frameGeometry().x() << "," << dlg.frameGeometry().y() << " "
        << dlg.frameGeometry().width() << "x" << dlg.frameGeometry().height();
    EXPECT_EQ(dlg.Browser().ImageSize(), QSize(c.gifW, c.gifH));
  }
}

TEST_F(PreviewTest, SecondGifWhileOpenKeepsPlaceAndSize) {
  ASSERT_TRUE(WriteGif(owner.gifPath, 50, 40, 2));
  GifDone(50, 40);
  ASSERT_TRUE(ShownAt(QRect(388, 50, 200, 150)));

  // The user moves and enlarges the window.
  const QRect userPlace(500, 300, 420, 330);
  // A place and size the dialog would not compute itself, so any recomputation for the second GIF
  // shows up as a change.
  dlg.setGeometry(userPlace);
  ASSERT_TRUE(WaitFor([&] { return dlg.geometry() == userPlace; }));

  ASSERT_TRUE(WriteGif(owner.gifPath, 120, 90, 3, 1));
  GifDone(120, 90);
  // A fixed pause, because a WaitFor on the geometry would succeed at once: it already matches.
  // The pause gives an unwanted move time to arrive before the check.
  QTest::qWait(50);
  EXPECT_EQ(dlg.geometry(), userPlace);
  // The first eight characters cover the dimensions and leave out the kilobytes, which depend on
  // how the GIF was encoded.
  EXPECT_EQ(dlg.Info().text().left(8), QStringLiteral("120 *90 "));
  EXPECT_EQ(dlg.Browser().ImageSize(), QSize(120, 90));
  EXPECT_EQ(dlg.Browser().DisplayedBytes(), ReadAll(owner.gifPath));
}

TEST_F(PreviewTest, ReopensAtTheComputedPlaceAfterClose) {
  ASSERT_TRUE(WriteGif(owner.gifPath, 50, 40, 2));
  GifDone(50, 40);
  ASSERT_TRUE(ShownAt(QRect(388, 50, 200, 150)));
  dlg.setGeometry(600, 400, 300, 250);
  ASSERT_TRUE(WaitFor([&] { return dlg.geometry() == QRect(600, 400, 300, 250); }));

  // The close box only hides the window; the object lives on.
  dlg.close();
  ASSERT_TRUE(WaitFor([&] { return !dlg.isVisible(); }));

  // The toolbar has moved while the window was hidden, so the new place must come from the owner
  // at the moment of reopening: 10 + 288 = 298 across and 20 down, not the old 388, 50 nor the
  // user's 600, 400.
  owner.ownerRect = QRect(10, 20, 288, 64);
  GifDone(50, 40);
  EXPECT_TRUE(ShownAt(QRect(10 + 288, 20, 200, 150)));
  EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &dlg; }));
}

// --- Layout and keys --------------------------------------------------------------------

TEST_F(PreviewTest, LayoutKeepsTheBottomBand) {
  ASSERT_TRUE(WriteGif(owner.gifPath, 50, 40, 2));
  GifDone(50, 40);
  ASSERT_TRUE(ShownAt(QRect(388, 50, 200, 150)));
  const QSize button = CPreviewDlg::kButtonSize;
  // The minimum size, a larger one, and one with odd numbers that would expose any halving or
  // rounding in the layout.
  for (QSize size : {QSize(200, 150), QSize(480, 320), QSize(777, 601)}) {
    SCOPED_TRACE(size.width());
    dlg.resize(size);
    ASSERT_TRUE(WaitFor([&] { return dlg.size() == size; }));
    const int w = size.width(), h = size.height();
    // The view takes everything but the bottom 60 pixels. At 480 x 320 it is 260 high, the info
    // line starts at 265 and the buttons at 285. The wait is for the view alone, so the info line
    // and buttons must be in place by the time it is.
    EXPECT_TRUE(WaitFor([&] { return dlg.Browser().geometry() == QRect(0, 0, w, h - 60); }));
    EXPECT_EQ(dlg.Info().geometry(), QRect(1, h - 55, w, 20));
    EXPECT_EQ(dlg.SaveButton().geometry(), QRect(QPoint(1, h - 35), button));
    // The first button covers x = 1 up to its width, so starting at width + 2 leaves one free
    // pixel between the two.
    EXPECT_EQ(dlg.CopyButton().geometry(), QRect(QPoint(button.width() + 2, h - 35), button));
  }
}

TEST_F(PreviewTest, CannotShrinkBelowTheMinimum) {
  ASSERT_TRUE(WriteGif(owner.gifPath, 50, 40, 2));
  GifDone(50, 40);
  ASSERT_TRUE(ShownAt(QRect(388, 50, 200, 150)));
  EXPECT_EQ(dlg.minimumSize(), QSize(200, 150));
  // Both numbers are below the minimum, so the request has to be clamped in each direction. The
  // pause lets a wrong resize reach the window before it is measured.
  dlg.resize(120, 60);
  QTest::qWait(50);
  EXPECT_EQ(dlg.frameGeometry().size(), QSize(200, 150));
}

TEST_F(PreviewTest, EnterDoesNothingEscapeHides) {
  ASSERT_TRUE(WriteGif(owner.gifPath, 50, 40, 2));
  GifDone(50, 40);
  ASSERT_TRUE(ShownAt(QRect(388, 50, 200, 150)));
  // A widget reports focus only inside the active window, so the focus waits further down would
  // fail if the window were not active yet.
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &dlg; }));
  // The replacement dialog counts its calls and returns an empty name, which means cancel. Should
  // Enter press the save button after all, the test fails on the count instead of hanging in a
  // modal dialog.
  int saveAsked = 0;
  dlg.SetSaveDialog([&](QWidget*) {
    ++saveAsked;
    return QString();
  });
  // A marker text: if Enter triggered the copy button, the GIF would replace it.
  QApplication::clipboard()->setText(QStringLiteral("before"));

  // Enter does nothing wherever the focus is, a button included.
  for (QWidget* focus :
       {static_cast<QWidget*>(&dlg.Browser()), static_cast<QWidget*>(&dlg.CopyButton()),
        static_cast<QWidget*>(&dlg.SaveButton())}) {
    focus->setFocus();
    ASSERT_TRUE(WaitFor([&] { return focus->hasFocus(); }));
    // The main key and the keypad key have different codes in Qt. QDialog treats both as a press
    // of the default button, so both have to be tried on every focus widget.
    QTest::keyClick(focus, Qt::Key_Return);
    QTest::keyClick(focus, Qt::Key_Enter, Qt::KeypadModifier);
  }
  // Calls the slot directly as well, without a key. The stock QDialog::accept would hide the
  // window and set the result to 1, so the dialog's own version must leave both alone.
  dlg.accept();
  QTest::qWait(50);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), 0);
  EXPECT_EQ(saveAsked, 0);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));

  dlg.Browser().setFocus();
  QTest::keyClick(&dlg.Browser(), Qt::Key_Escape);
  EXPECT_TRUE(WaitFor([&] { return !dlg.isVisible(); }));
}

TEST_F(PreviewTest, ButtonsCarryTheirCaptionsIconsAndTip) {
  EXPECT_EQ(dlg.SaveButton().text(), QStringLiteral("保存到..."));
  EXPECT_EQ(dlg.CopyButton().text(), QStringLiteral("复制到QQ"));
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Preview"));
  EXPECT_TRUE(dlg.SaveButton().HasIcon());
  EXPECT_TRUE(dlg.CopyButton().HasIcon());
  EXPECT_EQ(dlg.CopyButton().TipText(),
            QStringLiteral("复制后，您可以用 Ctrl+V 将动画粘贴到 QQ 聊天窗口"));
  EXPECT_TRUE(dlg.CopyButton().IsTipActive());
  EXPECT_FALSE(dlg.SaveButton().HasTipTool());
  for (CImageButton* b : {&dlg.SaveButton(), &dlg.CopyButton()}) {
    // The hover background is the resting one lightened by 30 as far as it goes.
    const QColor idle = b->GetStateColor(CImageButton::ColorIdleBack);
    const QColor hot = b->GetStateColor(CImageButton::ColorHotBack);
    // One amount is used for the three channels, limited by the brightest, so their differences
    // are kept. With a resting colour of 240, 230, 200 the room is min(15, 25, 55, 30) = 15, which
    // gives 255, 245, 215.
    const int room = std::min({255 - idle.red(), 255 - idle.green(), 255 - idle.blue(), 30});
    EXPECT_EQ(hot, QColor(idle.red() + room, idle.green() + room, idle.blue() + room));
  }
}

// --- The GIF view ---------------------------------------------------------------------

TEST_F(PreviewTest, ViewAnimatesOnAPageWithMargins) {
  ASSERT_TRUE(WriteGif(owner.gifPath, 300, 200, 3));
  GifDone(300, 200);
  CGifexplorer& view = dlg.Browser();
  ASSERT_TRUE(view.HasImage());
  ASSERT_NE(view.Movie(), nullptr);
  EXPECT_EQ(view.Movie()->frameCount(), 3);
  // The page is the picture plus 16 pixels in each direction, so 300 x 200 becomes 316 x 216.
  EXPECT_EQ(view.widget()->size(), QSize(300 + 16, 200 + 16));
  // Playback may already have moved on, so the test notes whichever frame is current and waits for
  // a different one instead of assuming it starts at 0.
  const int first = view.Movie()->currentFrameNumber();
  EXPECT_TRUE(WaitFor([&] { return view.Movie()->currentFrameNumber() != first; }));

  // A view smaller than the page scrolls.
  dlg.resize(200, 150);
  // The window opened at 360 x 280, whose view of 360 x 220 held the whole 316 x 216 page. At 200
  // x 150 the view is 200 x 90, too small both ways, so both scroll bars must get a range.
  EXPECT_TRUE(WaitFor([&] {
    return view.horizontalScrollBar()->maximum() > 0 && view.verticalScrollBar()->maximum() > 0;
  }));
}

TEST_F(PreviewTest, ViewKeepsPlayingAfterTheFileIsGone) {
  ASSERT_TRUE(WriteGif(owner.gifPath, 40, 30, 3));
  const QByteArray bytes = ReadAll(owner.gifPath);
  GifDone(40, 30);
  // Removed only after the view has loaded it. From here on nothing can be read from disk again,
  // so whatever still plays comes from the view's own bytes.
  ASSERT_TRUE(QFile::remove(owner.gifPath));
  CGifexplorer& view = dlg.Browser();
  EXPECT_TRUE(view.HasImage());
  EXPECT_EQ(view.DisplayedBytes(), bytes);
  // Several loops through the three frames, all read from memory.
  int changes = 0;
  int last = view.Movie()->currentFrameNumber();
  // Seven changes of a three-frame GIF take it past its end more than twice. Going back to the
  // first frame is the critical point, as a movie that read from the file would have to return to
  // it there.
  EXPECT_TRUE(WaitFor([&] {
    const int now = view.Movie()->currentFrameNumber();
    if (now != last) ++changes;
    last = now;
    return changes >= 7;
  }));
  EXPECT_TRUE(view.Movie()->isValid());
}

TEST_F(PreviewTest, UnreadableFilesGiveAnEmptyPage) {
  const QString garbage = dir.filePath("garbage.gif");
  // The signature is right and the rest is not, so looking at the first bytes is not enough: the
  // view has to find out that the picture cannot be decoded.
  ASSERT_TRUE(WriteBytes(garbage, QByteArray("GIF89a this is not a picture")));
  const QString empty = dir.filePath("empty.gif");
  ASSERT_TRUE(WriteBytes(empty, QByteArray()));
  ASSERT_TRUE(WriteGif(owner.gifPath, 40, 30, 2));
  for (const QString& path : {garbage, empty, dir.path(), dir.filePath("missing.gif"), QString()}) {
    SCOPED_TRACE(path.toStdString());
    // A good GIF is loaded again before each bad path, so the empty page is proved to come from
    // that path and not left over from the previous one.
    dlg.Browser().Navigate(owner.gifPath);
    ASSERT_TRUE(dlg.Browser().HasImage());
    dlg.Browser().Navigate(path);
    EXPECT_FALSE(dlg.Browser().HasImage());
    EXPECT_TRUE(dlg.Browser().DisplayedBytes().isEmpty());
    EXPECT_EQ(dlg.Browser().Movie(), nullptr);
    // Location gives back the path that was asked for even when nothing could be shown from it.
    EXPECT_EQ(dlg.Browser().Location(), path);
  }
}

// --- Copy for chat ----------------------------------------------------------------------

class CopyTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    QProcess probe;
    probe.start(QStringLiteral("xclip"), {QStringLiteral("-version")});
    ASSERT_TRUE(probe.waitForFinished(10000) && probe.exitCode() == 0)
        << "xclip is needed to read the clipboard from another process";
    // The copies go to the user's cache folder: a private one for each test.
    ASSERT_TRUE(cacheHome.isValid());
    // The dialog is a member of the base fixture and already exists at this point, so the redirect
    // works only as long as the cache folder is looked up when a copy is made and not when the
    // dialog is built.
    UseCacheHome(cacheHome.path());
  }
  // The variable belongs to the whole process, so it must be put back for later tests. Unset and
  // empty are different states, which is why the flag is kept beside the value.
  void TearDown() override {
    if (hadCache)
      qputenv("XDG_CACHE_HOME", savedCache);
    else
      qunsetenv("XDG_CACHE_HOME");
  }

  void UseCacheHome(const QString& path) {
    qputenv("XDG_CACHE_HOME", QFile::encodeName(path));
    copyFolder = path + QStringLiteral("/vimora");
  }
  // The copies kept in the cache folder.
  QStringList Copies() const {
    return QDir(copyFolder).entryList({QStringLiteral("copy-*.gif")}, QDir::Files | QDir::Hidden);
  }

  // TARGETS is the standard X selection target whose answer is the list of formats on offer, one
  // per line in xclip's output.
  QStringList Targets() {
    const XclipResult r = ReadClipboardFromOutside(QStringLiteral("TARGETS"));
    EXPECT_TRUE(r.ok);
    return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
  }

  QByteArray Read(const char* target) {
    const XclipResult r = ReadClipboardFromOutside(QString::fromLatin1(target));
    EXPECT_TRUE(r.ok) << target;
    return r.out;
  }

  // This member and the next are initialized when the fixture is built, before SetUp changes the
  // variable, so they hold the value from outside the test.
  const bool hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
  const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
  QTemporaryDir cacheHome;
  QString copyFolder;
};

// Uses lstat, so a link is reported for itself and not for what it points to. The mask keeps the
// permission bits with setuid, setgid and sticky. A path that cannot be examined gives 0, which
// matches no mode expected here.
mode_t Mode(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(CopyTest, OffersTheAnimationAndTheFileButNoStillImage) {
  ASSERT_TRUE(WriteGif(owner.gifPath, 64, 48, 4));
  const QByteArray bytes = ReadAll(owner.gifPath);
  GifDone(64, 48);
  dlg.OnCopyForChat();

  const QStringList targets = Targets();
  for (const char* format :
       {"image/gif", "text/uri-list", "x-special/gnome-copied-files", "text/html"}) {
    EXPECT_TRUE(targets.contains(QString::fromLatin1(format))) << format;
  }
  // A program that finds a still format may take it and lose the animation, so image/gif is the
  // only image target allowed. application/x-qt-image is what Qt lists when image data is put on
  // the clipboard.
  for (const QString& t : targets) {
    EXPECT_FALSE(t.startsWith("image/") && t != "image/gif") << t.toStdString();
    EXPECT_NE(t, QStringLiteral("PIXMAP"));
    EXPECT_NE(t, QStringLiteral("application/x-qt-image"));
  }

  const QByteArray gif = Read("image/gif");
  EXPECT_EQ(gif, bytes);
  const DecodedGif shape = DecodeGifBytes(gif);
  EXPECT_TRUE(shape.ok);
  EXPECT_EQ(shape.FrameCount(), 4);
  EXPECT_EQ(QSize(shape.width, shape.height), QSize(64, 48));

  // Every format names the same file: a copy of ours in the user's cache folder, which
  // only they may read.
  const QString kept = dlg.LastCopyFile();
  ASSERT_FALSE(kept.isEmpty());
  EXPECT_EQ(QFileInfo(kept).absolutePath(), copyFolder);
  EXPECT_EQ(ReadAll(kept), bytes);
  EXPECT_EQ(Mode(copyFolder), 0700u);
  EXPECT_EQ(Mode(kept), 0600u);
  const QByteArray url = QUrl::fromLocalFile(kept).toEncoded();
  // Lines of a uri-list end in a line break, hence the trimming. The gnome format is compared
  // untrimmed on the next line: the word copy, one newline and the URL, with nothing after it.
  EXPECT_EQ(Read("text/uri-list").trimmed(), url);
  EXPECT_EQ(Read("x-special/gnome-copied-files"), "copy\n" + url);
  EXPECT_EQ(QString::fromUtf8(Read("text/html")), "<img src=\"" + QString::fromUtf8(url) + "\">");
}

TEST_F(CopyTest, LargeAnimationCrossesWhole) {
  // Noise does not compress, so this GIF is far larger than one X request and goes
  // over the clipboard in increments.
  ASSERT_TRUE(WriteNoiseGif(owner.gifPath, 640, 480, 6));
  const QByteArray bytes = ReadAll(owner.gifPath);
  // Makes sure that the noise really produced a large file. A small one would cross in a single
  // transfer and prove nothing about increments.
  ASSERT_GT(bytes.size(), 1024 * 1024);
  GifDone(640, 480);
  dlg.OnCopyForChat();
  const QByteArray gif = Read("image/gif");
  EXPECT_EQ(gif.size(), bytes.size());
  // Compared as a plain truth value so that a mismatch does not print megabytes of bytes; the size
  // check before it gives the readable hint.
  EXPECT_TRUE(gif == bytes);
  EXPECT_EQ(DecodeGifBytes(gif).FrameCount(), 6);
}

TEST_F(CopyTest, FileUrlIsPercentEncoded) {
  UseCacheHome(cacheHome.filePath(QStringLiteral("动画 & 100% #1")));
  ASSERT_TRUE(QDir().mkpath(cacheHome.filePath(QStringLiteral("动画 & 100% #1"))));
  ASSERT_TRUE(WriteGif(owner.gifPath, 20, 20, 2));
  GifDone(20, 20);
  dlg.OnCopyForChat();
  const QByteArray uri = Read("text/uri-list").trimmed();
  EXPECT_TRUE(uri.startsWith("file:///"));
  EXPECT_FALSE(uri.contains(' '));
  // A bare # would start a fragment and cut the path short when the URL is parsed. In encoded form
  // the blank becomes %20, the # becomes %23 and 100% becomes 100%25.
  EXPECT_FALSE(uri.contains('#'));
  EXPECT_TRUE(uri.contains("%25"));  // the percent sign itself
  // The round trip shows that the encoding loses nothing: decoded again, the URL names exactly the
  // file that was kept.
  EXPECT_EQ(QUrl::fromEncoded(uri).toLocalFile(), dlg.LastCopyFile());
  EXPECT_TRUE(QFileInfo::exists(QUrl::fromEncoded(uri).toLocalFile()));
  // The ampersand must not break the HTML attribute.
  EXPECT_FALSE(Read("text/html").contains(" & "));
}

TEST_F(CopyTest, CopyOutlivesTheWorkingFile) {
  ASSERT_TRUE(WriteGif(owner.gifPath, 32, 24, 3));
  const QByteArray first = ReadAll(owner.gifPath);
  GifDone(32, 24);
  ASSERT_TRUE(QFile::remove(owner.gifPath));

  // The picture is still on display, so it is still what gets copied.
  QTest::mouseClick(&dlg.CopyButton(), Qt::LeftButton);
  EXPECT_EQ(Read("image/gif"), first);
  const QString kept = dlg.LastCopyFile();
  EXPECT_EQ(ReadAll(kept), first);

  // The next GIF reuses the working path; the next copy takes the place of the first,
  // which a paste can no longer ask for.
  ASSERT_TRUE(WriteGif(owner.gifPath, 48, 24, 2, 3));
  const QByteArray second = ReadAll(owner.gifPath);
  GifDone(48, 24);
  dlg.OnCopyForChat();
  EXPECT_EQ(Read("image/gif"), second);
  EXPECT_NE(dlg.LastCopyFile(), kept);
  EXPECT_EQ(ReadAll(dlg.LastCopyFile()), second);
  EXPECT_FALSE(QFileInfo::exists(kept));
  // Exactly one copy is left, the newest. Each new picture gets a new name and the previous copy
  // is removed, so the folder does not grow with use.
  EXPECT_EQ(Copies(), QStringList{QFileInfo(dlg.LastCopyFile()).fileName()});

  // Copying the same picture again names the same file instead of another one.
  const QString secondKept = dlg.LastCopyFile();
  // The displayed bytes have not changed since the last copy, so the file already kept is used
  // again. This is why neither the name nor the count may change.
  dlg.OnCopyForChat();
  EXPECT_EQ(dlg.LastCopyFile(), secondKept);
  EXPECT_EQ(Copies().size(), 1);
}

// The cache folder is the user's: of what is in it, only the copies an earlier run made
// go, and nothing there is written over.
TEST_F(CopyTest, OnlyEarlierCopiesLeaveTheCacheFolder) {
  ASSERT_TRUE(QDir().mkpath(copyFolder));
  // mkpath leaves the mode to the umask, and a folder open to others is refused for copies. It is
  // closed here, or no copy would be made and the cleaning would not be tested.
  QFile::setPermissions(copyFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString earlier = copyFolder + QStringLiteral("/copy-20200101-000000.gif");
  const QString earlierSecond = copyFolder + QStringLiteral("/copy-20200101-000000-2.gif");
  const QString notes = copyFolder + QStringLiteral("/notes.txt");
  // Fits the copy-*.gif pattern but has no date and time in its name. A cleanup that matched by
  // the loose pattern would delete this file of the user's.
  const QString likeOurs = copyFolder + QStringLiteral("/copy-mine.gif");
  // The name fits an earlier copy exactly, but it is a link. It must survive, and so must the file
  // it points to outside the folder.
  const QString linked = copyFolder + QStringLiteral("/copy-20200101-000001.gif");
  const QString work = copyFolder + QStringLiteral("/vimora-AbC123");
  const QString precious = dir.filePath(QStringLiteral("precious.gif"));
  ASSERT_TRUE(WriteBytes(earlier, QByteArray("an earlier copy")));
  ASSERT_TRUE(WriteBytes(earlierSecond, QByteArray("another")));
  ASSERT_TRUE(WriteBytes(notes, QByteArray("notes")));
  ASSERT_TRUE(WriteBytes(likeOurs, QByteArray("mine")));
  ASSERT_TRUE(WriteBytes(precious, QByteArray("precious")));
  ASSERT_TRUE(QFile::link(precious, linked));
  ASSERT_TRUE(QDir().mkpath(work));

  ASSERT_TRUE(WriteGif(owner.gifPath, 16, 16, 2));
  GifDone(16, 16);
  dlg.OnCopyForChat();
  const QString kept = dlg.LastCopyFile();
  ASSERT_FALSE(kept.isEmpty());
  EXPECT_EQ(ReadAll(kept), ReadAll(owner.gifPath));
  EXPECT_FALSE(QFileInfo::exists(earlier));
  EXPECT_FALSE(QFileInfo::exists(earlierSecond));
  EXPECT_EQ(ReadAll(notes), QByteArray("notes"));
  EXPECT_EQ(ReadAll(likeOurs), QByteArray("mine"));
  EXPECT_TRUE(QFileInfo(linked).isSymLink());
  EXPECT_EQ(ReadAll(precious), QByteArray("precious"));
  EXPECT_TRUE(QFileInfo(work).isDir());
}

TEST_F(CopyTest, WithoutAPrivateCacheFolderOnlyTheAnimationIsOffered) {
  ASSERT_TRUE(WriteGif(owner.gifPath, 24, 24, 2));
  const QByteArray bytes = ReadAll(owner.gifPath);
  GifDone(24, 24);
  const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  // The link's target is itself private, so the third case can be refused only for being a link
  // and not for the permissions behind it.
  QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const struct {
    const char* what;
    std::function<bool(const QString& home)> make;
  } cases[] = {
      {"the cache home is a file",
       [](const QString& home) { return WriteBytes(home, QByteArray("file")); }},
      {"our folder there is a file",
       [](const QString& home) {
         return QDir().mkpath(home) && WriteBytes(home + "/vimora", QByteArray("file"));
       }},
      {"our folder there is a link",
       [&](const QString& home) {
         return QDir().mkpath(home) && QFile::link(elsewhere, home + "/vimora");
       }},
      {"our folder there is open to others",
       [](const QString& home) {
         return QDir().mkpath(home + "/vimora") &&
                QFile::setPermissions(home + "/vimora", QFile::ReadOwner | QFile::WriteOwner |
                                                            QFile::ExeOwner | QFile::ReadOther |
                                                            QFile::ExeOther);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds its own cache home, named 1 to 4, so the obstacle of one case cannot
    // influence the next.
    const QString home = cacheHome.filePath(QString::number(++n));
    ASSERT_TRUE(c.make(home));
    UseCacheHome(home);
    dlg.OnCopyForChat();
    // No file can be named; the picture itself still goes.
    EXPECT_TRUE(dlg.LastCopyFile().isEmpty());
    const QStringList targets = Targets();
    EXPECT_TRUE(targets.contains(QStringLiteral("image/gif")));
    EXPECT_FALSE(targets.contains(QStringLiteral("text/uri-list")));
    EXPECT_FALSE(targets.contains(QStringLiteral("x-special/gnome-copied-files")));
    EXPECT_FALSE(targets.contains(QStringLiteral("text/html")));
    EXPECT_EQ(Read("image/gif"), bytes);
  }
  // Shows that nothing was written through the link, even though writing there would have been
  // possible.
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(CopyTest, NothingDisplayedCopiesNothing) {
  QApplication::clipboard()->setText(QStringLiteral("kept"));
  ASSERT_TRUE(WaitFor([] { return QApplication::clipboard()->text() == "kept"; }));
  GifDone(50, 40);  // no file
  dlg.OnCopyForChat();
  EXPECT_TRUE(dlg.LastCopyFile().isEmpty());
  // UTF8_STRING is the X target for plain text. Finding the old text there proves that the copy
  // left the clipboard alone instead of clearing it or offering an empty GIF.
  EXPECT_EQ(Read("UTF8_STRING"), QByteArray("kept"));
  EXPECT_FALSE(Targets().contains(QStringLiteral("image/gif")));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);
}

// --- Save as -----------------------------------------------------------------------

class SaveTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    ASSERT_TRUE(WriteGif(owner.gifPath, 40, 30, 3));
    gif = ReadAll(owner.gifPath);
    dlg.Browser().Navigate(owner.gifPath);
    ASSERT_EQ(dlg.Browser().DisplayedBytes(), gif);
    // Stands in for the modal save dialog. It counts the question, lets a test change things while
    // it would be open, and only then returns the name. An empty chosen means that the user
    // cancelled.
    dlg.SetSaveDialog([this](QWidget*) {
      ++asked;
      if (whileAsking) whileAsking();
      return chosen;
    });
    dlg.SetMessageBox([this](QWidget*, const QString& text) { messages << text; });
  }

  // The expected bytes, read once in SetUp. Tests later delete or overwrite the working file, so
  // it cannot serve as the reference itself.
  QByteArray gif;
  QString chosen;
  int asked = 0;
  // Runs while the save dialog would be open.
  std::function<void()> whileAsking;
  QStringList messages;
};

TEST_F(SaveTest, CopiesToANewName) {
  chosen = dir.filePath(QStringLiteral("saved.gif"));
  QTest::mouseClick(&dlg.SaveButton(), Qt::LeftButton);
  EXPECT_EQ(ReadAll(chosen), gif);
  EXPECT_EQ(ReadAll(owner.gifPath), gif);
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SaveTest, ReplacesAnExistingFile) {
  chosen = dir.filePath(QStringLiteral("old.gif"));
  // Far longer than the GIF, so overwriting in place without truncating would leave a tail of old
  // bytes and fail the comparison.
  ASSERT_TRUE(WriteBytes(chosen, QByteArray(100000, 'o')));
  dlg.OnSaveAs();
  EXPECT_EQ(ReadAll(chosen), gif);
  EXPECT_TRUE(messages.isEmpty());
  // Nothing of the temporary file is left beside the target.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(SaveTest, FollowsLinksButNotAnotherUsersInASharedStickyFolder) {
  // As /tmp: sticky, everyone may write, owned by root (this test's user).
  const QString shared = dir.filePath(QStringLiteral("shared"));
  ASSERT_TRUE(QDir().mkpath(shared));
  // Set explicitly, because mkpath applies the umask and would not set the sticky bit.
  ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 01777), 0);
  const QString mine = dir.filePath(QStringLiteral("mine.gif"));
  const QByteArray before("a file of the user's own");
  const QString link = shared + QStringLiteral("/demo.gif");
  const struct {
    const char* what;
    uid_t owner;  // of the link
    bool followed;
  } cases[] = {
      {"another user's link", 64123, false},
      {"the user's own link", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    QFile::remove(link);
    QFile::remove(mine);
    ASSERT_TRUE(WriteBytes(mine, before));
    // A mode that differs from the usual 0644 and from a private 0600, so the check below can tell
    // that a replaced file keeps its permissions and does not get a default.
    ASSERT_EQ(chmod(QFile::encodeName(mine).constData(), 0640), 0);
    ASSERT_EQ(symlink(QFile::encodeName(mine).constData(), QFile::encodeName(link).constData()), 0);
    // lchown changes the link and not its target, so the two cases differ in nothing but who owns
    // the link. Giving it to another user requires root.
    ASSERT_EQ(lchown(QFile::encodeName(link).constData(), c.owner, c.owner), 0);
    chosen = link;
    dlg.OnSaveAs();
    if (c.followed) {
      EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
      EXPECT_EQ(ReadAll(mine), gif);
      // Qt uses one hex digit each for owner, current user, group and others. The user digit
      // repeats the owner's here because the test's user owns the file, so 0640 is read-write
      // twice plus group read.
      EXPECT_EQ(QFileInfo(mine).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner |
                                                            QFile::ReadUser | QFile::WriteUser |
                                                            QFile::ReadGroup);
    } else {
      ASSERT_EQ(messages.size(), 1);
      EXPECT_TRUE(messages.first().startsWith(QStringLiteral("保存失败：")));
      EXPECT_TRUE(messages.first().contains(QStringLiteral("uid 64123")))
          << messages.first().toStdString();
      EXPECT_EQ(ReadAll(mine), before);
    }
    // The link must still be a link in both cases: when it is followed, the GIF goes into the file
    // behind it and does not take the link's own place. The listings after this look for temporary
    // files beside the link and beside its target.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System |
                                     QDir::Hidden),
              QStringList{QStringLiteral("demo.gif")});
    EXPECT_FALSE(QDir(dir.path())
                     .entryList(QDir::Files | QDir::Hidden)
                     .filter(QStringLiteral(".mine.gif"))
                     .size());
  }
}

TEST_F(SaveTest, CancelDoesNothing) {
  chosen.clear();
  dlg.OnSaveAs();
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(SaveTest, UnwritableTargetsAreReportedOnce) {
  // Places that fail for root too: a folder that does not exist, a "folder" that is a
  // regular file, and /proc.
  const QString plainFile = dir.filePath(QStringLiteral("plain"));
  ASSERT_TRUE(WriteBytes(plainFile, QByteArray("plain")));
  for (const QString& target :
       {dir.filePath(QStringLiteral("no such folder/a.gif")), plainFile + QStringLiteral("/a.gif"),
        QStringLiteral("/proc/vimora-preview-test.gif")}) {
    SCOPED_TRACE(target.toStdString());
    messages.clear();
    chosen = target;
    dlg.OnSaveAs();
    // Exactly one message per failed save: neither silence nor a second report of the same error
    // from another step.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith(QStringLiteral("保存失败：")))
        << messages.first().toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(ReadAll(owner.gifPath), gif);
  }
  EXPECT_EQ(ReadAll(plainFile), QByteArray("plain"));
}

TEST_F(SaveTest, WritesTheGifOnDisplayWhateverBecameOfItsFile) {
  // The working file belongs to the toolbar: the next make GIF deletes it and writes
  // another, which may have failed or be still under way.
  const QString other = dir.filePath(QStringLiteral("other.gif"));
  ASSERT_TRUE(WriteGif(other, 64, 20, 2, 1));
  const QByteArray otherGif = ReadAll(other);
  struct Case {
    const char* name;
    std::function<bool()> change;
  } cases[] = {
      {"deleted", [&] { return QFile::remove(owner.gifPath); }},
      {"empty", [&] { return WriteBytes(owner.gifPath, QByteArray()); }},
      {"half written", [&] { return WriteBytes(owner.gifPath, gif.left(gif.size() / 2)); }},
      {"another GIF", [&] { return WriteBytes(owner.gifPath, otherGif); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is restored and loaded again before each change, since the previous case damaged it
    // and the view must start from the intact GIF.
    ASSERT_TRUE(WriteBytes(owner.gifPath, gif));
    dlg.Browser().Navigate(owner.gifPath);
    ASSERT_TRUE(c.change());
    // A new name for each case, so a good file saved by an earlier one cannot hide a failure.
    chosen = dir.filePath(QStringLiteral("saved-%1.gif").arg(++n));
    dlg.OnSaveAs();
    EXPECT_TRUE(messages.isEmpty());
    const QByteArray saved = ReadAll(chosen);
    EXPECT_EQ(saved, gif);
    const DecodedGif shape = DecodeGifBytes(saved);
    EXPECT_TRUE(shape.ok);
    EXPECT_EQ(QSize(shape.width, shape.height), QSize(40, 30));
    EXPECT_EQ(shape.FrameCount(), 3);
  }
}

TEST_F(SaveTest, TheGifShownWhenSaveWasPressedIsTheOneWritten) {
  // A GIF finishes while the user is still choosing a name.
  const QString next = dir.filePath(QStringLiteral("next.gif"));
  ASSERT_TRUE(WriteGif(next, 64, 20, 2, 1));
  // Runs inside OnSaveAs, between the question and the writing. The bytes therefore have to be
  // taken before the dialog opens; taking them afterwards would write next.gif.
  whileAsking = [&] { dlg.Browser().Navigate(next); };
  chosen = dir.filePath(QStringLiteral("saved.gif"));
  dlg.OnSaveAs();
  // Confirms that the view really switched to the other GIF during the save, without which the
  // check after it would prove nothing.
  ASSERT_EQ(dlg.Browser().DisplayedBytes(), ReadAll(next));
  EXPECT_EQ(ReadAll(chosen), gif);
}

TEST_F(SaveTest, NothingOnDisplayIsSaidAndNoNameAsked) {
  const QStringList before = QDir(dir.path()).entryList(QDir::Files);
  for (const QString& shown : {dir.filePath(QStringLiteral("missing.gif")), QString()}) {
    dlg.Browser().Navigate(shown);
    messages.clear();
    // A usable name is waiting, so if the dialog were asked after all, a file would appear and the
    // folder listing would differ as well as the count.
    chosen = dir.filePath(QStringLiteral("saved.gif"));
    dlg.OnSaveAs();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(messages, QStringList{QStringLiteral("没有可保存的GIF动画。")});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
  }
}

// Makes every file write of this process past `bytes` fail, as a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    // Past the limit the kernel also raises SIGXFSZ, which would end the process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Only the soft limit is lowered. The hard one stays as it was, so the destructor can raise
    // the soft limit again without special rights.
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // Undone in this order so that the default SIGXFSZ action does not return while the low limit
  // still applies.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
  bool ok_ = false;
};

TEST_F(SaveTest, FailedWriteKeepsTheTargetAsItWas) {
  chosen = dir.filePath(QStringLiteral("precious.gif"));
  ASSERT_TRUE(WriteBytes(chosen, QByteArray("precious")));
  const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
  // Half of the size is used as the limit, so this keeps it at 32 bytes or more: the write starts
  // properly and fails on the way, not at the first byte.
  ASSERT_GT(gif.size(), 64);
  {
    // The limit covers the whole process, so its scope is kept to the save itself. It is lifted
    // before the checks, which may have to write output of their own.
    FileSizeLimit limit(gif.size() / 2);
    ASSERT_TRUE(limit.ok());
    dlg.OnSaveAs();
  }
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages.first().startsWith(QStringLiteral("保存失败：")))
      << messages.first().toStdString();
  EXPECT_EQ(ReadAll(chosen), QByteArray("precious"));
  // Nor is a half-written temporary file left beside it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
}

// The working folder goes at close, and whatever was saved in it: a save that would land
// there, however the path reaches it, is refused with one message naming the folder.
TEST_F(SaveTest, IntoTheWorkingFolderIsRefused) {
  owner.workDir = dir.path();  // the working GIF's own folder, as the toolbar has it
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("inner")));
  QTemporaryDir other;
  ASSERT_TRUE(other.isValid());
  const QString linkedFolder = other.filePath(QStringLiteral("to work"));
  ASSERT_TRUE(QFile::link(dir.path(), linkedFolder));
  const QString linkedFile = other.filePath(QStringLiteral("to new.gif"));
  // The link dangles: its target in the working folder does not exist yet. Resolving it must
  // therefore work without the final file, or the save would create that file in the folder.
  ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("not yet.gif")), linkedFile));
  // Taken after the inner folder was made, so that it belongs to the expected state. Hidden
  // entries are included to catch a temporary file left by a refused save.
  const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden);

  const struct {
    const char* what;
    QString target;
  } cases[] = {
      {"the working GIF itself", owner.gifPath},
      {"a new name beside it", dir.filePath(QStringLiteral("saved.gif"))},
      {"a folder inside it", dir.filePath(QStringLiteral("inner/saved.gif"))},
      {"spelt through ..", other.path() + QStringLiteral("/../") +
                               QFileInfo(dir.path()).fileName() + QStringLiteral("/saved.gif")},
      {"through a linked folder", linkedFolder + QStringLiteral("/saved.gif")},
      {"a link to a file there", linkedFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    messages.clear();
    chosen = c.target;
    dlg.OnSaveAs();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith(QStringLiteral("保存失败：")))
        << messages.first().toStdString();
    EXPECT_TRUE(messages.first().contains(QDir::toNativeSeparators(dir.path())))
        << messages.first().toStdString();
    EXPECT_TRUE(messages.first().contains(QStringLiteral("关闭时会被删除")))
        << messages.first().toStdString();
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden), before);
  EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("inner"))).isEmpty());
  EXPECT_EQ(ReadAll(owner.gifPath), gif);

  // Anywhere else the same GIF is saved.
  messages.clear();
  // workDir is still set, so this shows that the refusal depends on where the file would land and
  // does not block saving altogether.
  chosen = other.filePath(QStringLiteral("saved.gif"));
  dlg.OnSaveAs();
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
  EXPECT_EQ(ReadAll(chosen), gif);
}

TEST_F(SaveTest, SavingOntoTheWorkingFileItselfKeepsIt) {
  // This test gives no working folder, so the refusal does not apply and source and target are the
  // same file. The bytes come from the view, so replacing the file cannot destroy what is being
  // written.
  chosen = owner.gifPath;
  dlg.OnSaveAs();
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_EQ(ReadAll(owner.gifPath), gif);
}

// The real dialogs, driven the way a user would.
TEST_F(PreviewTest, SaveDialogAsksForAGifAndAddsTheSuffix) {
  ASSERT_TRUE(WriteGif(owner.gifPath, 40, 30, 2));
  dlg.Browser().Navigate(owner.gifPath);
  bool seen = false;
  QTimer driver;
  // OnSaveAs blocks in the dialog's own event loop, so the test cannot act after the call. The
  // timer is started beforehand and fires inside that loop, doing nothing until the file dialog is
  // the active modal widget.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!fd) return;
    driver.stop();
    seen = true;
    EXPECT_EQ(fd->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(fd->defaultSuffix(), QStringLiteral("gif"));
    EXPECT_EQ(fd->nameFilters(), QStringList{QStringLiteral("Animated Gif File(*.gif)")});
    EXPECT_FALSE(fd->testOption(QFileDialog::DontConfirmOverwrite));
    fd->setDirectory(dir.path());
    fd->selectFile(QStringLiteral("typed without suffix"));
    // Queued, so the dialog closes after this handler has returned and not in the middle of it.
    QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
  });
  driver.start(20);
  dlg.OnSaveAs();
  EXPECT_TRUE(seen);
  EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("typed without suffix.gif"))),
            ReadAll(owner.gifPath));
}

TEST_F(PreviewTest, FailedSaveShowsOneMessageBox) {
  ASSERT_TRUE(WriteGif(owner.gifPath, 40, 30, 2));
  dlg.Browser().Navigate(owner.gifPath);
  dlg.SetSaveDialog([](QWidget*) { return QStringLiteral("/proc/vimora-preview-test.gif"); });
  QStringList shown;
  test::ExpectMessageBoxes expected;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    shown << box->text();
    // The timer keeps running after the box is closed, unlike in the file dialog test. A second
    // box would be recorded and closed too, so the count of one is a real check and an extra box
    // cannot hang the test.
    box->accept();
  });
  driver.start(20);
  dlg.OnSaveAs();
  driver.stop();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown.first().startsWith(QStringLiteral("保存失败：")));
}

}  // namespace
}  // namespace vimora
