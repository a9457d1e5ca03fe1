// The side of a GIF frame for a captured side and a ratio, at the edges of int.
#include <gtest/gtest.h>

#include <climits>
#include <limits>

#include "imaging/scaled_size.h"

namespace vimora {
namespace {

TEST(ScaledSideTest, ProductsBeyondIntSaturateAndNotANumberIsZero) {
  struct Case {
    int side;
    float ratio;
    int expected;
  };
  const float huge = static_cast<float>(INT_MAX / 100.0);  // Ratio=2147483647 in the file
  const Case cases[] = {
      {400, 0.7f, 279},
      {400, -0.5f, -200},
      {16, huge, 343597376},
      {400, huge, INT_MAX},
      {-400, huge, INT_MIN},
      {INT_MAX, 1.0f, INT_MAX},
      {400, std::numeric_limits<float>::infinity(), INT_MAX},
      {400, std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScaledSide(c.side, c.ratio), c.expected) << c.side << " x " << c.ratio;
}

}  // namespace
}  // namespace vimora
