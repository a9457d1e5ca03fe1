#pragma once

#include <QRect>

#include "capture/screen_source.h"
#include "ui/capture_workflow.h"
#include "ui/frame_geometry.h"

class QWidget;

namespace vimora {

// What the strips and the status bar read from the window that owns them (the toolbar)
// and what they ask of it. Rectangles are in Qt's logical pixels unless said otherwise.
class FrameOwner {
 public:
  virtual ~FrameOwner() = default;
  // The toolbar's window rectangle: where a drag step of a part starts from.
  virtual QRect ToolbarRect() const = 0;
  // The capture rectangle under the toolbar.
  virtual QRect CaptureRectLogical() const = 0;
  // The same rectangle in physical screen pixels, the one that is recorded.
  virtual CaptureRegion CaptureRectPhysical() const = 0;
  // The state, the blink and the frame count every part paints from.
  virtual const CaptureWorkflow& Workflow() const = 0;
  // Applies one accepted drag step: the toolbar's new rectangle and the capture height.
  virtual void ApplyStep(const frame::Step& step) = 0;
  // A part reports its real geometry (it was moved or resized).
  virtual void KeepPartInPlace(QWidget* part) = 0;
};

}  // namespace vimora
