// The bitmap button on a real X display: the picture it shows is read back from the
// widget (grab) or from the screen, and compared pixel for pixel with the images it was
// given. The pointer is the real X pointer, moved with QCursor::setPos.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>

#include "widgets/my_bitmap_button.h"
#include "widgets/resources.h"

namespace vimora {
namespace {

constexpr int kWaitMs = 10000;

QImage Rgb(const QImage& image) {
  return image.convertToFormat(QImage::Format_RGB32);
}

// True when `shown` carries image `id` at its top-left corner, over the part both cover.
bool Carries(const QImage& shown, int id) {
  const QImage want = Rgb(res::Pixmap(id).toImage());
  if (want.isNull() || shown.isNull()) return false;
  const QImage got = Rgb(shown);
  const int w = std::min(got.width(), want.width());
  const int h = std::min(got.height(), want.height());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (got.pixel(x, y) != want.pixel(x, y)) return false;
    }
  }
  return true;
}

// Which of the candidate images the picture shows; 0 for none of them.
int Which(const QImage& shown, std::initializer_list<int> candidates) {
  for (int id : candidates) {
    if (Carries(shown, id)) return id;
  }
  return 0;
}

QImage Grabbed(QWidget& w) {
  return w.grab().toImage();
}

QImage OnScreen(const QWidget& w) {
  const QPoint g = w.mapToGlobal(QPoint(0, 0));
  return w.screen()->grabWindow(0, g.x(), g.y(), w.width(), w.height()).toImage();
}

// Exposes the state flags so that every painting rule can be checked on its own.
class ProbeButton : public CMyBitmapButton {
 public:
  using CMyBitmapButton::CMyBitmapButton;
  void Force(bool hot, bool mouseDown) {
    m_hot = hot;
    m_mouseDown = mouseDown;
  }
};

// ---------------------------------------------------------------------------------------
// Resources

struct ImageSize {
  int id;
  int width;
  int height;
  bool alpha;
};

TEST(Resources, EveryNumberGivesAnImageOfItsSize) {
  const ImageSize table[] = {
      {res::IDB_MINIMIZE, 24, 20, false},    {res::IDB_CLOSE, 24, 20, false},
      {res::IDB_BOX, 24, 20, false},         {res::IDB_MINIMIZE_HOT, 24, 20, false},
      {res::IDB_CLOSE_HOT, 24, 20, false},   {res::IDB_START, 63, 24, false},
      {res::IDB_START_HOT, 63, 24, false},   {res::IDB_STOP, 63, 24, false},
      {res::IDB_STOP_HOT, 63, 24, false},    {res::IDB_MAKEGIF, 87, 24, false},
      {res::IDB_MAKEGIF_HOT, 87, 24, false}, {res::IDB_MORE, 66, 24, false},
      {res::IDB_MORE_HOT, 66, 24, false},    {res::IDI_COPY, 24, 24, true},
      {res::IDI_SAVE, 24, 24, true},         {res::IDB_BANNER, 408, 88, false},
  };
  for (const ImageSize& e : table) {
    SCOPED_TRACE("image " + std::to_string(e.id));
    EXPECT_TRUE(res::ImagePath(e.id).startsWith(":/res/")) << res::ImagePath(e.id).toStdString();
    const QPixmap pm = res::Pixmap(e.id);
    ASSERT_FALSE(pm.isNull());
    EXPECT_EQ(QSize(e.width, e.height), pm.size());
    EXPECT_EQ(e.alpha, pm.hasAlphaChannel());
    const QIcon icon = res::Icon(e.id);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(QSize(e.width, e.height), icon.actualSize(QSize(1000, 1000)));
  }
}

