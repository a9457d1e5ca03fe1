// The capture rectangle in physical screen pixels on a scaled screen. The scale is fixed
// per process, so this file is built once per scale (VIMORA_TEST_SCALE) and sets it
// before the test main creates the application.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>

#include "settings/capture_app.h"
#include "ui/bottom_dialog.h"
#include "ui/capture_dlg.h"
#include "ui/strip_dialogs.h"
#include "ui_test_util.h"

namespace vimora {
namespace {

const bool kScaleSet = [] {
  setenv("QT_SCALE_FACTOR", VIMORA_TEST_SCALE, 1);
  return true;
}();

using test::Drag;
using test::WaitFor;

TEST(FrameScale, CaptureRectangleIsTheHoleInPhysicalPixels) {
  ASSERT_TRUE(kScaleSet);
  test::ScopedSettingsFolder settings;
  theApp() = CCaptureApp();
  const double scale = std::atof(VIMORA_TEST_SCALE);
  QScreen* screen = QGuiApplication::primaryScreen();

  QWidget backdrop(nullptr, Qt::FramelessWindowHint);
  const QColor fill(0x20, 0xC0, 0x40);
  backdrop.setGeometry(screen->geometry());
  backdrop.setAutoFillBackground(true);
  QPalette pal;
  pal.setColor(QPalette::Window, fill);
  backdrop.setPalette(pal);
  backdrop.show();
  ASSERT_TRUE(WaitFor([&] { return backdrop.isVisible(); }));

  CCaptureDlg dlg(CaptureDlgOptions{CreateScreenSource, false});
  dlg.show();
  ASSERT_TRUE(WaitFor([&] { return dlg.Bottom()->isVisible(); }));
  EXPECT_DOUBLE_EQ(dlg.devicePixelRatioF(), scale);

  // Odd positions and sizes, where rounding at 1.5 could open or close a pixel.
  Drag(&dlg, QPoint(100, 10), QPoint(0, 0), {QPoint(133, 41)});
  Drag(dlg.Right(), QPoint(2, 10), dlg.Right()->geometry().topLeft(), {QPoint(33 + 201, 0)});
  Drag(dlg.Bottom(), QPoint(100, 39), dlg.Bottom()->geometry().topLeft(),
       {QPoint(100, 31 + 64 + 40 + 133)});
  ASSERT_EQ(dlg.CaptureRectLogical(), QRect(38, 95, 201 - 10, 133));

  const CaptureRegion rc = dlg.m_rcCapture;
  const CaptureRegion& lg = dlg.CaptureLogical();
  EXPECT_NEAR(rc.left, lg.left * scale, 1.0);
  EXPECT_NEAR(rc.top, lg.top * scale, 1.0);
  EXPECT_NEAR(rc.right, lg.right * scale, 1.0);
  EXPECT_NEAR(rc.bottom, lg.bottom * scale, 1.0);

  for (QWidget* w : {static_cast<QWidget*>(&dlg), static_cast<QWidget*>(dlg.Left()),
                     static_cast<QWidget*>(dlg.Right()), static_cast<QWidget*>(dlg.Bottom())})
    w->raise();

  // On the real screen: every pixel of the rectangle is the backdrop, and every pixel
  // just outside it belongs to the frame.
  QImage shot;
  const auto exact = [&] {
    shot = screen->grabWindow(0).toImage();
    if (shot.width() < rc.right + 1) return false;
    for (int y = rc.top; y < rc.bottom; ++y)
      for (int x = rc.left; x < rc.right; ++x)
        if (QColor(shot.pixel(x, y)) != fill) return false;
    for (int y = rc.top; y < rc.bottom; ++y)
      if (QColor(shot.pixel(rc.left - 1, y)) == fill || QColor(shot.pixel(rc.right, y)) == fill)
        return false;
    for (int x = rc.left; x < rc.right; ++x)
      if (QColor(shot.pixel(x, rc.top - 1)) == fill || QColor(shot.pixel(x, rc.bottom)) == fill)
        return false;
    return true;
  };
  EXPECT_TRUE(WaitFor(exact)) << "capture " << rc.left << "," << rc.top << " - " << rc.right << ","
                              << rc.bottom << " screen " << shot.width() << "x" << shot.height();
}

}  // namespace
}  // namespace vimora
