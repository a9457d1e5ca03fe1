#pragma once
// A toolbar whose engine is not started: the commands it gives the engine are recorded
// instead, and a test delivers the engine's notifications by hand.
#include <QFile>
#include <QString>

#include <ostream>
#include <string>
#include <vector>

#include "capture/screen_source.h"
#include "engine/engine_messages.h"
#include "ui/capture_dlg.h"
#include "ui/engine_link.h"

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

// The engine as the toolbar sees it, writing down what it is asked.
struct RecordedEngine : EngineLink {
  std::vector<Command> posted;
  std::vector<CaptureRegion> regions;
  struct GifParams {
    int rate;
    float ratio;
    QString path;
    int fd;
  };
  std::vector<GifParams> gifParams;
  int cancels = 0;            // CancelGif calls
  std::vector<float> scales;  // SetScale calls

  void SetRegion(const CaptureRegion& r) override { regions.push_back(r); }
  void SetGifParams(int rate, float ratio, int fd, const std::string& shown) override {
    gifParams.push_back({rate, ratio, QFile::decodeName(QByteArray::fromStdString(shown)), fd});
  }
  void SetScale(float ratio) override { scales.push_back(ratio); }
  bool PostThreadMessage(int message, qintptr wParam, qintptr lParam) override {
    posted.push_back({message, wParam, lParam});
    return true;
  }
  void CancelGif() override { ++cancels; }
};

inline CaptureDlgOptions RecordedOptions(EngineLink* link) {
  CaptureDlgOptions options;
  options.startEngine = false;
  options.engineLink = link;
  return options;
}

// The recorded engine comes first among the bases, so it is there before the toolbar is
// made and still there while the toolbar goes.
class RecordingDlg : public RecordedEngine, public CCaptureDlg {
 public:
  RecordingDlg() : CCaptureDlg(RecordedOptions(this)) {}
};

}  // namespace vimora::test
