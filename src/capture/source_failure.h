#pragma once

namespace vimora {

// What kind of failure a screen source's last error was, so that the windows can tell
// the user plainly what happened and what to do, whatever English the source wrote.
enum class SourceFailure {
  kNone,         // no failure
  kCancelled,    // the user declined in the desktop's screen-sharing dialog
  kNotAnswered,  // nobody answered the desktop's screen-sharing dialog in time
  kUnavailable,  // the desktop offers no way to record its screen (no screen-cast portal)
  kLost,         // the screen being recorded went away for good (the screen cast ended)
  kOther,        // anything else; the error text says what
};

// What a desktop without the screen-cast portal needs, in the words vimora-gif and the
// source's errors use.
inline constexpr char kScreenCastInstallHint[] =
    "install xdg-desktop-portal and the desktop's backend for it (xdg-desktop-portal-gnome on "
    "GNOME, xdg-desktop-portal-kde on KDE Plasma, xdg-desktop-portal-wlr on sway and other "
    "wlroots desktops)";

}  // namespace vimora
