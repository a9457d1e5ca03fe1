/*
 * Feeds each run of repeated frames to the octree as one weighted picture, held back until the
 * next picture or Finish, when the run's length is known.
 */
#include "imaging/palette_builder.h"

#include <algorithm>
#include <utility>

namespace vimora {

void PaletteBuilder::EndRun() {
  if (latest_ && latest_->IsValid()) {
    quantizer_.AddImage(latest_->Dib(), shownBy_);
    if (width_ == 0) {
      width_ = latest_->Width();
      height_ = latest_->Height();
    }
  }
  // With a count of 0, another EndRun adds no pixels, though latest_ still points at the picture.
  shownBy_ = 0;
}

void PaletteBuilder::AddPicture(Frame& frame) {
  EndRun();  // before owned_ is given up
  std::swap(owned_, frame);
  latest_ = &owned_;
  shownBy_ = 1;
}

void PaletteBuilder::AddPicture(const Frame* held) {
  EndRun();
  latest_ = held;
  shownBy_ = 1;
}

void PaletteBuilder::Finish() {
  EndRun();
}

GifPalette PaletteBuilder::Settle() const {
  GifPalette palette;
  quantizer_.FillColorTable(palette.table.data());
  const unsigned leaves = std::min(quantizer_.LeafCount(), 256u);
  // With 3 leaves, entries 3 to 255 copy entry 0.
  for (unsigned k = std::max(leaves, 1u); k < 256; ++k)
    palette.table[k] = leaves > 0 ? palette.table[0] : RgbQuad{};
  palette.width = width_;
  palette.height = height_;
  return palette;
}

}  // namespace vimora
