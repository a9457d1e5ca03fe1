#pragma once

namespace vimora {

// The side of a GIF frame for a captured side and a ratio: the single-precision ratio is
// widened, the product formed in double precision and truncated toward zero, so 70 % of
// 400 is 279 (0.7f lies just below 0.7).
inline int ScaledSide(int side, float ratio) {
  return static_cast<int>(static_cast<double>(side) * static_cast<double>(ratio));
}

}  // namespace vimora
