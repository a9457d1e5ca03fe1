#pragma once

#include <cstdint>
#include <vector>

namespace vimora {

// One image block of the file: a frame, or a repeat that only extends the time its frame
// stays on screen.
struct GifBlock {
  int delay = 0;
  bool repeat = false;
};

// The longest delay a block holds: its field has 16 bits.
constexpr int64_t kMaxGifDelay = 65535;

// The blocks that show one frame for delay hundredths: one, or for a delay that does not
// fit the field, as many as needed with the time spread evenly over them, so that the
// total is kept and no piece is so short that viewers would stretch it.
void AppendBlocks(int64_t delay, std::vector<GifBlock>* blocks);

}  // namespace vimora
