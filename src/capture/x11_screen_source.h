#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/pixel_convert.h"
#include "capture/screen_source.h"

struct xcb_connection_t;

namespace vimora {

// Grabs the root window of an X display through its own xcb connection. Uses MIT-SHM
// when the server offers it and can attach our segment (local displays), otherwise
// plain GetImage replies. Reads true-colour screens of any depth whose pixels take 8,
// 16, 24 or 32 bits, as the server describes them; the common 24-bit colour in 32-bit
// little-endian pixels keeps a path of its own. Palette screens are refused at Open.
class X11ScreenSource final : public ScreenSource {
 public:
  // Connects on the calling thread, which must then be the only one to use the source.
  // Returns null and sets *error (when given) on failure.
  static std::unique_ptr<X11ScreenSource> Open(const ScreenSourceOptions& options,
                                               std::string* error);

  ~X11ScreenSource() override;
  X11ScreenSource(const X11ScreenSource&) = delete;
  X11ScreenSource& operator=(const X11ScreenSource&) = delete;

  bool Grab(const CaptureRegion& region, Frame& out) override;
  std::string LastError() const override { return lastError_; }
  // The connection to the display is broken: no grab can succeed again.
  bool Lost() const override;

  // True while grabs go through MIT-SHM.
  bool UsingShm() const;
  // The SysV id of the current shared segment, -1 when there is none.
  int ShmId() const;
  // The root window's size as last seen.
  int ScreenWidth() const { return rootWidth_; }
  int ScreenHeight() const { return rootHeight_; }

 private:
  struct Connection;
  class ShmSegment;

  X11ScreenSource();
  [[nodiscard]] bool Init(const ScreenSourceOptions& options, std::string* error);
  [[nodiscard]] bool ReadPixelFormat(std::string* error);
  void InitShm();
  bool EnsureShm(size_t bytes);
  void DrainEvents();
  bool RefreshRootSize();
  bool ConnectionLost();
  // A rectangle inside the root window, asked for and not yet answered.
  struct PendingRead {
    bool sent = false;
    bool shm = false;
    int width = 0;
    int height = 0;
    unsigned int sequence = 0;
  };
  PendingRead SendRead(int x, int y, int w, int h);
  // Collects the answers into the frame at (dstX, dstY). On a BadMatch sets *badMatch
  // so the caller can recheck the root size.
  bool FinishRead(const PendingRead& read, Frame& frame, int dstX, int dstY, bool* badMatch);
  void DiscardRead(const PendingRead& read);
  // Bytes of one row of a screen image `width` pixels wide, with the server's padding.
  size_t ImageStride(int width) const;

  std::unique_ptr<Connection> conn_;
  std::unique_ptr<ShmSegment> shm_;  // destroyed before conn_ (declared after it)
  uint32_t root_ = 0;
  int rootWidth_ = 0;
  int rootHeight_ = 0;
  int depth_ = 0;
  int bitsPerPixel_ = 0;
  int scanlinePad_ = 0;
  std::optional<PixelConverter> converter_;
  bool shmAvailable_ = false;
  std::string lastError_;
};

}  // namespace vimora