TEST(Resources, ApplicationIconComesInSeveralSizes) {
  const QIcon icon = res::Icon(res::IDR_MAINFRAME);
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (int s : {16, 32, 48, 64, 256}) {
    EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
    // The drawn size is used as it stands, not scaled from another one.
    const QImage drawn =
        icon.pixmap(QSize(s, s)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage file = QImage(QString(":/res/app_%1.png").arg(s))
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(file == drawn) << s;
  }
  const QPixmap pm = res::Pixmap(res::IDR_MAINFRAME);
  ASSERT_FALSE(pm.isNull());
  EXPECT_TRUE(pm.hasAlphaChannel());
  EXPECT_EQ(pm.width(), pm.height());
}

TEST(Resources, UnknownNumbersGiveNothing) {
  for (int id : {0, -1, 140, 144, 8000, 9999}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(res::ImagePath(id).isEmpty());
    EXPECT_TRUE(res::Pixmap(id).isNull());
    EXPECT_TRUE(res::Icon(id).isNull());
  }
}

// The toolbar gradient at a row of the 64-row toolbar.
QColor ToolbarRow(int y) {
  const auto mix = [y](int top, int bottom) { return top + (bottom - top) * y / 64; };
  return QColor(mix(78, 65), mix(161, 111), mix(220, 181));
}

double MeanLightness(const QImage& image) {
  double sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) sum += QColor(image.pixel(x, y)).lightnessF();
  }
  return sum / (image.width() * image.height());
}

// The buttons sit on the toolbar (small ones from row 0, large ones from row 32): their
// corners must continue its gradient, and their hover look must be lighter.
TEST(Resources, ToolbarImagesBlendWithTheToolbarAndLightenOnHover) {
  struct Pair {
    int normal;
    int hover;
    int top;
  };
  const Pair pairs[] = {
      {res::IDB_MINIMIZE, res::IDB_MINIMIZE_HOT, 0},
      {res::IDB_CLOSE, res::IDB_CLOSE_HOT, 0},
      {res::IDB_BOX, res::IDB_BOX, 0},
      {res::IDB_START, res::IDB_START_HOT, 32},
      {res::IDB_STOP, res::IDB_STOP_HOT, 32},
      {res::IDB_MAKEGIF, res::IDB_MAKEGIF_HOT, 32},
      {res::IDB_MORE, res::IDB_MORE_HOT, 32},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE("image " + std::to_string(p.normal));
    const QImage normal = Rgb(res::Pixmap(p.normal).toImage());
    ASSERT_FALSE(normal.isNull());
    const int right = normal.width() - 1;
    const int bottom = normal.height() - 1;
    for (QPoint corner :
         {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
      const QColor got(normal.pixel(corner));
      const QColor want = ToolbarRow(p.top + corner.y());
      EXPECT_LE(std::abs(got.red() - want.red()), 2) << corner.x() << "," << corner.y();
      EXPECT_LE(std::abs(got.green() - want.green()), 2) << corner.x() << "," << corner.y();
      EXPECT_LE(std::abs(got.blue() - want.blue()), 2) << corner.x() << "," << corner.y();
    }
    if (p.hover != p.normal && p.normal != res::IDB_CLOSE) {
      EXPECT_GT(MeanLightness(Rgb(res::Pixmap(p.hover).toImage())), MeanLightness(normal));
    }
  }
}

// ---------------------------------------------------------------------------------------
// The button in a window

class BitmapButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ParkPointer();
    host_ = std::make_unique<QWidget>();
    host_->setGeometry(100, 100, 320, 140);
    QPalette pal = host_->palette();
    pal.setColor(QPalette::Window, QColor(10, 200, 30));
    host_->setPalette(pal);
    host_->setAutoFillBackground(true);
    // Children are owned by the host window.
    button_ = new ProbeButton(host_.get());
    button_->move(40, 30);
    edit_ = new QLineEdit(host_.get());
    edit_->setGeometry(40, 100, 120, 24);
  }

  void TearDown() override {
    // A test that failed half-way must not leave the test mouse button held.
    QTest::mouseRelease(button_, Qt::LeftButton, {}, QPoint(1, 1));
    host_.reset();
    QApplication::processEvents();
  }

  void Show() {
    host_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
  }

  // The pointer far from every window of the test. Each move waits until Qt has seen it:
  // Qt merges queued moves, and a merged one that lands where the pointer was last seen
  // would be no move at all.
  void ParkPointer() {
    QCursor::setPos(2, 2);
    if (host_) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !host_->underMouse(); }, kWaitMs));
    }
    QApplication::processEvents();
  }

  void PointerOverButton(QPoint at = QPoint(10, 10)) {
    QCursor::setPos(button_->mapToGlobal(at));
    ASSERT_TRUE(QTest::qWaitFor([&] { return button_->underMouse(); }, kWaitMs));
  }
  void PointerOverHost() {
    QCursor::setPos(host_->mapToGlobal(QPoint(250, 10)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return host_->underMouse() && !button_->underMouse(); }, kWaitMs));
  }

  bool WaitHot(bool hot) {
    return QTest::qWaitFor([&] { return button_->IsHot() == hot; }, kWaitMs);
  }

  // Waits until the screen shows image `id` where the button is.
  ::testing::AssertionResult ScreenShows(int id, std::initializer_list<int> candidates) {
    (void)QTest::qWaitFor([&] { return Carries(OnScreen(*button_), id); }, kWaitMs);
    const int shown = Which(OnScreen(*button_), candidates);
    if (shown == id) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "screen shows image " << shown << ", not " << id;
  }

  std::unique_ptr<QWidget> host_;
  ProbeButton* button_ = nullptr;
  QLineEdit* edit_ = nullptr;
};

