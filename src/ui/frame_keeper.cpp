#include "ui/frame_keeper.h"

#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <optional>
#include <utility>

#include "ui/frame_stacking.h"
#include "ui/x11_toolbar_state.h"

namespace vimora {

FrameKeeper::FrameKeeper(QWidget* toolbar, const QRect& toolbarRect, Parts parts, Hooks hooks)
    : toolbar_(toolbar), parts_(parts), hooks_(std::move(hooks)), toolbarRect_(toolbarRect) {
  stacking_ = std::make_unique<FrameStacking>(toolbar_, PartList());
  stacking_->SetCoverChanged([this] {
    if (laidOut_ && !closing_) LayOut(0);
  });
  serverCheck_.setSingleShot(true);
  serverCheck_.setInterval(kServerCheckMs);
  connect(&serverCheck_, &QTimer::timeout, this, [this] { CheckToolbarOnServer(); });
  dragProbe_.setSingleShot(true);
  dragProbe_.setInterval(kServerCheckMs);
  connect(&dragProbe_, &QTimer::timeout, this, [this] { ProbeDragOnServer(); });
}

FrameKeeper::~FrameKeeper() = default;

std::vector<QWidget*> FrameKeeper::PartList() const {
  // Bottom to top, as the parts are to stand over the toolbar.
  return {parts_.left, parts_.right, parts_.bottom};
}

QRect FrameKeeper::CaptureRectLogical() const {
  const CaptureRegion& c = captureLogical_;
  return QRect(c.left, c.top, c.Width(), c.Height());
}

void FrameKeeper::MoveToolbar(const QRect& rect) {
  const bool resized = rect.size() != toolbarRect_.size();
  toolbarRect_ = rect;
  movingToolbar_ = true;
  if (resized) toolbar_->setFixedSize(rect.size());
  toolbar_->move(rect.topLeft());
  movingToolbar_ = false;
  if (resized && hooks_.toolbarResized) hooks_.toolbarResized();
  // Restarted by every step of a drag: looked at once the drag rests.
  serverCheck_.start();
}

void FrameKeeper::ApplyStep(const frame::Step& step) {
  MoveToolbar(step.toolbar);
  LayOut(step.captureHeight);
}

void FrameKeeper::CheckToolbarOnServer() {
  if (closing_ || !toolbar_->isVisible()) return;
  if (toolbar_->isMinimized()) {
    const std::optional<bool> iconic = x11::ServerIconic(toolbar_);
    if (!iconic || *iconic) return;
    if (++iconicChecks_ < kMaxIconicChecks) {
      serverCheck_.start();
      return;
    }
    // A window manager without a minimised state (sway) keeps the toolbar on the screen:
    // so is the frame, and the toolbar is not minimised.
    toolbar_->setWindowState(toolbar_->windowState() & ~Qt::WindowMinimized);
    return;
  }
  const std::optional<QPoint> real = x11::ServerPosition(toolbar_);
  if (!real || *real == toolbarRect_.topLeft()) return;
  // The window manager kept the toolbar elsewhere without telling: the frame goes there.
  // A late answer that does move it still comes as a move event and is followed then.
  toolbarRect_.moveTopLeft(*real);
  LayOut(0);
}

void FrameKeeper::ToolbarMinimizing() {
  iconicChecks_ = 0;
  serverCheck_.start();
}

void FrameKeeper::BeginBodyDrag() {
  if (movesRefused_ && HandMoveToWindowManager()) return;
  bodyDrag_ = true;
  dragProbe_.stop();
  dragAsked_.clear();
  dragProbed_ = false;
}

void FrameKeeper::NoteBodyStep(QPoint toolbarTopLeft) {
  if (movesRefused_ || dragProbed_) return;
  dragAsked_.push_back(toolbarTopLeft);
  if (!dragProbe_.isActive()) dragProbe_.start();
}

void FrameKeeper::ResetDrag() {
  bodyDrag_ = false;
  wmMove_ = false;
}

void FrameKeeper::ProbeDragOnServer() {
  dragProbed_ = true;
  const std::vector<QPoint> asked = std::move(dragAsked_);
  dragAsked_.clear();
  if (closing_ || !toolbar_->isVisible() || toolbar_->isMinimized()) return;
  const std::optional<QPoint> real = x11::ServerPosition(toolbar_);
  const QScreen* s = toolbar_->screen();
  if (!real || !s) return;
  const std::optional<bool> refused =
      frame::MovesRefused(*real, asked, toolbarRect_.size(), s->availableGeometry());
  if (!refused || !*refused) return;
  movesRefused_ = true;
  // The steps so far laid the frame out where the toolbar never went.
  toolbarRect_.moveTopLeft(*real);
  LayOut(0);
  if (bodyDrag_) HandMoveToWindowManager();
}

bool FrameKeeper::HandMoveToWindowManager() {
  // The window manager moves the window from where the pointer is now, keeping the
  // grip; its moves come back as move events, which the frame follows.
  QWindow* window = toolbar_->windowHandle();
  if (!window || !window->startSystemMove()) return false;
  bodyDrag_ = false;
  wmMove_ = true;
  return true;
}

void FrameKeeper::KeepPartInPlace(QWidget* part) {
  if (!laidOut_ || closing_ || !part->isVisible() || toolbar_->isMinimized()) return;
  // Asked again later, not from inside the event that reported the stray geometry. A
  // window manager that insists on its own place gets a few requests, not a fight.
  QMetaObject::invokeMethod(
      this,
      [this, part = QPointer<QWidget>(part)] {
        if (!part || closing_ || !part->isVisible()) return;
        const QRect want = part == parts_.left    ? layout_.left
                           : part == parts_.right ? layout_.right
                                                  : layout_.bottom;
        if (part->geometry() == want || partCorrections_ >= kMaxPartCorrections) return;
        ++partCorrections_;
        part->setGeometry(want);
      },
      Qt::QueuedConnection);
}

void FrameKeeper::FollowToolbarWindow() {
  // Only a mapped window has a position the window manager stands by; a hidden or
  // minimised one keeps the frame where it was.
  if (movingToolbar_ || closing_ || !toolbar_->isVisible() || toolbar_->isMinimized()) return;
  const QRect real = toolbar_->geometry();
  if (real == toolbarRect_) return;
  // The whole frame follows and the capture height stays, as for a move-drag.
  toolbarRect_ = real;
  LayOut(0);
}

void FrameKeeper::LayOut(int newHeight) {
  if (newHeight != 0) captureLogical_.bottom = captureLogical_.top + newHeight;
  const int h = captureLogical_.bottom - captureLogical_.top;
  const frame::Layout layout = frame::LayOut(toolbarRect_, h);
  layout_ = layout;
  partCorrections_ = 0;
  parts_.left->setGeometry(layout.left);
  parts_.right->setGeometry(layout.right);
  parts_.bottom->setGeometry(layout.bottom);
  const QRect& c = layout.capture;
  captureLogical_ = CaptureRegion{c.x(), c.y(), c.x() + c.width(), c.y() + c.height()};
  if (hooks_.laidOut)
    hooks_.laidOut(frame::PhysicalCapture(toolbarRect_, h, toolbar_->devicePixelRatioF()));
  laidOut_ = true;
  if (toolbar_->isVisible() && !toolbar_->isMinimized() && !closing_) {
    // In the normal state, not merely shown: a window manager that minimised the parts
    // with the toolbar has left them minimised, and shown so they would stay unmapped.
    for (QWidget* part : PartList())
      if (stacking_->Hides(part)) {
        part->hide();
      } else if (!part->isVisible() || part->isMinimized()) {
        part->showNormal();
      }
  }
  for (QWidget* part : PartList()) part->update();
}

void FrameKeeper::ToolbarShown() {
  // Shown after the first layout ran: the strips and the status bar come now.
  if (laidOut_) LayOut(0);
}

void FrameKeeper::ToolbarMovedOrResized() {
  FollowToolbarWindow();
}

void FrameKeeper::ToolbarStateChanged() {
  if (closing_) return;
  // The strips and the status bar are separate windows: they go and come back with
  // the toolbar even where the window manager does not do it for tool windows.
  if (toolbar_->isMinimized()) {
    for (QWidget* part : PartList()) part->hide();
  } else if (toolbar_->isVisible()) {
    LayOut(0);
  }
}

void FrameKeeper::Close() {
  closing_ = true;
  parts_.bottom->hide();
  parts_.left->hide();
  parts_.right->hide();
}

}  // namespace vimora
