/*
 * Rounds up to the fewest blocks, at least one, and gives the remainder to the first: 131071
 * becomes 43691, 43690 and 43690.
 */
#include "imaging/gif_delay.h"

#include <algorithm>

namespace vimora {

void AppendBlocks(int64_t delay, std::vector<GifBlock>* blocks) {
  const int64_t pieces = std::max<int64_t>(1, (delay + kMaxGifDelay - 1) / kMaxGifDelay);
  const int64_t base = delay / pieces;
  const int64_t longer = delay % pieces;
  for (int64_t p = 0; p < pieces; ++p) {
    const int64_t piece = base + (p < longer ? 1 : 0);
    blocks->push_back({static_cast<int>(piece), p > 0});
  }
}

}  // namespace vimora