// The six toolbar buttons, loaded as the toolbar loads them.
TEST_F(BitmapButtonTest, TakesTheSizeOfItsNormalImage) {
  struct Load {
    int ids[6];
    QSize size;
  };
  const Load loads[] = {
      {{133, 148, 0, 0, 0, 0}, {24, 20}}, {{132, 147, 0, 0, 0, 0}, {24, 20}},
      {{134, 134, 0, 0, 0, 0}, {24, 20}}, {{135, 141, 138, 0, 143, 0}, {63, 24}},
      {{136, 139, 0, 0, 0, 0}, {87, 24}}, {{137, 142, 0, 0, 0, 0}, {66, 24}},
  };
  Show();
  for (const Load& l : loads) {
    SCOPED_TRACE("normal image " + std::to_string(l.ids[0]));
    EXPECT_TRUE(
        button_->LoadStateBitmaps(l.ids[0], l.ids[1], l.ids[2], l.ids[3], l.ids[4], l.ids[5]));
    EXPECT_EQ(l.size, button_->size());
    EXPECT_EQ(l.size, button_->sizeHint());
    // Fixed: a layout or a resize cannot stretch the picture.
    button_->resize(l.size + QSize(30, 30));
    EXPECT_EQ(l.size, button_->size());
    EXPECT_TRUE(Carries(Grabbed(*button_), l.ids[0]));
  }
}

TEST_F(BitmapButtonTest, MissingNormalImageFailsAndKeepsTheSize) {
  button_->resize(40, 30);
  EXPECT_FALSE(button_->LoadStateBitmaps(9999, 141, 0, 0, 0, 0));
  EXPECT_EQ(QSize(40, 30), button_->size());

  // After a good load, a failed one keeps that size and leaves nothing to draw.
  ASSERT_TRUE(button_->LoadStateBitmaps(res::IDB_CLOSE, res::IDB_CLOSE_HOT, 0, 0, 0, 0));
  Show();
  ASSERT_TRUE(ScreenShows(res::IDB_CLOSE, {res::IDB_CLOSE}));
  EXPECT_FALSE(button_->LoadStateBitmaps(0, res::IDB_CLOSE_HOT, 0, 0, 0, 0));
  EXPECT_EQ(QSize(24, 20), button_->size());
  button_->Force(true, false);
  EXPECT_EQ(0, Which(Grabbed(*button_), {res::IDB_CLOSE, res::IDB_CLOSE_HOT}));
  // The window behind shows through where the old image was.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return OnScreen(*button_).pixelColor(12, 10) == QColor(10, 200, 30); }, kWaitMs));
}

