#pragma once

// The toolbar's workflow, apart from its windows: the four states every window of the
// frame paints from, the flags that go with them, and the transitions the toolbar's
// commands and the engine's notifications make. The toolbar feeds it events and paints
// from it; the other windows read its fields through the toolbar.

namespace vimora {

enum CaptureState : int {
  Idle = 0,        // nothing recorded yet
  Recording = 1,   // recording, or a stop asked for and not yet confirmed
  Stopped = 2,     // recording ended; the engine holds the frames
  Generating = 3,  // the engine is building the GIF
};

// Whether the corner marks are lit after `frames` frames at `captureRate` fps: lit for
// 300 ms and dark for 300 ms of recorded time.
bool BlinkLit(int frames, int captureRate);

struct CaptureWorkflow {
  // What the Start/Stop button does now.
  enum class Press { kIgnore, kStart, kStop };

  Press OnCapturePress() const;
  // The engine took the start.
  void Started();
  // Make GIF is taken: from a recording (stopped first) or one that ended.
  bool CanMakeGif() const;
  // The engine took the make-GIF command.
  void GifPosted();
  void FrameCaptured(int frames, int captureRate);
  // failed: the engine ended the recording or could not begin it by itself; keptNone: it
  // kept none of the frames it announced.
  void CaptureStopped(bool failed, bool keptNone = false);
  void GifProgress();
  void GifDone();
  // A GIF is being built: closing is refused, Start and make GIF do nothing.
  bool Busy() const { return m_nState == Generating || m_bGifRequested; }
  // A close from outside (a logout, kill): true when it may close now; else it is noted
  // and the close comes with the GIF.
  bool CloseWhenIdle();

  CaptureState m_nState = Idle;
  bool m_bBlink = false;
  int m_nFrames = 0;
  // From a make GIF until its GIF_DONE: no new Start or make GIF reaches the engine.
  bool m_bGifRequested = false;
  // A frame arrived since the last start: the engine holds a recording.
  bool m_bFramesHeld = false;
  bool m_bCloseAfterGif = false;
};

}  // namespace vimora
