#pragma once

#include <memory>
#include <string>

#include "engine/frame_store.h"
#include "imaging/frame.h"
#include "imaging/make_gif.h"
#include "imaging/parallel_for.h"

namespace vimora {

// The frames a palette pass prepared (decoded, scaled), kept compressed in a frame store
// of its own in the working folder for the write pass. Keeping never fails a GIF: when a
// frame cannot be kept (the disk is nearly full, say), the kept frames are given up and the
// write pass makes its frames again, with the same bytes. One thread keeps; Ready comes
// after the last Keep.
class KeptFrames {
 public:
  // folder: where the store is made, at the first Keep. spareRoom: keep frames only while
  // the disk has twice the room a recording must leave free, so that frames kept while a
  // recording runs beside them never take the room the recording would need.
  explicit KeptFrames(std::string folder, bool spareRoom = false);
  ~KeptFrames();
  KeptFrames(const KeptFrames&) = delete;
  KeptFrames& operator=(const KeptFrames&) = delete;

  // Makes the store now rather than at the first Keep (its thread is started by the
  // calling thread, and so runs at that thread's priority).
  void Open();
  // The next frame in display order, as prepared (for a repeat: the picture it repeats).
  void Keep(const Frame& frame);
  // Waits for the store to take every frame handed to it; false (and the kept frames are
  // given up) unless it holds exactly count of them.
  bool Flush(size_t count);
  // The kept frames, once Flush has said they are whole; null when given up.
  FrameStore* Store() { return store_.get(); }
  // Gives up keeping the frames: the write pass makes them anew.
  void Drop(const std::string& why);
  // Bytes the kept frames take on disk; 0 when none are kept.
  uint64_t Bytes() const { return store_ ? store_->FileBytes() : 0; }
  // Why the frames could not be kept; empty while they are.
  const std::string& NotKept() const { return notKept_; }

 private:
  const std::string folder_;
  const bool spareRoom_;
  std::unique_ptr<FrameStore> store_;
  std::string notKept_;
};

// A source for MakeGif that keeps the frames its palette pass prepared (decoded, scaled)
// in KeptFrames, and gives the write pass those. So each frame is decoded and scaled once,
// and only a few are in memory at a time. A subclass reads the frames (ReadFirst) and
// prepares them (Prepare); when the prepared frames cannot be kept (the disk is nearly
// full, say), the write pass reads and prepares them again instead, so a GIF can still be
// made, with the same bytes. Prepare must therefore leave a frame it already prepared as
// it is.
class KeptFramesSource : public GifFrameSource {
 public:
  // folder: where the store of prepared frames is made, on the palette pass's first Keep.
  KeptFramesSource(std::string folder, int count);
  ~KeptFramesSource() override;

  int Count() const final { return count_; }
  bool Read(int pass, int i, Frame& frame, bool* same, std::string* error) final;
  bool Keep(int i, const Frame& frame, bool same, std::string* error) final;

  // The write pass reads the frames kept elsewhere (by a palette pass of its own that fed
  // a PaletteBuilder the same frames), or, when those were given up, makes them anew. Set
  // before the write pass; kept outlives the source.
  void UseKept(KeptFrames* kept) { kept_ = kept; }

  // Bytes the prepared frames took on disk; 0 before the palette pass or when they could
  // not be kept.
  uint64_t KeptBytes() const { return kept_->Bytes(); }
  // Why the prepared frames could not be kept; empty while they are.
  const std::string& NotKept() const { return kept_->NotKept(); }

 protected:
  // Frame i of the palette pass, as GifFrameSource::Read; of the write pass too when the
  // prepared frames could not be kept.
  [[nodiscard]] virtual bool ReadFirst(int i, Frame& frame, bool* same, std::string* error) = 0;

  // Frame i of a store into frame, in the storage frame has where that is large enough.
  [[nodiscard]] static bool ReadStored(FrameStore::Reader& reader, const FrameStore::Entry& entry,
                                       int i, Frame& frame, std::string* error);

 private:
  const int count_;
  KeptFrames own_;
  KeptFrames* kept_ = &own_;
  std::unique_ptr<FrameStore::Reader> reader_;  // of kept_'s store in the write pass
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
