// The frame's geometry rules without windows: the layout around the toolbar, the
// physical capture rectangle on scaled screens, every kind of drag step with the limits
// that refuse a step as a whole, and what a drag tells of a window manager that refuses
// the toolbar's own moves.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/frame_geometry.h"

namespace vimora::frame {
namespace {

// The toolbar at (100, 100), 288 x 64, over a capture 250 pixels high: its right edge is
// at 388, its bottom at 164, and the capture's bottom at 414.
const QRect kToolbar(100, 100, 288, 64);
constexpr int kHeight = 250;

std::string Show(const std::optional<Step>& s) {
  if (!s) return "refused";
  const QRect& t = s->toolbar;
  return std::to_string(t.x()) + "," + std::to_string(t.y()) + " " + std::to_string(t.width()) +
         "x" + std::to_string(t.height()) + " h " + std::to_string(s->captureHeight);
}

TEST(FrameRules, LayoutAroundTheToolbar) {
  const Layout l = LayOut(kToolbar, kHeight);
  EXPECT_EQ(l.left, QRect(100, 164, 5, 250));
  EXPECT_EQ(l.right, QRect(383, 164, 5, 250));
  EXPECT_EQ(l.bottom, QRect(100, 414, 288, 40));
  EXPECT_EQ(l.capture, QRect(105, 164, 278, 250));
}

TEST(FrameRules, PhysicalCaptureIsTheHoleOnScaledScreens) {
  EXPECT_EQ(PhysicalCapture(kToolbar, kHeight, 1.0), (CaptureRegion{105, 164, 383, 414}));
  // Each window edge rounds on its own: the strip at 151.5 starts at 152 and is 8
  // pixels wide, so the hole starts at 160.
  EXPECT_EQ(PhysicalCapture(QRect(101, 33, 288, 64), kHeight, 1.5),
            (CaptureRegion{160, 146, 576, 521}));
  EXPECT_EQ(PhysicalCapture(kToolbar, kHeight, 2.0), (CaptureRegion{210, 328, 766, 828}));
}

struct StepCase {
  const char* what;
  std::optional<Step> step;
  const char* expected;
};

TEST(FrameRules, DragSteps) {
  const QPoint grip(10, 10);
  const StepCase cases[] = {
      {"move", ToolbarStep(ToolbarBand::Body, kToolbar, kHeight, {400, 300}, grip),
       "390,290 288x64 h 250"},
      {"left edge to width 125", ToolbarStep(ToolbarBand::Left, kToolbar, kHeight, {263, 0}, grip),
       "263,100 125x64 h 250"},
      {"left edge to width 124", ToolbarStep(ToolbarBand::Left, kToolbar, kHeight, {264, 0}, grip),
       "refused"},
      {"right edge to width 125",
       ToolbarStep(ToolbarBand::Right, kToolbar, kHeight, {225, 999}, grip),
       "100,100 125x64 h 250"},
      {"right edge to width 124",
       ToolbarStep(ToolbarBand::Right, kToolbar, kHeight, {224, 0}, grip), "refused"},
      // The top edge keeps the capture's bottom (414) where it is.
      {"top edge up", ToolbarStep(ToolbarBand::Top, kToolbar, kHeight, {0, 50}, grip),
       "100,50 288x64 h 300"},
      {"top edge down to height 125",
       ToolbarStep(ToolbarBand::Top, kToolbar, kHeight, {0, 225}, grip), "100,225 288x64 h 125"},
      {"top edge down to height 124",
       ToolbarStep(ToolbarBand::Top, kToolbar, kHeight, {0, 226}, grip), "refused"},
      {"top-left corner", ToolbarStep(ToolbarBand::TopLeft, kToolbar, kHeight, {263, 225}, grip),
       "263,225 125x64 h 125"},
      {"top-left corner too narrow",
       ToolbarStep(ToolbarBand::TopLeft, kToolbar, kHeight, {264, 50}, grip), "refused"},
      {"top-left corner too low",
       ToolbarStep(ToolbarBand::TopLeft, kToolbar, kHeight, {0, 226}, grip), "refused"},
      {"top-right corner", ToolbarStep(ToolbarBand::TopRight, kToolbar, kHeight, {600, 0}, grip),
       "100,0 500x64 h 350"},
      {"top-right corner too narrow",
       ToolbarStep(ToolbarBand::TopRight, kToolbar, kHeight, {224, 0}, grip), "refused"},
      {"left strip", StripStep(Side::Left, kToolbar, kHeight, {50, 700}), "50,100 338x64 h 250"},
      {"left strip too narrow", StripStep(Side::Left, kToolbar, kHeight, {264, 0}), "refused"},
      {"right strip", StripStep(Side::Right, kToolbar, kHeight, {225, 0}), "100,100 125x64 h 250"},
      {"right strip too narrow", StripStep(Side::Right, kToolbar, kHeight, {224, 0}), "refused"},
      // The status bar's bottom edge lands at the pointer: 164 pixels below the
      // toolbar's bottom leaves a capture of 124, 165 one of 125.
      {"bottom edge to height 124", BottomStep(BottomBand::Bottom, kToolbar, kHeight, {0, 328}),
       "refused"},
      {"bottom edge to height 125", BottomStep(BottomBand::Bottom, kToolbar, kHeight, {0, 329}),
       "100,100 288x64 h 125"},
      {"bottom-left corner", BottomStep(BottomBand::BottomLeft, kToolbar, kHeight, {263, 329}),
       "263,100 125x64 h 125"},
      {"bottom-left corner too low",
       BottomStep(BottomBand::BottomLeft, kToolbar, kHeight, {263, 328}), "refused"},
      {"bottom-right corner", BottomStep(BottomBand::BottomRight, kToolbar, kHeight, {225, 500}),
       "100,100 125x64 h 296"},
      {"bottom-right corner too narrow",
       BottomStep(BottomBand::BottomRight, kToolbar, kHeight, {224, 500}), "refused"},
      {"status bar left edge", BottomStep(BottomBand::Left, kToolbar, kHeight, {0, 0}),
       "0,100 388x64 h 250"},
      {"status bar right edge", BottomStep(BottomBand::Right, kToolbar, kHeight, {388, 9}),
       "100,100 288x64 h 250"},
      {"status bar body", BottomStep(BottomBand::None, kToolbar, kHeight, {500, 500}), "refused"},
  };
  for (const StepCase& c : cases) EXPECT_EQ(Show(c.step), c.expected) << c.what;
}

// Whether a drag's first steps show the window manager turning the toolbar's moves down:
// only where it kept the toolbar from every place asked, each wholly on the screen.
TEST(FrameRules, MovesRefusedByTheWindowManager) {
  const QRect screen(0, 0, 1280, 800);
  const QSize size(288, 64);
  struct RefusalCase {
    const char* what;
    QPoint real;
    std::vector<QPoint> asked;
    std::optional<bool> expected;
  };
  const RefusalCase cases[] = {
      {"nothing asked", {496, 368}, {}, std::nullopt},
      {"left where it was (sway)", {496, 368}, {{506, 378}, {520, 390}}, true},
      {"put back elsewhere, centred (sway after a move from outside)",
       {496, 368},
       {{110, 90}, {120, 95}},
       true},
      {"at the last place asked", {520, 390}, {{506, 378}, {520, 390}}, false},
      // The server may not have caught up with the latest steps yet.
      {"at an earlier place asked", {506, 378}, {{506, 378}, {520, 390}}, false},
      {"wholly on the screen at its edges", {0, 0}, {{0, 0}}, false},
      {"at the screen's far corner", {1280 - 288, 800 - 64}, {{992, 736}}, false},
      // Kept back from a place partly off the screen, as mutter rightly does.
      {"a place partly off the left edge", {0, 200}, {{-1, 200}}, std::nullopt},
      {"a place partly off the bottom edge", {400, 736}, {{400, 737}}, std::nullopt},
      {"one place partly off among others", {496, 368}, {{506, 378}, {1000, 378}}, std::nullopt},
  };
  for (const RefusalCase& c : cases)
    EXPECT_EQ(MovesRefused(c.real, c.asked, size, screen), c.expected) << c.what;
  // Below a top panel the work area starts lower: a place under the panel says nothing.
  EXPECT_EQ(MovesRefused({400, 32}, {{400, 10}}, size, QRect(0, 32, 1280, 768)), std::nullopt);
  EXPECT_EQ(MovesRefused({400, 32}, {{400, 40}}, size, QRect(0, 32, 1280, 768)), true);
}

}  // namespace
}  // namespace vimora::frame
