#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "capture/screen_source.h"
#include "ui/frame_geometry.h"

class QWidget;

namespace vimora {

class FrameStacking;

// Keeps the four windows of the capture frame together: lays the strips and the status
// bar out under the toolbar, moves and sizes the toolbar for a drag step, and reconciles
// the frame with what the window manager really did (a place it chose when mapping the
// toolbar, moves of its own, moves it turned down, parts it put elsewhere, a minimise it
// has no state for). The toolbar hands it its window events; the keeper touches only
// the geometry and the visibility of the four windows.
class FrameKeeper : public QObject {
 public:
  struct Parts {
    QWidget* left = nullptr;
    QWidget* right = nullptr;
    QWidget* bottom = nullptr;
  };
  struct Hooks {
    // The keeper gave the toolbar a new size: its contents are laid out again.
    std::function<void()> toolbarResized;
    // A layout ran: the capture rectangle in physical screen pixels.
    std::function<void(const CaptureRegion&)> laidOut;
  };

  // toolbarRect: where the toolbar has been put before it is shown. The parts must
  // outlive the keeper.
  FrameKeeper(QWidget* toolbar, const QRect& toolbarRect, Parts parts, Hooks hooks);
  ~FrameKeeper() override;
  FrameKeeper(const FrameKeeper&) = delete;
  FrameKeeper& operator=(const FrameKeeper&) = delete;

  // Places the strips and the status bar under the toolbar; newHeight 0 keeps the
  // capture height.
  void LayOut(int newHeight);
  // Moves and sizes the toolbar window (logical pixels).
  void MoveToolbar(const QRect& rect);
  // Applies one accepted drag step: the toolbar's new rectangle and the capture height.
  void ApplyStep(const frame::Step& step);
  // Called when a strip or the status bar reports its real geometry: one that differs
  // from the layout's (a window manager placed it on its own, or a request of ours was
  // lost while the window was being mapped) is asked for again.
  void KeepPartInPlace(QWidget* part);

  // The toolbar's window rectangle: where the window manager confirmed it, or where the
  // frame last asked for it since.
  QRect ToolbarRect() const { return toolbarRect_; }
  // The capture rectangle in logical pixels.
  const CaptureRegion& CaptureLogical() const { return captureLogical_; }
  QRect CaptureRectLogical() const;

  // The toolbar's window events, passed on after the toolbar's own handling.
  void ToolbarShown();
  void ToolbarMovedOrResized();
  void ToolbarStateChanged();
  // The toolbar asked to be minimised.
  void ToolbarMinimizing();
  // The frame is closing: the parts go and nothing is laid out or corrected any more.
  void Close();

  // The move-drag of the toolbar's body. A press on the body begins one (or hands it to
  // the window manager at once, where it has been seen to turn our moves down).
  void BeginBodyDrag();
  // One step of the body drag asked for the toolbar at `toolbarTopLeft`.
  void NoteBodyStep(QPoint toolbarTopLeft);
  // A press elsewhere or a release: no body drag is under way.
  void ResetDrag();
  // A move-drag needs a press on the toolbar's own body: a button that is held and
  // dragged off passes its mouse moves on to the toolbar, with no drag under way.
  bool BodyDrag() const { return bodyDrag_; }
  // A move-drag that the window manager carries out: where it turns the toolbar's own
  // move requests down (sway), it still moves the window when asked to take the drag.
  bool WmMove() const { return wmMove_; }

 private:
  // Takes the toolbar's real rectangle, wherever the window manager put it, and lays
  // the frame out under it.
  void FollowToolbarWindow();
  // Some time after a move or a minimise the toolbar asked for: where the X server has
  // the window then, and whether it really is minimised.
  void CheckToolbarOnServer();
  // Some time after the first step of a move-drag: whether the window manager let the
  // toolbar go where the steps asked. One that did not is handed this drag, if the
  // button is still held, and every later one.
  void ProbeDragOnServer();
  // Hands the move-drag under way to the window manager; false where it cannot take it.
  bool HandMoveToWindowManager();
  std::vector<QWidget*> PartList() const;

  QWidget* toolbar_;
  Parts parts_;
  Hooks hooks_;
  // Keeps the strips and the status bar directly over the toolbar.
  std::unique_ptr<FrameStacking> stacking_;

  // The toolbar's window rectangle in logical pixels: what the frame last asked for, and
  // from the moment the window manager confirms a position or size, what it confirmed.
  QRect toolbarRect_;
  // Set while MoveToolbar applies a rectangle: the size and the position change in two
  // steps, and the half-done geometry between them is not a window manager's answer.
  bool movingToolbar_ = false;
  // Runs CheckToolbarOnServer once the window manager has had time to answer; a minimise
  // not yet answered is looked at a few times before the frame takes it as refused.
  QTimer serverCheck_;
  int iconicChecks_ = 0;
  // The move-drag's first steps, looked at by dragProbe_ once, and whether the window
  // manager has been seen to keep the toolbar from every one of them.
  QTimer dragProbe_;
  std::vector<QPoint> dragAsked_;
  bool dragProbed_ = false;
  bool movesRefused_ = false;
  bool bodyDrag_ = false;
  bool wmMove_ = false;
  static constexpr int kServerCheckMs = 250;
  static constexpr int kMaxIconicChecks = 4;
  // Where the last layout put the strips and the status bar, and how often since then a
  // part had to be put back.
  frame::Layout layout_;
  int partCorrections_ = 0;
  static constexpr int kMaxPartCorrections = 6;
  CaptureRegion captureLogical_{0, 0, 250, 250};
  bool laidOut_ = false;
  bool closing_ = false;
};

}  // namespace vimora
