#pragma once

#include <cmath>
#include <limits>

namespace vimora {

// The side of a GIF frame for a captured side and a ratio: the single-precision ratio is
// widened, the product formed in double precision and truncated toward zero, so 70 % of
// 400 is 279 (0.7f lies just below 0.7). A product beyond int's range (a huge ratio from
// a hand-edited settings file) gives int's largest or smallest value and a ratio that is
// not a number gives 0, so that callers can refuse the size instead of meeting undefined
// behaviour in the conversion.
inline int ScaledSide(int side, float ratio) {
  const double product = static_cast<double>(side) * static_cast<double>(ratio);
  if (std::isnan(product)) return 0;
  if (product >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (product <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(product);
}

}  // namespace vimora
