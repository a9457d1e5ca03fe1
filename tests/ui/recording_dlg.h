#pragma once
// A toolbar whose engine is not started: the commands it gives the engine are recorded
// instead, and a test delivers the engine's notifications by hand.
#include <ostream>
#include <vector>

#include "capture/screen_source.h"
#include "engine/engine_messages.h"
#include "ui/capture_dlg.h"

namespace vimora::test {

struct Command {
  int message;
  qintptr wParam;
  qintptr lParam;
  friend bool operator==(const Command&, const Command&) = default;
};

inline void PrintTo(const Command& c, std::ostream* os) {
  *os << "{" << c.message << ", " << c.wParam << ", " << c.lParam << "}";
}

class RecordingDlg : public CCaptureDlg {
 public:
  RecordingDlg() : CCaptureDlg(CaptureDlgOptions{CreateScreenSource, false}) {}

  std::vector<Command> posted;
  std::vector<CaptureRegion> regions;
  struct GifParams {
    int rate;
    float ratio;
    QString path;
  };
  std::vector<GifParams> gifParams;

 protected:
  void EngineSetRegion(const CaptureRegion& r) override { regions.push_back(r); }
  void EngineSetGifParams(int rate, float ratio, const QString& path) override {
    gifParams.push_back({rate, ratio, path});
  }
  bool EnginePost(int message, qintptr wParam, qintptr lParam) override {
    posted.push_back({message, wParam, lParam});
    return true;
  }
};

}  // namespace vimora::test
