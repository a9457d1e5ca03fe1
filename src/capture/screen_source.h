#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/source_failure.h"
#include "imaging/frame.h"

namespace vimora {

// A screen rectangle in physical screen pixels: left and top inclusive, right and
// bottom exclusive.
struct CaptureRegion {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  friend bool operator==(const CaptureRegion&, const CaptureRegion&) = default;
};

// Where frames come from. A source is created and used on one thread (the engine's).
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // Grabs the region into a new 24-bit frame of the region's size. Parts of the
  // region outside the screen come out black. On failure returns false, leaves out
  // untouched and says why in LastError().
  virtual bool Grab(const CaptureRegion& region, Frame& out) = 0;
  virtual std::string LastError() const = 0;
  // The kind of the failure LastError() describes. A source that tells no kinds apart
  // reports every failure as kOther.
  virtual SourceFailure LastFailure() const { return SourceFailure::kOther; }
  // Called on the engine thread at every start of a recording, before its first grab.
  // A source that must ask the user or wait for its first frame does it here. False:
  // the recording cannot begin; LastError() says why.
  virtual bool BeginRecording() { return true; }
  // True once the source can never give frames again (display gone, stream ended).
  virtual bool Lost() const { return false; }
};

// Whether a source can grab the region: not empty and no side beyond 32 bits. When it
// cannot, *why says so.
[[nodiscard]] bool GrabbableRegion(const CaptureRegion& region, std::string* why);

// Opens the session's screen source on the calling thread: the screen-cast portal in a
// Wayland session (WAYLAND_DISPLAY set), else the X display named by DISPLAY;
// VIMORA_CAPTURE=x11 or portal overrides the choice. Returns null and sets *error when
// no screen can be reached.
std::unique_ptr<ScreenSource> CreateScreenSource(std::string* error);

struct ScreenSourceOptions {
  // Platform display name (X11: like ":1"); empty means the default (DISPLAY).
  std::string display;
  // Skip shared-memory transfer even where it works (tests and benchmarks of the
  // plain path).
  bool forcePlain = false;

  enum class Kind { kAuto, kX11, kPortal };
  // kAuto: as CreateScreenSource chooses.
  Kind kind = Kind::kAuto;
  // Portal only: the permission the user gave last time (empty: none), and where a new
  // one goes at once. Both run on the thread that calls BeginRecording.
  std::function<std::string()> loadRestoreToken = nullptr;
  std::function<void(const std::string&)> storeRestoreToken = nullptr;
  // Portal only: how long the desktop's screen-sharing dialog may stay unanswered before
  // the recording gives up (SourceFailure::kNotAnswered). A person may take a while to
  // read it; a dialog nobody sees must not hold the recording for ever.
  std::chrono::milliseconds dialogLimit{std::chrono::seconds(120)};
  // Portal only: the monitors' rectangles in screen coordinates, once a recording's
  // streams run; called on the thread that calls BeginRecording, before it returns.
  std::function<void(const std::vector<CaptureRegion>&)> monitorsReported = nullptr;
};

// The kind CreateScreenSource picks in this environment (never kAuto).
ScreenSourceOptions::Kind SessionScreenSourceKind();

// CreateScreenSource with choices. A separate name keeps CreateScreenSource usable as
// a plain function value.
std::unique_ptr<ScreenSource> CreateScreenSourceWith(const ScreenSourceOptions& options,
                                                     std::string* error);

}  // namespace vimora
