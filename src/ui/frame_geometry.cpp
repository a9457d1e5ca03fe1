#include "ui/frame_geometry.h"

#include <QtGlobal>

namespace vimora::frame {

namespace {

// Rectangle from left, top, right, bottom edges (right and bottom exclusive).
QRect Edges(int l, int t, int r, int b) {
  return QRect(l, t, r - l, b - t);
}

int Right(const QRect& r) {
  return r.x() + r.width();
}
int Bottom(const QRect& r) {
  return r.y() + r.height();
}

// Qt's rounding of a logical coordinate on a scaled screen.
int Physical(int logical, double scale) {
  return qRound(logical * scale);
}

// The toolbar keeps its right edge and takes its left edge from the pointer.
std::optional<QRect> LeftEdgeAt(const QRect& t, int x) {
  if (Right(t) - x < kMinToolbarWidth) return std::nullopt;
  return Edges(x, t.y(), Right(t), Bottom(t));
}

// The toolbar keeps its left edge and takes its right edge from the pointer.
std::optional<QRect> RightEdgeAt(const QRect& t, int x) {
  if (x - t.x() < kMinToolbarWidth) return std::nullopt;
  return Edges(t.x(), t.y(), x, Bottom(t));
}

}  // namespace

// The toolbar has no bottom band: its height does not enter the test.
ToolbarBand HitToolbar(QPoint c, int w, int /*height*/) {
  if (c.x() < kBand && c.y() < kBand) return ToolbarBand::TopLeft;
  if (c.x() >= w - kBand && c.y() < kBand) return ToolbarBand::TopRight;
  if (c.x() < kBand) return ToolbarBand::Left;
  if (c.x() >= w - kBand) return ToolbarBand::Right;
  if (c.y() < kBand) return ToolbarBand::Top;
  return ToolbarBand::Body;
}

BottomBand HitBottom(QPoint c, int w, int h) {
  if (c.x() < kBand && c.y() >= h - kBand) return BottomBand::BottomLeft;
  if (c.x() >= w - kBand && c.y() >= h - kBand) return BottomBand::BottomRight;
  if (c.x() < kBand) return BottomBand::Left;
  if (c.x() >= w - kBand) return BottomBand::Right;
  if (c.y() >= h - kBand) return BottomBand::Bottom;
  return BottomBand::None;
}

Layout LayOut(const QRect& t, int h) {
  const int l = t.x(), r = Right(t), b = Bottom(t);
  return Layout{QRect(l, b, kStripWidth, h), QRect(r - kStripWidth, b, kStripWidth, h),
                QRect(l, b + h, t.width(), kBottomHeight),
                Edges(l + kStripWidth, b, r - kStripWidth, b + h)};
}

CaptureRegion PhysicalCapture(const QRect& t, int h, double scale) {
  const int l = t.x(), r = Right(t), b = Bottom(t);
  return CaptureRegion{Physical(l, scale) + Physical(kStripWidth, scale),
                       Physical(t.y(), scale) + Physical(t.height(), scale),
                       Physical(r - kStripWidth, scale), Physical(b + h, scale)};
}

std::optional<Step> ToolbarStep(ToolbarBand band, const QRect& t, int h, QPoint p, QPoint grip) {
  // The top edge and the top corners keep the capture rectangle's bottom edge (and the
  // status bar) still: the toolbar's new bottom is the capture's new top.
  const int captureBottom = Bottom(t) + h;
  const int topDraggedHeight = captureBottom - (p.y() + t.height());
  const bool topFits = topDraggedHeight >= kMinCaptureHeight;
  auto withTop = [&](std::optional<QRect> r) -> std::optional<Step> {
    if (!r || !topFits) return std::nullopt;
    r->moveTop(p.y());
    return Step{*r, topDraggedHeight};
  };
  auto sameHeight = [&](std::optional<QRect> r) -> std::optional<Step> {
    if (!r) return std::nullopt;
    return Step{*r, h};
  };
  switch (band) {
    case ToolbarBand::TopLeft:
      return withTop(LeftEdgeAt(t, p.x()));
    case ToolbarBand::TopRight:
      return withTop(RightEdgeAt(t, p.x()));
    case ToolbarBand::Left:
      return sameHeight(LeftEdgeAt(t, p.x()));
    case ToolbarBand::Right:
      return sameHeight(RightEdgeAt(t, p.x()));
    case ToolbarBand::Top:
      return withTop(t);
    case ToolbarBand::Body:
      return Step{QRect(p - grip, t.size()), h};
  }
  return std::nullopt;
}

std::optional<Step> StripStep(Side side, const QRect& t, int h, QPoint p) {
  const std::optional<QRect> r = side == Side::Left ? LeftEdgeAt(t, p.x()) : RightEdgeAt(t, p.x());
  if (!r) return std::nullopt;
  return Step{*r, h};
}

std::optional<Step> BottomStep(BottomBand band, const QRect& t, int h, QPoint p) {
  // The capture height that puts the status bar's bottom edge at the pointer.
  const int n = p.y() - Bottom(t) - kBottomHeight;
  const bool heightFits = n >= kMinCaptureHeight;
  std::optional<QRect> r;
  switch (band) {
    case BottomBand::BottomLeft:
      r = LeftEdgeAt(t, p.x());
      if (!r || !heightFits) return std::nullopt;
      return Step{*r, n};
    case BottomBand::BottomRight:
      r = RightEdgeAt(t, p.x());
      if (!r || !heightFits) return std::nullopt;
      return Step{*r, n};
    case BottomBand::Left:
      r = LeftEdgeAt(t, p.x());
      break;
    case BottomBand::Right:
      r = RightEdgeAt(t, p.x());
      break;
    case BottomBand::Bottom:
      if (!heightFits) return std::nullopt;
      return Step{t, n};
    case BottomBand::None:
      return std::nullopt;
  }
  if (!r) return std::nullopt;
  return Step{*r, h};
}

std::optional<bool> MovesRefused(QPoint real, const std::vector<QPoint>& asked, QSize size,
                                 const QRect& available) {
  if (asked.empty()) return std::nullopt;
  bool granted = false;
  for (const QPoint& at : asked) {
    if (!available.contains(QRect(at, size))) return std::nullopt;
    if (at == real) granted = true;
  }
  return !granted;
}

}  // namespace vimora::frame
