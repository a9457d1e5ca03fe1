#pragma once

#include <memory>
#include <string>

#include "engine/frame_store.h"
#include "imaging/frame.h"
#include "imaging/make_gif.h"
#include "imaging/parallel_for.h"

namespace vimora {

// A source for MakeGif that keeps the frames its palette pass prepared (decoded, scaled)
// compressed in a frame store of its own in the working folder, and gives the write pass
// those. So each frame is decoded and scaled once, and only a few are in memory at a time.
// A subclass reads the frames (ReadFirst) and prepares them (Prepare); when the prepared
// frames cannot be kept (the disk is nearly full, say), the write pass reads and prepares
// them again instead, so a GIF can still be made, with the same bytes. Prepare must
// therefore leave a frame it already prepared as it is.
class KeptFramesSource : public GifFrameSource {
 public:
  // folder: where the store of prepared frames is made, on the palette pass's first Keep.
  KeptFramesSource(std::string folder, int count);
  ~KeptFramesSource() override;

  int Count() const final { return count_; }
  bool Read(int pass, int i, Frame& frame, bool* same, std::string* error) final;
  bool Keep(int i, const Frame& frame, bool same, std::string* error) final;

  // Bytes the prepared frames took on disk; 0 before the palette pass or when they could
  // not be kept.
  uint64_t KeptBytes() const;
  // Why the prepared frames could not be kept; empty while they are.
  const std::string& NotKept() const { return notKept_; }

 protected:
  // Frame i of the palette pass, as GifFrameSource::Read; of the write pass too when the
  // prepared frames could not be kept.
  [[nodiscard]] virtual bool ReadFirst(int i, Frame& frame, bool* same, std::string* error) = 0;

  // Frame i of a store into frame, in the storage frame has where that is large enough.
  [[nodiscard]] static bool ReadStored(FrameStore::Reader& reader, const FrameStore::Entry& entry,
                                       int i, Frame& frame, std::string* error);

 private:
  // Gives up keeping the prepared frames: the write pass reads them anew.
  void DropKept(const std::string& why);

  const std::string folder_;
  const int count_;
  std::unique_ptr<FrameStore> kept_;
  std::unique_ptr<FrameStore::Reader> reader_;
  std::string notKept_;
};

// The frames of a recording, read from its store and resampled to width x height. A size
// the resampler refuses (a side that is not positive) leaves a frame as it was captured.
// The recording must not change while the source lives.
class RecordingGifSource final : public KeptFramesSource {
 public:
  RecordingGifSource(const FrameStore& recording, std::string folder, int width, int height);

  bool Prepare(int pass, int i, Frame& frame, std::string* error) override;

 protected:
  [[nodiscard]] bool ReadFirst(int i, Frame& frame, bool* same, std::string* error) override;

 private:
  const FrameStore& recording_;
  FrameStore::Reader reader_;
  const int width_;
  const int height_;
  Shelf<ResampleScratch> scratch_;  // one for each frame being scaled at once
};

}  // namespace vimora
