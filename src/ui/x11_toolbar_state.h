#pragma once

#include <QPoint>

#include <optional>

class QWidget;

// What the X server, not Qt, holds of a top-level window. Qt takes a move it asked for
// as done; a window manager that turns the request down without a word (sway centres a
// floating X11 window and sends nothing when that is where it already was) leaves Qt's
// idea wrong. Empty off X11 and when the server does not answer.
namespace vimora::x11 {

// The window's top left corner in root coordinates.
std::optional<QPoint> ServerPosition(QWidget* window);

// Whether the window manager has the window in the iconic (minimised) state.
std::optional<bool> ServerIconic(QWidget* window);

// Returns once the X server has carried out every request made so far: a window hidden
// before is then off the screen for every other client too (the engine's grab).
void SyncWithServer();

}  // namespace vimora::x11
