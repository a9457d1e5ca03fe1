/*
 * Copies a rectangle of the Windows desktop into a 24-bit frame. Open gets the device contexts;
 * each Grab then clips the region to the virtual screen, makes sure the kept 32-bit section is
 * large enough, blits into its top left corner and converts the rows into the frame at the clipped
 * part's offset. A failed Grab leaves its reason in lastError_, and the caller's frame is replaced
 * only on success.
 */
#include "capture/gdi_screen_source.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "capture/pixel_convert.h"

namespace vimora {

namespace {

// FormatMessageA allocates the text, which LocalFree must release, and ends it with a line break,
// which is stripped here. With no text for the code the result is "error " and the number.
std::string SystemErrorText(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string said = length > 0 && text ? std::string(text, length) : std::string();
  if (text) LocalFree(text);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' '))
    said.pop_back();
  return said.empty() ? "error " + std::to_string(code) : said;
}

}  // namespace

// Intersects the two rectangles, whose right and bottom edges are exclusive. A region from -100 to
// 300 on a screen from 0 to 1920 gives srcLeft 0, width 300 and dstLeft 100.
ScreenCopy PlanScreenCopy(const CaptureRegion& region, const CaptureRegion& screen) {
  // 64 bits: a region near the ends of the 32-bit range must not wrap while clipped.
  const int64_t left = std::max<int64_t>(region.left, screen.left);
  const int64_t top = std::max<int64_t>(region.top, screen.top);
  const int64_t right = std::min<int64_t>(region.right, screen.right);
  const int64_t bottom = std::min<int64_t>(region.bottom, screen.bottom);
  ScreenCopy copy;
  // Without overlap the copy stays all zeros, and Grab tests its width for that.
  if (left >= right || top >= bottom) return copy;
  copy.srcLeft = static_cast<int32_t>(left);
  copy.srcTop = static_cast<int32_t>(top);
  copy.width = static_cast<int32_t>(right - left);
  copy.height = static_cast<int32_t>(bottom - top);
  copy.dstLeft = static_cast<int32_t>(left - region.left);
  copy.dstTop = static_cast<int32_t>(top - region.top);
  return copy;
}

struct GdiScreenSource::Handles {
  HDC screen = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ firstBitmap = nullptr;  // the memory DC's own, put back before ours is deleted
  uint8_t* bits = nullptr;

  // A bitmap cannot be deleted while it is selected into a DC, so the memory DC gets its first one
  // back. bits points into the section and ends with it.
  void DropBitmap() {
    if (!bitmap) return;
    SelectObject(memory, firstBitmap);
    DeleteObject(bitmap);
    bitmap = nullptr;
    bits = nullptr;
  }
  // The bitmap must go before the memory DC it is selected into. ReleaseDC matches GetDC, DeleteDC
  // matches CreateCompatibleDC.
  ~Handles() {
    DropBitmap();
    if (memory) DeleteDC(memory);
    if (screen) ReleaseDC(nullptr, screen);
  }
};

GdiScreenSource::GdiScreenSource() : handles_(std::make_unique<Handles>()) {}

GdiScreenSource::~GdiScreenSource() = default;

std::unique_ptr<GdiScreenSource> GdiScreenSource::Open(const ScreenSourceOptions& /*options*/,
                                                       std::string* error) {
  std::unique_ptr<GdiScreenSource> source(new GdiScreenSource());
  Handles& h = *source->handles_;
  h.screen = GetDC(nullptr);
  if (!h.screen) {
    if (error) *error = "cannot reach the screen: " + SystemErrorText(GetLastError());
    return nullptr;
  }
  h.memory = CreateCompatibleDC(h.screen);
  if (!h.memory) {
    if (error) *error = "cannot make a drawing context: " + SystemErrorText(GetLastError());
    return nullptr;
  }
  return source;
}

// With a 1920-wide monitor on each side of the origin, left is -1920, the width 3840 and right
// 1920.
CaptureRegion GdiScreenSource::VirtualScreen() {
  CaptureRegion screen;
  screen.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  screen.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  screen.right = screen.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  screen.bottom = screen.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  return screen;
}

bool GdiScreenSource::EnsureBuffer(int width, int height) {
  if (handles_->bitmap && width <= bufferWidth_ && height <= bufferHeight_) return true;
  // Grown to hold both the old and the new size, so that regions alternating between
  // a wide and a tall shape do not make a new section every grab.
  const int newWidth = std::max(width, bufferWidth_);
  // An 800 x 200 buffer asked for 200 x 800 becomes 800 x 800.
  const int newHeight = std::max(height, bufferHeight_);
  Handles& h = *handles_;
  h.DropBitmap();
  // Zero until the new section exists: after a failure the next call asks only for the size it
  // needs.
  bufferWidth_ = bufferHeight_ = 0;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = newWidth;
  info.bmiHeader.biHeight = -newHeight;  // top-down rows, as the frame is read
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(h.memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    lastError_ = "cannot make a " + std::to_string(newWidth) + " x " + std::to_string(newHeight) +
                 " screen buffer: " + SystemErrorText(GetLastError());
    if (bitmap) DeleteObject(bitmap);
    return false;
  }
  h.firstBitmap = SelectObject(h.memory, bitmap);
  h.bitmap = bitmap;
  h.bits = static_cast<uint8_t*>(bits);
  bufferWidth_ = newWidth;
  bufferHeight_ = newHeight;
  return true;
}

bool GdiScreenSource::Grab(const CaptureRegion& region, Frame& out) {
  if (!GrabbableRegion(region, &lastError_)) return false;
  // Asked every grab: monitors come and go, and change their resolution.
  const ScreenCopy copy = PlanScreenCopy(region, VirtualScreen());
  // With nothing of the region on the screen no buffer is needed, and the grab can still succeed.
  if (copy.width > 0 && !EnsureBuffer(copy.width, copy.height)) return false;

  Frame frame;
  try {
    frame = Frame(region.Width(), region.Height(), 24);
  } catch (const std::bad_alloc&) {
  }
  if (!frame.IsValid()) {
    lastError_ = "cannot make a " + std::to_string(region.Width()) + " x " +
                 std::to_string(region.Height()) + " frame (too large or out of memory)";
    return false;
  }
  if (copy.width > 0) {
    Handles& h = *handles_;
    if (!BitBlt(h.memory, 0, 0, copy.width, copy.height, h.screen, copy.srcLeft, copy.srcTop,
                SRCCOPY | CAPTUREBLT)) {
      // Fails while the desktop is switched away (the lock screen, a UAC prompt).
      lastError_ = "cannot copy the screen: " + SystemErrorText(GetLastError());
      return false;
    }
    GdiFlush();  // the section's bits are read directly: GDI must have finished writing
    // Rows are as wide as the buffer, not the copy: an 800-wide buffer has 3200 bytes a row even
    // when 200 pixels are copied. 32-bit pixels need no row padding.
    const size_t stride = static_cast<size_t>(bufferWidth_) * 4;
    for (int y = 0; y < copy.height; ++y) {
      ConvertBgrxToBgr(h.bits + stride * static_cast<size_t>(y),
                       frame.Row(copy.dstTop + y) + 3 * static_cast<size_t>(copy.dstLeft),
                       static_cast<size_t>(copy.width));
    }
  }
  lastError_.clear();
  out = std::move(frame);
  return true;
}

}  // namespace vimora
