#pragma once

#include <QRect>
#include <QString>

class QWidget;

namespace vimora {

// What the preview window reads from the window that owns it (the toolbar): the
// current GIF's path and the geometry of the capture frame. Rectangles are in Qt's
// logical (device-independent) pixels.
class PreviewOwner {
 public:
  virtual ~PreviewOwner() = default;
  virtual QString GifPath() const = 0;
  // The toolbar window's frame rectangle on the screen.
  virtual QRect OwnerWindowRect() const = 0;
  // The capture rectangle under the toolbar.
  virtual QRect CaptureRectLogical() const = 0;
  // The private folder the GIF is made in, which goes when the program closes; empty
  // when there is none.
  virtual QString WorkDir() const { return QString(); }
};

}  // namespace vimora