TEST_F(BitmapButtonTest, MissingOptionalImageFailsButTheOthersLoad) {
  button_->resize(10, 10);
  EXPECT_FALSE(
      button_->LoadStateBitmaps(res::IDB_START, 9999, res::IDB_STOP, 0, res::IDB_STOP_HOT, 0));
  EXPECT_EQ(QSize(63, 24), button_->size());
  const std::initializer_list<int> all = {res::IDB_START, res::IDB_START_HOT, res::IDB_STOP,
                                          res::IDB_STOP_HOT};
  EXPECT_EQ(res::IDB_START, Which(Grabbed(*button_), all));
  button_->Force(true, false);  // no hover image: falls through to the normal one
  EXPECT_EQ(res::IDB_START, Which(Grabbed(*button_), all));
  button_->SetAlternate(true);
  EXPECT_EQ(res::IDB_STOP_HOT, Which(Grabbed(*button_), all));
  button_->Force(false, false);
  EXPECT_EQ(res::IDB_STOP, Which(Grabbed(*button_), all));

  // A missing image after the hover one: hover still loaded, result still false.
  EXPECT_FALSE(button_->LoadStateBitmaps(res::IDB_MORE, res::IDB_MORE_HOT, 0, 0, 0, 12345));
  button_->SetAlternate(false);
  button_->Force(true, false);
  EXPECT_EQ(res::IDB_MORE_HOT, Which(Grabbed(*button_), {res::IDB_MORE, res::IDB_MORE_HOT}));
}

TEST_F(BitmapButtonTest, ReloadingDropsTheOldStateImages) {
  ASSERT_TRUE(button_->LoadStateBitmaps(res::IDB_START, res::IDB_START_HOT, res::IDB_STOP, 0,
                                        res::IDB_STOP_HOT, 0));
  ASSERT_TRUE(button_->LoadStateBitmaps(res::IDB_BOX, 0, 0, 0, 0, 0));
  EXPECT_EQ(QSize(24, 20), button_->size());
  button_->SetAlternate(true);
  button_->Force(true, true);
  EXPECT_EQ(res::IDB_BOX, Which(Grabbed(*button_), {res::IDB_BOX, res::IDB_START_HOT, res::IDB_STOP,
                                                    res::IDB_STOP_HOT}));
}

