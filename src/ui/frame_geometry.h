#pragma once

#include <QPoint>
#include <QRect>

#include <optional>
#include <vector>

#include "capture/screen_source.h"

// The capture frame's geometry as plain functions of rectangles and points, in logical
// screen pixels: where the strips and the status bar go around the toolbar, which band
// of a window the pointer is in, and what one step of a drag does. The windows feed
// them the toolbar's real rectangle and the pointer and apply the result.
namespace vimora::frame {

constexpr int kStripWidth = 5;
constexpr int kBottomHeight = 40;
constexpr int kMinToolbarWidth = 125;
constexpr int kMinCaptureHeight = 125;
constexpr int kBand = 3;

// Which 3-pixel band of the toolbar the pointer is in (first match in this order).
enum class ToolbarBand { TopLeft, TopRight, Left, Right, Top, Body };
ToolbarBand HitToolbar(QPoint client, int width, int height);

// Which 3-pixel band of the status bar the pointer is in (first match in this order).
enum class BottomBand { BottomLeft, BottomRight, Left, Right, Bottom, None };
BottomBand HitBottom(QPoint client, int width, int height);

enum class Side { Left, Right };

// The three lower windows and the capture rectangle for a toolbar at `toolbar` and a
// capture height of h: the strips just outside the hole on both sides, the toolbar's
// bottom edge its top, the status bar's top edge its bottom.
struct Layout {
  QRect left;
  QRect right;
  QRect bottom;
  QRect capture;
};
Layout LayOut(const QRect& toolbar, int captureHeight);

// The capture rectangle in physical pixels on a screen scaled by `scale`, rounded as Qt
// rounds window positions and sizes there, so that it is exactly the hole.
CaptureRegion PhysicalCapture(const QRect& toolbar, int captureHeight, double scale);

// What one accepted mouse step makes of the frame.
struct Step {
  QRect toolbar;
  int captureHeight;
};

// A drag step of the toolbar: `band` is the band the drag began in (Body for a move),
// `toolbar` the toolbar's rectangle before the step, `pointer` in screen coordinates,
// `grip` where in the toolbar a move began. Empty when the step would make the toolbar
// narrower or the capture lower than the limits: then nothing of it applies.
std::optional<Step> ToolbarStep(ToolbarBand band, const QRect& toolbar, int captureHeight,
                                QPoint pointer, QPoint grip);
// A drag step of a strip: its outer edge lands at the pointer.
std::optional<Step> StripStep(Side side, const QRect& toolbar, int captureHeight, QPoint pointer);
// A drag step of the status bar; None does nothing.
std::optional<Step> BottomStep(BottomBand band, const QRect& toolbar, int captureHeight,
                               QPoint pointer);

// Whether the window manager turns the toolbar's own move requests down (sway keeps a
// floating X11 window where it is, or centres it, whatever the window asks): a move-drag
// asked for the places `asked` for a toolbar of `size`, and the window stands at `real`,
// none of them. Empty when the drag cannot tell: nothing was asked, or a place was not
// wholly within `available` (the screen's work area), where a window manager may rightly
// keep the window back.
std::optional<bool> MovesRefused(QPoint real, const std::vector<QPoint>& asked, QSize size,
                                 const QRect& available);

}  // namespace vimora::frame
