#include "ui/capture_workflow.h"

namespace vimora {

bool BlinkLit(int frames, int captureRate) {
  const int t = frames * 1000 / captureRate;
  return t % 600 < 300;
}

CaptureWorkflow::Press CaptureWorkflow::OnCapturePress() const {
  // Between a make GIF and its end the engine reads the recording, which a Start would
  // clear, into a file the toolbar still holds open.
  if (m_bGifRequested) return Press::kIgnore;
  switch (m_nState) {
    case Generating:
      return Press::kIgnore;
    case Idle:
    case Stopped:
      return Press::kStart;
    case Recording:
      return Press::kStop;
  }
  return Press::kIgnore;
}

void CaptureWorkflow::Started() {
  m_bFramesHeld = false;
  m_nState = Recording;
}

bool CaptureWorkflow::CanMakeGif() const {
  return m_nState != Idle && !Busy();
}

void CaptureWorkflow::GifPosted() {
  m_nState = Generating;
  m_bGifRequested = true;
}

void CaptureWorkflow::FrameCaptured(int frames, int captureRate) {
  m_nFrames = frames;
  m_bFramesHeld = true;
  m_bBlink = BlinkLit(m_nFrames, captureRate);
}

void CaptureWorkflow::CaptureStopped(bool failed, bool keptNone) {
  // A recording the engine ended or could not begin by itself leaves nothing to make a
  // GIF from unless frames came and were kept.
  if (keptNone) m_bFramesHeld = false;
  m_nState = !failed || m_bFramesHeld ? Stopped : Idle;
  m_bBlink = false;
}

void CaptureWorkflow::GifProgress() {
  m_bBlink = false;
  m_nState = Generating;
}

void CaptureWorkflow::GifDone() {
  m_nState = Stopped;
  m_bBlink = false;
  m_bGifRequested = false;
}

bool CaptureWorkflow::CloseWhenIdle() {
  if (!Busy()) return true;
  m_bCloseAfterGif = true;
  return false;
}

}  // namespace vimora
