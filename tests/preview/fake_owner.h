#pragma once

#include <QRect>
#include <QString>

#include "preview/preview_owner.h"

namespace vimora::test {

// Stands in for the toolbar: the GIF path and the frame's geometry are set by the test.
class FakeOwner : public PreviewOwner {
 public:
  QString GifPath() const override { return gifPath; }
  QRect OwnerWindowRect() const override { return ownerRect; }
  QRect CaptureRectLogical() const override { return captureRect; }
  QString WorkDir() const override { return workDir; }

  QString gifPath;
  QString workDir;  // none unless a test gives one
  QRect ownerRect{100, 50, 288, 64};
  QRect captureRect{100, 114, 288, 30};
};

}  // namespace vimora::test
