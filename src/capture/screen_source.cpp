#include "capture/screen_source.h"

#include <cstdint>
#include <string>

#include <cstdlib>
#include <cstring>

#ifdef VIMORA_WITH_X11
#include "capture/x11_screen_source.h"
#endif
#ifdef VIMORA_WITH_GDI
#include "capture/gdi_screen_source.h"
#endif
#ifdef VIMORA_WITH_PORTAL
#include "capture/portal_screen_source.h"
#endif

namespace vimora {

bool GrabbableRegion(const CaptureRegion& region, std::string* why) {
  const int64_t width = static_cast<int64_t>(region.right) - region.left;
  const int64_t height = static_cast<int64_t>(region.bottom) - region.top;
  if (width <= 0 || height <= 0) {
    *why = "empty capture region (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    return false;
  }
  if (width > INT32_MAX || height > INT32_MAX) {
    *why = "capture region too large";
    return false;
  }
  return true;
}

namespace {

[[maybe_unused]] bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

ScreenSourceOptions::Kind SessionScreenSourceKind() {
  using Kind = ScreenSourceOptions::Kind;
#if defined(VIMORA_WITH_GDI) && !defined(VIMORA_WITH_PORTAL)
  // Windows grabs its desktop directly (the kind the X11 path stands for), whatever the
  // environment says: wine passes on a Unix session's WAYLAND_DISPLAY.
  return Kind::kX11;
#else
  if (const char* forced = std::getenv("VIMORA_CAPTURE")) {
    if (std::strcmp(forced, "x11") == 0) return Kind::kX11;
    if (std::strcmp(forced, "portal") == 0) return Kind::kPortal;
  }
  // An X11 client sees only black where Wayland windows are: a Wayland session is
  // recorded through the portal even when XWayland runs.
  return Set("WAYLAND_DISPLAY") ? Kind::kPortal : Kind::kX11;
#endif
}

std::unique_ptr<ScreenSource> CreateScreenSource(std::string* error) {
  return CreateScreenSourceWith(ScreenSourceOptions{}, error);
}

std::unique_ptr<ScreenSource> CreateScreenSourceWith(const ScreenSourceOptions& options,
                                                     std::string* error) {
  const ScreenSourceOptions::Kind kind =
      options.kind == ScreenSourceOptions::Kind::kAuto ? SessionScreenSourceKind() : options.kind;
  if (kind == ScreenSourceOptions::Kind::kPortal) {
#ifdef VIMORA_WITH_PORTAL
    return PortalScreenSource::Open(options, error);
#else
    if (error) *error = "this build cannot record through the screen-cast portal";
    return nullptr;
#endif
  }
#if defined(VIMORA_WITH_GDI)
  // Windows has one desktop and one way to it, whatever X11 would have been asked of.
  return GdiScreenSource::Open(options, error);
#elif defined(VIMORA_WITH_X11)
  return X11ScreenSource::Open(options, error);
#else
  if (error) *error = "this build has no screen source";
  return nullptr;
#endif
}

}  // namespace vimora
