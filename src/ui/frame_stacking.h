#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace vimora {

// Keeps the frame one block in the window system's stacking order: the strips and the
// status bar stand directly above the toolbar, wherever the window manager restacks it
// (a click on another program's window, a dialog of ours raised over it), so that they
// never cover a window the toolbar does not cover, nor lose the toolbar under one.
//
// On X11 the window manager restacks only the windows it manages; the parts are out of
// its hands, so each change of the stacking the server reports is answered by putting
// them back over the toolbar. On Windows they are windows the toolbar owns, kept over it
// by the system, but in no fixed order among its other owned windows (our dialogs): each
// change of our windows' z-order is answered the same way.
//
// One kind of desktop draws every window its window manager leaves alone over all the
// windows it manages, whatever the X server's order (wlroots' XWayland window manager:
// sway). There no restacking can put the parts under our own dialogs, so a part that one
// of our windows covers is hidden while it does.
class FrameStacking : public QObject {
 public:
  // parts: bottom to top, as they are to stand over the toolbar.
  FrameStacking(QWidget* toolbar, std::vector<QWidget*> parts);
  ~FrameStacking() override;
  FrameStacking(const FrameStacking&) = delete;
  FrameStacking& operator=(const FrameStacking&) = delete;

  // Puts the parts over the toolbar now if they are not there (after they are shown).
  void Restack();

  // The part is to stay hidden now: one of our own windows lies over it on a desktop
  // that would draw the part over that window.
  bool Hides(const QWidget* part) const;
  // Called when what Hides() says may have changed (one of our windows was shown,
  // hidden, moved or resized).
  void SetCoverChanged(std::function<void()> changed);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vimora
