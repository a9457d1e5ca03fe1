#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vimora::test {

// A pattern that a GIF keeps exactly: eight colours, neighbours different across and
// down so an offset of one pixel shows, never black. salt shifts it (for a second
// monitor). As 0x00RRGGBB.
inline uint32_t FewColoursAt(int salt, int x, int y) {
  static constexpr uint32_t kColours[8] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00,
                                           0xff00ff, 0x00ffff, 0xffffff, 0x808080};
  return kColours[(x + 2 * y + 3 * salt) % 8];
}

// A PipeWire video source of the test's own, standing in for a compositor's screen: it
// sends its frame when a consumer starts reading (again every 100 ms until
// StopRepeating, so that a frame lost while the link was set up is made good) and then
// only when told to, as a portal stream does for a still screen.
class TestVideoProducer {
 public:
  enum class Format { kBGRx, kBGRA, kRGBx, kRGBA };
  // The colour at stream pixel (x, y), as 0x00RRGGBB.
  using Pattern = std::function<uint32_t(int x, int y)>;

  // Connects to the daemon of the environment (XDG_RUNTIME_DIR). Null and *error on
  // failure, also when no node id shows up in time.
  static std::unique_ptr<TestVideoProducer> Create(int width, int height, Format format,
                                                   Pattern pattern, std::string* error);
  ~TestVideoProducer();
  TestVideoProducer(const TestVideoProducer&) = delete;
  TestVideoProducer& operator=(const TestVideoProducer&) = delete;

  uint32_t NodeId() const;
  // Sends the pattern once more.
  void SendFrame();
  // Ends the start-up repeats: from here on a frame goes out only on SendFrame.
  void StopRepeating();
  uint64_t FramesSent() const;
  // Ends the stream: its node disappears, as when the desktop stops a screen cast.
  void Stop();

  struct State;

 private:
  TestVideoProducer() = default;
  std::unique_ptr<State> state_;
};

}  // namespace vimora::test
