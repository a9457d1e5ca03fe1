#pragma once

#include <QEvent>
#include "engine/engine_report.h"

namespace vimora {

// Message numbers shared by the windows and the engine thread. They travel as posted
// Qt events whose type is the number.
enum Message : int {
  WM_LAYOUT_FRAME = 1125,     // toolbar to itself: place the strips and the status bar
  WM_ENGINE_START = 1234,     // lParam = capture timer period in ms; carries the region
  WM_ENGINE_STOP = 1235,      // answered by WM_CAPTURE_STOPPED
  WM_ENGINE_MAKEGIF = 1236,   // carries the GIF's values; answered by WM_GIF_PROGRESS ...
                              // and WM_GIF_DONE
  WM_ENGINE_QUIT = 1237,      // ends the engine thread's loop in queue order
  WM_FRAME_CAPTURED = 1244,   // lParam = frames since the last start
  WM_CAPTURE_STOPPED = 1245,  // after every WM_ENGINE_STOP, and when a recording ends by itself
  WM_GIF_PROGRESS = 1246,     // lParam = percent
  WM_GIF_DONE = 1247,         // wParam = width, lParam = height of the GIF
};

// A posted message: its number as the event type, and the two payload words.
class MessageEvent : public QEvent {
 public:
  MessageEvent(int message, qintptr wParam, qintptr lParam)
      : QEvent(static_cast<QEvent::Type>(message)), wParam(wParam), lParam(lParam) {}
  int message() const { return static_cast<int>(type()); }

  qintptr wParam;
  qintptr lParam;
  // WM_CAPTURE_STOPPED: empty for a stop that was asked for; else why the engine ended
  // the recording by itself or could not begin it. WM_GIF_DONE: empty when the GIF was
  // written, else why it was not.
  EngineReport report;
  // WM_GIF_DONE only: the GIF was written, but the user should know this about it.
  ReportCode warning = ReportCode::kNone;
};

}  // namespace vimora