// Every rule of the choice, in order. Six distinct images; those of other sizes are
// compared over the part the button shows.
TEST_F(BitmapButtonTest, ChoosesTheImageByState) {
  struct Case {
    const char* what;
    int ids[6];  // normal, hover, alternate, disabled, alternate hover, pressed
    bool disabled, down, alternate, hot;
    int expected;
  };
  constexpr int N = res::IDB_START, H = res::IDB_START_HOT, A = res::IDB_STOP,
                AH = res::IDB_STOP_HOT, D = res::IDB_MORE, P = res::IDB_MAKEGIF;
  const Case cases[] = {
      {"rest", {N, H, A, D, AH, P}, false, false, false, false, N},
      {"hot", {N, H, A, D, AH, P}, false, false, false, true, H},
      {"alternate", {N, H, A, D, AH, P}, false, false, true, false, A},
      {"alternate hot", {N, H, A, D, AH, P}, false, false, true, true, AH},
      {"down", {N, H, A, D, AH, P}, false, true, false, false, P},
      {"down beats alternate and hot", {N, H, A, D, AH, P}, false, true, true, true, P},
      {"disabled beats everything", {N, H, A, D, AH, P}, true, true, true, true, D},
      {"disabled", {N, H, A, D, AH, P}, true, false, false, false, D},
      {"disabled without image", {N, H, A, 0, AH, P}, true, false, false, false, N},
      {"disabled alternate without image", {N, H, A, 0, AH, P}, true, false, true, false, A},
      {"down without pressed image", {N, H, A, D, AH, 0}, false, true, false, true, H},
      {"alternate hot without its image", {N, H, A, D, 0, P}, false, false, true, true, A},
      {"alternate without image, hot", {N, H, 0, D, AH, P}, false, false, true, true, H},
      {"alternate without image", {N, H, 0, D, AH, P}, false, false, true, false, N},
      {"hot without hover image", {N, 0, A, D, AH, P}, false, false, false, true, N},
      {"same image for hover",
       {res::IDB_BOX, res::IDB_BOX, 0, 0, 0, 0},
       false,
       false,
       false,
       true,
       res::IDB_BOX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(
        button_->LoadStateBitmaps(c.ids[0], c.ids[1], c.ids[2], c.ids[3], c.ids[4], c.ids[5]));
    button_->setEnabled(!c.disabled);
    button_->SetAlternate(c.alternate);
    button_->Force(c.hot, c.down);
    EXPECT_EQ(c.expected, Which(Grabbed(*button_), {N, H, A, AH, D, P, res::IDB_BOX}));
  }
}

// The picture is copied at its logical size: on a device with two pixels per unit it
// covers the whole button, every image pixel doubled.
TEST_F(BitmapButtonTest, DrawsAtLogicalSizeOnHighDensityDevices) {
  ASSERT_TRUE(button_->LoadStateBitmaps(res::IDB_MAKEGIF, 0, 0, 0, 0, 0));
  QPixmap target(button_->size() * 2);
  target.setDevicePixelRatio(2.0);
  target.fill(Qt::transparent);
  button_->render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
  const QImage got = target.toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage want = Rgb(res::Pixmap(res::IDB_MAKEGIF).toImage());
  int covered = 0;
  int matching = 0;
  for (int y = 0; y < got.height(); ++y) {
    for (int x = 0; x < got.width(); ++x) {
      if (qAlpha(got.pixel(x, y)) == 255) ++covered;
      if ((got.pixel(x, y) | 0xff000000u) == want.pixel(x / 2, y / 2)) ++matching;
    }
  }
  EXPECT_EQ(got.width() * got.height(), covered);
  // Scaling may round at a few places; the picture must still be the image doubled.
  EXPECT_GE(matching, got.width() * got.height() * 95 / 100);
}

TEST_F(BitmapButtonTest, PointerOverTheButtonLightsItUp) {
  ASSERT_TRUE(button_->LoadStateBitmaps(res::IDB_START, res::IDB_START_HOT, res::IDB_STOP, 0,
                                        res::IDB_STOP_HOT, 0));
  Show();
  const std::initializer_list<int> all = {res::IDB_START, res::IDB_START_HOT, res::IDB_STOP,
                                          res::IDB_STOP_HOT};
  ASSERT_TRUE(ScreenShows(res::IDB_START, all));

  PointerOverButton();
  ASSERT_TRUE(WaitHot(true));
  EXPECT_TRUE(ScreenShows(res::IDB_START_HOT, all));

  // Elsewhere on the window: the button hears that the pointer left.
  PointerOverHost();
  ASSERT_TRUE(WaitHot(false));
  EXPECT_TRUE(ScreenShows(res::IDB_START, all));

  // Out of the window altogether.
  PointerOverButton();
  ASSERT_TRUE(WaitHot(true));
  ParkPointer();
  ASSERT_TRUE(WaitHot(false));
  EXPECT_TRUE(ScreenShows(res::IDB_START, all));
}

TEST_F(BitmapButtonTest, AlternateSwitchesAndRepaintsAtOnce) {
  ASSERT_TRUE(button_->LoadStateBitmaps(res::IDB_START, res::IDB_START_HOT, res::IDB_STOP, 0,
                                        res::IDB_STOP_HOT, 0));
  Show();
  const std::initializer_list<int> all = {res::IDB_START, res::IDB_START_HOT, res::IDB_STOP,
                                          res::IDB_STOP_HOT};
  button_->SetAlternate(true);
  EXPECT_TRUE(button_->IsAlternate());
  EXPECT_TRUE(ScreenShows(res::IDB_STOP, all));

  PointerOverButton();
  ASSERT_TRUE(WaitHot(true));
  EXPECT_TRUE(ScreenShows(res::IDB_STOP_HOT, all));

  // Nothing but the flag changes: the screen must follow it.
  button_->SetAlternate(false);
  EXPECT_FALSE(button_->IsAlternate());
  EXPECT_TRUE(ScreenShows(res::IDB_START_HOT, all));
  button_->SetAlternate(true);
  EXPECT_TRUE(ScreenShows(res::IDB_STOP_HOT, all));

  PointerOverHost();
  ASSERT_TRUE(WaitHot(false));
  EXPECT_TRUE(ScreenShows(res::IDB_STOP, all));
  button_->SetAlternate(false);
  EXPECT_TRUE(ScreenShows(res::IDB_START, all));
}

// A move that arrives with the left button already held (a drag that started elsewhere).
void SendMove(QWidget* w, QPoint local, Qt::MouseButtons buttons) {
  QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(w->mapToGlobal(local)), Qt::NoButton,
                   buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

TEST_F(BitmapButtonTest, EnteringWithTheButtonHeldDoesNotHover) {
  ASSERT_TRUE(button_->LoadStateBitmaps(res::IDB_MORE, res::IDB_MORE_HOT, 0, 0, 0, 0));
  Show();
  SendMove(button_, QPoint(10, 10), Qt::LeftButton);
  EXPECT_FALSE(button_->IsHot());
  EXPECT_EQ(res::IDB_MORE, Which(Grabbed(*button_), {res::IDB_MORE, res::IDB_MORE_HOT}));
  // Another button held is no drag of the left button.
  SendMove(button_, QPoint(10, 10), Qt::RightButton);
  EXPECT_TRUE(button_->IsHot());
  EXPECT_EQ(res::IDB_MORE_HOT, Which(Grabbed(*button_), {res::IDB_MORE, res::IDB_MORE_HOT}));
  // Once hot, held moves over the button keep it hot.
  SendMove(button_, QPoint(12, 11), Qt::LeftButton);
  EXPECT_TRUE(button_->IsHot());
  // A move whose point is not on the button ends hover even though the button got it.
  SendMove(button_, QPoint(-20, 5), Qt::NoButton);
  EXPECT_FALSE(button_->IsHot());
}

// Hover belongs to the window really under the pointer: a part of the button hidden by
// another window does not count, even for a move the button receives.
TEST_F(BitmapButtonTest, APartHiddenByAnotherWindowIsNotOverTheButton) {
  ASSERT_TRUE(button_->LoadStateBitmaps(res::IDB_MORE, res::IDB_MORE_HOT, 0, 0, 0, 0));
  Show();
  QWidget cover;
  cover.setWindowFlag(Qt::ToolTip);  // above the host, wherever a window manager would put it
  cover.setGeometry(QRect(button_->mapToGlobal(QPoint(0, 0)), QSize(20, 24)));
  cover.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return QApplication::widgetAt(button_->mapToGlobal(QPoint(5, 5))) == &cover; },
      kWaitMs));

  SendMove(button_, QPoint(5, 5), Qt::NoButton);
  EXPECT_FALSE(button_->IsHot());
  SendMove(button_, QPoint(50, 10), Qt::NoButton);
  EXPECT_TRUE(button_->IsHot());
  SendMove(button_, QPoint(5, 5), Qt::NoButton);
  EXPECT_FALSE(button_->IsHot());
}

