#pragma once
// The frame moved to every edge of a 1280 x 800 screen, and partly off it, with the
// toolbar's real rectangle read back from the server: shared by the tests that run the
// frame under real window managers.
#include <QPoint>

#include <functional>

#include "ui/capture_dlg.h"
#include "ui/frame_geometry.h"
#include "ui_test_util.h"
#include "x_desktop.h"

namespace vimora::test {

// Where the toolbar (288 x 64, over a capture 250 high: the frame is 288 x 354) is sent.
// Each differs from the one before by more than any window manager's clamping, so that
// every move shows on the server.
struct EdgeCase {
  const char* name;
  QPoint at;
};
inline constexpr EdgeCase kEdgeCases[] = {
    {"inside the screen", {333, 211}},
    {"left edge, partly off", {-100, 200}},
    {"right edge, partly off", {1130, 230}},
    {"top edge, partly off", {420, -30}},
    {"bottom edge, the strips partly off", {400, 600}},
    {"bottom edge, the status bar wholly off", {700, 736}},
    {"bottom left corner, partly off", {-60, 700}},
};

// True when the four windows stand, on the server, as the layout puts them around the
// toolbar's real rectangle, the toolbar keeps its size, the frame's idea of the toolbar
// is the real one, and the capture rectangle is the hole.
inline bool FrameIsWhole(const FrameOnServer& f, CCaptureDlg& dlg, QSize toolbarSize) {
  return f.laidOut && f.partsShown && f.toolbar.size() == toolbarSize &&
         dlg.ToolbarRect() == f.toolbar && dlg.m_rcCapture == RegionOf(f.hole);
}

// Runs `move`, then waits until the toolbar has left where it was and the frame is whole
// around it again. False when that never happens; *f holds the last reading.
inline bool MoveAndSettle(Desktop& d, CCaptureDlg& dlg, int captureHeight,
                          const std::function<void()>& move, FrameOnServer* f) {
  const QRect before = d.RealRect(&dlg);
  const QSize size = before.size();
  move();
  return WaitFor([&] {
    *f = ReadFrame(d, dlg, captureHeight);
    return f->toolbar != before && FrameIsWhole(*f, dlg, size);
  });
}

// One step of a move-drag on the toolbar's body that puts its top left corner at `at`,
// as the toolbar's own mouse handling makes it.
inline void DragToolbarTo(CCaptureDlg& dlg, QPoint at) {
  const QPoint grip(150, 20);
  const auto step = frame::ToolbarStep(frame::ToolbarBand::Body, dlg.ToolbarRect(),
                                       dlg.CaptureRectLogical().height(), at + grip, grip);
  if (step) dlg.ApplyStep(*step);
}

}  // namespace vimora::test
