// The toolbar's workflow without its windows: each command and notification, from each
// state, and what it leaves.
#include "ui/capture_workflow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vimora {
namespace {

using Press = CaptureWorkflow::Press;

struct Step {
  const char* what;
  std::function<void(CaptureWorkflow&)> apply;
  CaptureState state;
  bool gifRequested;
  bool framesHeld;
};

void Walk(const std::vector<Step>& steps) {
  CaptureWorkflow w;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.apply(w);
    EXPECT_EQ(w.m_nState, s.state);
    EXPECT_EQ(w.m_bGifRequested, s.gifRequested);
    EXPECT_EQ(w.m_bFramesHeld, s.framesHeld);
  }
}

TEST(CaptureWorkflow, ARecordingAndItsGifWalkTheFourStates) {
  Walk({
      {"start", [](auto& w) { w.Started(); }, Recording, false, false},
      {"a frame", [](auto& w) { w.FrameCaptured(1, 20); }, Recording, false, true},
      {"stopped", [](auto& w) { w.CaptureStopped(false); }, Stopped, false, true},
      {"make GIF", [](auto& w) { w.GifPosted(); }, Generating, true, true},
      {"progress", [](auto& w) { w.GifProgress(); }, Generating, true, true},
      {"done", [](auto& w) { w.GifDone(); }, Stopped, false, true},
      {"start again", [](auto& w) { w.Started(); }, Recording, false, false},
  });
}

TEST(CaptureWorkflow, ARecordingTheEngineEndsKeepsWhatItTook) {
  // Ended before any frame: nothing to make a GIF from.
  Walk({
      {"start", [](auto& w) { w.Started(); }, Recording, false, false},
      {"failed", [](auto& w) { w.CaptureStopped(true); }, Idle, false, false},
  });
  // Ended after frames: they stay for a GIF.
  Walk({
      {"start", [](auto& w) { w.Started(); }, Recording, false, false},
      {"a frame", [](auto& w) { w.FrameCaptured(3, 20); }, Recording, false, true},
      {"failed", [](auto& w) { w.CaptureStopped(true); }, Stopped, false, true},
  });
}

TEST(CaptureWorkflow, WhatEachStateTakes) {
  struct Case {
    CaptureState state;
    bool gifRequested;
    Press press;
    bool canMakeGif;
    bool busy;
  };
  const Case cases[] = {
      {Idle, false, Press::kStart, false, false},
      {Recording, false, Press::kStop, true, false},
      {Stopped, false, Press::kStart, true, false},
      {Generating, true, Press::kIgnore, false, true},
      // Between a make GIF and its first progress the state may still say Stopped.
      {Stopped, true, Press::kIgnore, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + (c.gifRequested ? " requested" : ""));
    CaptureWorkflow w;
    w.m_nState = c.state;
    w.m_bGifRequested = c.gifRequested;
    EXPECT_EQ(w.OnCapturePress(), c.press);
    EXPECT_EQ(w.CanMakeGif(), c.canMakeGif);
    EXPECT_EQ(w.Busy(), c.busy);
  }
}

TEST(CaptureWorkflow, AStopFromOutsideWaitsForTheGif) {
  CaptureWorkflow w;
  w.m_nState = Stopped;
  EXPECT_TRUE(w.CloseWhenIdle());
  EXPECT_FALSE(w.m_bCloseAfterGif);
  w.GifPosted();
  EXPECT_FALSE(w.CloseWhenIdle());
  EXPECT_TRUE(w.m_bCloseAfterGif);
}

TEST(CaptureWorkflow, TheCornersBlinkEvery300MillisecondsOfRecordedTime) {
  CaptureWorkflow w;
  w.Started();
  // At 20 fps a frame is 50 ms: frames 0-5 lit, 6-11 dark, 12 lit again.
  for (int frames : {1, 5, 6, 11, 12}) {
    w.FrameCaptured(frames, 20);
    EXPECT_EQ(w.m_bBlink, frames % 12 < 6) << frames;
  }
  w.GifProgress();
  EXPECT_FALSE(w.m_bBlink);
}

}  // namespace
}  // namespace vimora