TEST_F(BitmapButtonTest, DraggingOffWhilePressedEndsHoverAndMouseDown) {
  ASSERT_TRUE(button_->LoadStateBitmaps(res::IDB_START, res::IDB_START_HOT, res::IDB_STOP, 0,
                                        res::IDB_STOP_HOT, res::IDB_MAKEGIF));
  Show();
  int clicks = 0;
  QObject::connect(button_, &QAbstractButton::clicked, [&clicks] { ++clicks; });
  const std::initializer_list<int> all = {res::IDB_START, res::IDB_START_HOT, res::IDB_STOP,
                                          res::IDB_STOP_HOT, res::IDB_MAKEGIF};

  for (bool alternate : {false, true}) {
    SCOPED_TRACE(alternate ? "alternate" : "normal");
    button_->SetAlternate(alternate);
    PointerOverButton();
    ASSERT_TRUE(WaitHot(true));
    QTest::mousePress(button_, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(button_->IsMouseDown());
    EXPECT_TRUE(ScreenShows(res::IDB_MAKEGIF, all));

    // Held and moved off: the button still receives the moves.
    QTest::mouseMove(button_, QPoint(-20, 10));
    EXPECT_FALSE(button_->IsHot());
    EXPECT_FALSE(button_->IsMouseDown());
    EXPECT_TRUE(ScreenShows(alternate ? res::IDB_STOP : res::IDB_START, all));

    // Back over it with the button still held: no hover again until released.
    QTest::mouseMove(button_, QPoint(10, 10));
    EXPECT_FALSE(button_->IsHot());
    QTest::mouseRelease(button_, Qt::LeftButton, {}, QPoint(-20, 10));
    EXPECT_FALSE(button_->IsMouseDown());
    PointerOverHost();
    ASSERT_TRUE(WaitHot(false));
  }
  EXPECT_EQ(0, clicks);

  // A plain click still clicks and leaves the mouse-down flag clear.
  PointerOverButton();
  ASSERT_TRUE(WaitHot(true));
  QTest::mouseClick(button_, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(1, clicks);
  EXPECT_FALSE(button_->IsMouseDown());
  EXPECT_TRUE(button_->IsHot());
}

TEST_F(BitmapButtonTest, LosingFocusEndsHover) {
  ASSERT_TRUE(
      button_->LoadStateBitmaps(res::IDB_MORE, res::IDB_MORE_HOT, 0, 0, 0, res::IDB_MAKEGIF));
  Show();
  host_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(host_.get()));
  button_->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return button_->hasFocus(); }, kWaitMs));

  PointerOverButton();
  ASSERT_TRUE(WaitHot(true));
  QTest::mousePress(button_, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(button_->IsMouseDown());
  edit_->setFocus();
  EXPECT_TRUE(WaitHot(false));
  EXPECT_FALSE(button_->IsMouseDown());
  EXPECT_TRUE(ScreenShows(res::IDB_MORE, {res::IDB_MORE, res::IDB_MORE_HOT, res::IDB_MAKEGIF}));
  QTest::mouseRelease(button_, Qt::LeftButton, {}, QPoint(10, 10));
}

