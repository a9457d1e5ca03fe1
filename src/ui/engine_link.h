#pragma once

#include <QtGlobal>

#include <string>

#include "capture/screen_source.h"
#include "engine/capture_engine.h"

namespace vimora {

// What the toolbar asks of the capture engine once it runs, all of it on the toolbar's
// thread: the values of the next command, the command itself, and giving a GIF up. The
// toolbar is given one at construction; the real one drives its CCaptureEngine, a test's
// watches the commands or answers them itself.
class EngineLink {
 public:
  virtual ~EngineLink() = default;

  // The rectangle the next WM_ENGINE_START records, in physical screen pixels.
  virtual void SetRegion(const CaptureRegion& region) = 0;
  // What the next WM_ENGINE_MAKEGIF writes: fd is the working GIF's descriptor, from its
  // exclusive creation, which the toolbar keeps open until that command's WM_GIF_DONE and
  // then closes; shown is its path, for messages.
  virtual void SetGifParams(int rate, float ratio, int fd, const std::string& shown) = 0;
  // The scale in force at the next WM_ENGINE_START, which the engine scales the recording's
  // frames by as they come, for a GIF of that size.
  virtual void SetScale(float ratio) = 0;
  // Posts a command with the values set for it; false when no engine takes commands.
  virtual bool PostThreadMessage(int message, qintptr wParam, qintptr lParam) = 0;
  // Gives up every GIF posted so far: each still ends with its WM_GIF_DONE, soon.
  virtual void CancelGif() = 0;
};

// The link to a real engine, which the caller keeps alive.
class CaptureEngineLink final : public EngineLink {
 public:
  explicit CaptureEngineLink(CCaptureEngine& engine) : engine_(engine) {}

  void SetRegion(const CaptureRegion& r) override {
    engine_.SetRegion(r.left, r.top, r.right, r.bottom);
  }
  void SetGifParams(int rate, float ratio, int fd, const std::string& shown) override {
    engine_.SetGifParams(rate, ratio, fd, shown);
  }
  void SetScale(float ratio) override { engine_.SetScale(ratio); }
  bool PostThreadMessage(int message, qintptr wParam, qintptr lParam) override {
    return engine_.PostThreadMessage(message, wParam, lParam);
  }
  void CancelGif() override { engine_.CancelGif(); }

 private:
  CCaptureEngine& engine_;
};

}  // namespace vimora
