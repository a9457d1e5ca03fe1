#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "imaging/frame.h"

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

int BitWidth(uint64_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// round(n / d) for 0 <= n < 255 * d without a division per channel. While d is below
// 2^23 this is Granlund and Montgomery's multiply-and-shift, exact for every n of at
// most N bits with l = ceil(log2 d), shift N + l and multiplier ceil(2^(N + l) / d), in
// 64 bits. Larger d (only met when one side grows while the other shrinks by an odd
// ratio of large sides) takes a plain division.
class RoundingDivider {
 public:
  explicit RoundingDivider(uint64_t d) : d_(d), half_(d / 2) {
    const int n = BitWidth(256 * d);  // n + half < 256 * d
    const int l = BitWidth(d - 1);
    small_ = 2 * n + 1 <= 64;
    if (small_) {
      shift_ = n + l;
      multiplier_ = ((uint64_t{1} << shift_) + d - 1) / d;
    }
  }

  uint64_t operator()(uint64_t n) const {
    n += half_;
    return small_ ? (n * multiplier_) >> shift_ : n / d_;
  }

 private:
  uint64_t d_, half_, multiplier_ = 0;
  int shift_ = 0;
  bool small_ = false;
};

int64_t AbsSum(const AxisWeights& w, size_t target) {
  int64_t sum = 0;
  for (int t = 0; t < w.taps; ++t) sum += std::abs(w.weight[target * w.taps + t]);
  return sum;
}

int64_t MaxAbsSum(const AxisWeights& w, int targets) {
  int64_t most = 0;
  for (int i = 0; i < targets; ++i) most = std::max(most, AbsSum(w, static_cast<size_t>(i)));
  return most;
}

// Vertical pass over the unnormalised rows of the horizontal pass, then one rounding
// division by both denominators. Acc is 32 bits when the sums are known to fit, which
// lets the compiler vectorise the inner loop.
template <typename Acc>
void VerticalPass(const std::vector<int32_t>& mid, size_t rowLen, const AxisWeights& wy,
                  int64_t denominator, std::vector<Acc>& acc, Frame& out) {
  const RoundingDivider divide(static_cast<uint64_t>(denominator));
  const Acc top = static_cast<Acc>(255 * denominator);
  if (acc.size() < rowLen) acc.resize(rowLen);
  for (int y = 0; y < out.Height(); ++y) {
    std::fill(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(rowLen), 0);
    for (int t = 0; t < wy.taps; ++t) {
      const size_t at = static_cast<size_t>(y) * wy.taps + t;
      const Acc weight = wy.weight[at];
      if (weight == 0) continue;
      const int32_t* src = mid.data() + rowLen * static_cast<size_t>(wy.index[at]);
      Acc* a = acc.data();
      for (size_t k = 0; k < rowLen; ++k) a[k] += weight * static_cast<Acc>(src[k]);
    }
    uint8_t* dst = out.Row(y);
    for (size_t k = 0; k < rowLen; ++k) {
      const Acc v = acc[k];
      dst[k] = v <= 0 ? 0 : v >= top ? 255 : static_cast<uint8_t>(divide(static_cast<uint64_t>(v)));
    }
  }
}

}  // namespace

bool Frame::Resample(int newWidth, int newHeight) {
  ResampleScratch scratch;
  return Resample(newWidth, newHeight, scratch);
}

bool Frame::Resample(int newWidth, int newHeight, ResampleScratch& scratch) {
  if (!IsValid() || Bpp() != 24) return false;
  if (newWidth <= 0 || newHeight <= 0) return false;
  const int width = Width(), height = Height();
  if (newWidth == width && newHeight == height) return false;
  // A size the header cannot describe is refused before anything changes.
  if ((static_cast<int64_t>(newWidth) * 24 + 31) / 32 * 4 * newHeight > INT32_MAX) return false;

  const AxisWeights wx = WeightsFor(width, newWidth);
  const AxisWeights wy = WeightsFor(height, newHeight);

  // Horizontal pass, unnormalised, so that no rounding happens before the end.
  const size_t rowLen = static_cast<size_t>(newWidth) * 3;
  std::vector<int32_t>& mid = scratch.rows;
  if (mid.size() < rowLen * static_cast<size_t>(height)) mid.resize(rowLen * height);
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

  // The source pixels are all in the sums now, so the scaled rows can take their place.
  if (!Reshape(newWidth, newHeight, 24)) return false;
  const int64_t denominator = wx.denominator * wy.denominator;
  const int64_t bound = 255 * MaxAbsSum(wx, newWidth) * MaxAbsSum(wy, newHeight);
  if (bound < INT32_MAX) {
    VerticalPass<int32_t>(mid, rowLen, wy, denominator, scratch.sums32, *this);
  } else {
    VerticalPass<int64_t>(mid, rowLen, wy, denominator, scratch.sums64, *this);
  }
  return true;
}

}  // namespace vimora
