#pragma once

#include <cstdint>

#include "imaging/frame.h"
#include "imaging/octree_quantizer.h"

namespace vimora {

// The palette of a GIF once its frames are all in: the table the write pass maps onto and
// the size of the GIF, which the first frame with pixels sets.
struct GifPalette {
  ColorTable table{};
  int width = 0;
  int height = 0;
};

// The one octree over the frames of a GIF, fed in display order. A frame that repeats the
// one before it adds nothing until the run it belongs to ends: the picture then goes in
// once, weighted by the run's length, which leaves the tree that adding it that many times
// would. Whoever feeds frames in this order gets the palette of every other such feeder.
class PaletteBuilder {
 public:
  // The next frame shows a picture of its own: the run before goes into the tree, and the
  // frame's pixels stay with the builder (swapped with the storage it held, which comes back
  // in frame to be reused).
  void AddPicture(Frame& frame);
  // The same for a frame that its owner keeps alive and unchanged until the next call.
  void AddPicture(const Frame* held);
  // The next frame repeats the latest picture.
  void AddRepeat() { ++shownBy_; }
  // The picture the latest frame shows; null before the first.
  const Frame* Latest() const { return latest_; }
  // The last run goes into the tree; call once, after the last frame.
  void Finish();
  // After Finish: the table (the entries after the leaves repeat entry 0: nearest-colour
  // mapping keeps the lowest index on ties, so no pixel ever lands on them and no colour the
  // pictures lack sneaks into the GIF; with no leaves at all, they stay black) and size.
  GifPalette Settle() const;

 private:
  void EndRun();

  COctreeQuantizer quantizer_{256, 8};
  Frame owned_;                    // the latest picture, when the builder holds it
  const Frame* latest_ = nullptr;  // owned_, or a frame its owner holds
  uint64_t shownBy_ = 0;           // frames in a row that showed latest_
  int width_ = 0;
  int height_ = 0;
};

}  // namespace vimora
