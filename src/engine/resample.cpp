#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "engine/frame.h"

namespace vimora {

namespace {

// The weights of one axis. Target i reads taps source positions index[i * taps + t] with
// integer weights weight[i * taps + t] that add up to exactly denominator, so a flat
// colour goes through unchanged. Unused taps have weight 0.
struct AxisWeights {
  int taps = 0;
  int64_t denominator = 1;
  std::vector<int32_t> index;
  std::vector<int32_t> weight;
};

// Shrinking (or keeping) a side: target i covers [i*S/D, (i+1)*S/D) of the source; each
// source pixel weighs by how much of it lies under the target. In units of 1/D' of a
// source pixel (S' = S/g, D' = D/g) every overlap is an integer and the weights of one
// target add up to S'.
AxisWeights AreaWeights(int src, int dst) {
  AxisWeights w;
  const int64_t g = std::gcd(src, dst);
  const int64_t s = src / g, d = dst / g;
  w.denominator = s;
  int taps = 0;
  for (int64_t i = 0; i < dst; ++i) {
    const int64_t first = (i * s) / d, last = ((i + 1) * s - 1) / d;
    taps = std::max(taps, static_cast<int>(last - first + 1));
  }
  w.taps = taps;
  w.index.resize(static_cast<size_t>(dst) * taps);
  w.weight.assign(static_cast<size_t>(dst) * taps, 0);
  for (int64_t i = 0; i < dst; ++i) {
    const int64_t lo = i * s, hi = (i + 1) * s;
    const int64_t first = lo / d, last = (hi - 1) / d;
    for (int t = 0; t < taps; ++t) {
      const int64_t j = std::min(first + t, last);
      w.index[i * taps + t] = static_cast<int32_t>(j);
      if (first + t <= last) {
        const int64_t a = std::max(j * d, lo), b = std::min((j + 1) * d, hi);
        w.weight[i * taps + t] = static_cast<int32_t>(b - a);
      }
    }
  }
  return w;
}

// Keys' cubic convolution kernel with a = -0.5 (Catmull-Rom).
double Cubic(double x) {
  x = std::fabs(x);
  if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
  if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
  return 0.0;
}

// Enlarging a side: bicubic interpolation between pixel centres; positions beyond the
// border read the edge pixel. Weights are fixed-point and forced to add up to exactly
// 2^14.
AxisWeights BicubicWeights(int src, int dst) {
  constexpr int kOne = 1 << 14;
  AxisWeights w;
  w.taps = 4;
  w.denominator = kOne;
  w.index.resize(static_cast<size_t>(dst) * 4);
  w.weight.resize(static_cast<size_t>(dst) * 4);
  for (int i = 0; i < dst; ++i) {
    const double pos = (i + 0.5) * src / dst - 0.5;
    const double base = std::floor(pos);
    const double t = pos - base;
    int32_t sum = 0, largest = 0;
    for (int k = 0; k < 4; ++k) {
      const int j = static_cast<int>(base) - 1 + k;
      w.index[i * 4 + k] = std::clamp(j, 0, src - 1);
      const int32_t v = static_cast<int32_t>(std::lround(Cubic(t - (k - 1)) * kOne));
      w.weight[i * 4 + k] = v;
      sum += v;
      if (v > w.weight[i * 4 + largest]) largest = k;
    }
    w.weight[i * 4 + largest] += kOne - sum;
  }
  return w;
}

AxisWeights WeightsFor(int src, int dst) {
  return dst <= src ? AreaWeights(src, dst) : BicubicWeights(src, dst);
}

// round(n / d) for n >= 0 without a 64-bit division per channel: a reciprocal estimate
// that is never too high, then corrected upward.
struct RoundingDivider {
  uint64_t d, half, inverse;
  explicit RoundingDivider(uint64_t den) : d(den), half(den / 2), inverse(UINT64_MAX / den) {}
  uint64_t operator()(uint64_t n) const {
    n += half;
    uint64_t q = static_cast<uint64_t>((static_cast<unsigned __int128>(n) * inverse) >> 64);
    while ((q + 1) * d <= n) ++q;
    return q;
  }
};

}  // namespace

bool Frame::Resample(int newWidth, int newHeight) {
  if (!IsValid() || Bpp() != 24) return false;
  if (newWidth <= 0 || newHeight <= 0) return false;
  const int width = Width(), height = Height();
  if (newWidth == width && newHeight == height) return false;
  Frame out(newWidth, newHeight, 24);
  if (!out.IsValid()) return false;

  const AxisWeights wx = WeightsFor(width, newWidth);
  const AxisWeights wy = WeightsFor(height, newHeight);

  // Horizontal pass, unnormalised, so that no rounding happens before the end.
  const size_t rowLen = static_cast<size_t>(newWidth) * 3;
  std::vector<int32_t> mid(rowLen * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = Row(y);
    int32_t* dst = mid.data() + rowLen * static_cast<size_t>(y);
    const int32_t* index = wx.index.data();
    const int32_t* weight = wx.weight.data();
    for (int x = 0; x < newWidth; ++x, index += wx.taps, weight += wx.taps, dst += 3) {
      int32_t b = 0, g = 0, r = 0;
      for (int t = 0; t < wx.taps; ++t) {
        const uint8_t* p = src + 3 * static_cast<size_t>(index[t]);
        b += weight[t] * p[0];
        g += weight[t] * p[1];
        r += weight[t] * p[2];
      }
      dst[0] = b;
      dst[1] = g;
      dst[2] = r;
    }
  }

  // Vertical pass, then one rounding division by both denominators.
  const RoundingDivider divide(static_cast<uint64_t>(wx.denominator * wy.denominator));
  const int64_t top = 255 * wx.denominator * wy.denominator;
  std::vector<int64_t> acc(rowLen);
  for (int y = 0; y < newHeight; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    for (int t = 0; t < wy.taps; ++t) {
      const int64_t weight = wy.weight[static_cast<size_t>(y) * wy.taps + t];
      if (weight == 0) continue;
      const int32_t* src =
          mid.data() + rowLen * static_cast<size_t>(wy.index[static_cast<size_t>(y) * wy.taps + t]);
      for (size_t k = 0; k < rowLen; ++k) acc[k] += weight * src[k];
    }
    uint8_t* dst = out.Row(y);
    for (size_t k = 0; k < rowLen; ++k) {
      const int64_t v = acc[k];
      dst[k] = v <= 0 ? 0 : v >= top ? 255 : static_cast<uint8_t>(divide(static_cast<uint64_t>(v)));
    }
  }
  dib_ = std::move(out.dib_);
  return true;
}

}  // namespace vimora
