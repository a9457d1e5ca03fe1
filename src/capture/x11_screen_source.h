#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/screen_source.h"

struct xcb_connection_t;

namespace vimora {

// Packs `pixels` 32-bit blue, green, red, unused pixels into 24-bit blue, green, red.
// dst must hold 3 * pixels bytes; src and dst must not overlap.
void ConvertBgrxToBgr(const uint8_t* src, uint8_t* dst, size_t pixels);
// The same in plain C++, which ConvertBgrxToBgr falls back on where no vector loop fits.
void ConvertBgrxToBgrPortable(const uint8_t* src, uint8_t* dst, size_t pixels);

// One pixel of a Z-format screen image as the X server lays it out: its size, the
// order of its bytes and where the colour channels sit in its value.
struct X11PixelFormat {
  int bitsPerPixel = 32;
  bool msbFirst = false;
  uint32_t redMask = 0xff0000u;
  uint32_t greenMask = 0x00ff00u;
  uint32_t blueMask = 0x0000ffu;
};

// Turns rows of true-colour pixels of one format into 24-bit blue, green, red. A
// channel of fewer than 8 bits is widened by repeating its bits (so that its largest
// value becomes 255), a wider one keeps its top 8 bits. 32-bit little-endian pixels
// with 8-bit channels in the low three bytes take ConvertBgrxToBgr.
class PixelConverter {
 public:
  // Null, with the reason in *why, when the format cannot be converted: pixels not of
  // 8, 16, 24 or 32 bits, or a mask that is empty, not one run of bits, overlaps
  // another or lies outside the pixel.
  static std::optional<PixelConverter> For(const X11PixelFormat& format, std::string* why);

  // dst must hold 3 * pixels bytes; src and dst must not overlap.
  void ConvertRow(const uint8_t* src, uint8_t* dst, size_t pixels) const {
    row_(channels_.data(), src, dst, pixels);
  }
  bool IsBgrx() const { return bgrx_; }

 private:
  // A channel's top (at most 8) bits: where they sit in the pixel value, and the 8-bit
  // value each of their values stands for.
  struct Channel {
    int shift = 0;
    uint32_t mask = 0;  // applied after the shift
    std::array<uint8_t, 256> expand{};
  };
  using RowFunction = void (*)(const Channel* channels, const uint8_t* src, uint8_t* dst,
                               size_t pixels);
  template <int Bytes, bool MsbFirst>
  static void ConvertPackedRow(const Channel* channels, const uint8_t* src, uint8_t* dst,
                               size_t pixels);
  static void ConvertBgrxRow(const Channel* channels, const uint8_t* src, uint8_t* dst,
                             size_t pixels);
  PixelConverter() = default;

  std::array<Channel, 3> channels_;  // blue, green, red
  RowFunction row_ = nullptr;
  bool bgrx_ = false;
};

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
  bool Init(const ScreenSourceOptions& options, std::string* error);
  bool ReadPixelFormat(std::string* error);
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