TEST_F(BitmapButtonTest, DeactivationEndsHoverButInactiveWindowsStillHover) {
  ASSERT_TRUE(button_->LoadStateBitmaps(res::IDB_MORE, res::IDB_MORE_HOT, 0, 0, 0, 0));
  button_->setFocusPolicy(Qt::NoFocus);  // so that only the deactivation can end hover
  Show();
  host_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(host_.get()));
  PointerOverButton();
  ASSERT_TRUE(WaitHot(true));

  // Another window of the program, away from the pointer, takes activation.
  QWidget other;
  other.setGeometry(600, 400, 200, 100);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  EXPECT_FALSE(host_->isActiveWindow());
  EXPECT_TRUE(WaitHot(false));
  EXPECT_TRUE(ScreenShows(res::IDB_MORE, {res::IDB_MORE, res::IDB_MORE_HOT}));

  // The pointer moving over the inactive window's button lights it up all the same.
  PointerOverButton(QPoint(14, 12));
  EXPECT_TRUE(WaitHot(true));
  EXPECT_FALSE(host_->isActiveWindow());
  EXPECT_TRUE(ScreenShows(res::IDB_MORE_HOT, {res::IDB_MORE, res::IDB_MORE_HOT}));
}

TEST_F(BitmapButtonTest, DrawsNoCaptionEdgeOrFocusMark) {
  ASSERT_TRUE(button_->LoadStateBitmaps(res::IDB_CLOSE, res::IDB_CLOSE_HOT, 0, 0, 0, 0));
  button_->setText("C");
  Show();
  host_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(host_.get()));
  button_->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return button_->hasFocus(); }, kWaitMs));
  // The grab is the image exactly: nothing painted over it.
  const QImage got = Rgb(Grabbed(*button_));
  EXPECT_TRUE(Rgb(res::Pixmap(res::IDB_CLOSE).toImage()) == got);
  EXPECT_TRUE(ScreenShows(res::IDB_CLOSE, {res::IDB_CLOSE, res::IDB_CLOSE_HOT}));
}

}  // namespace
}  // namespace vimora
