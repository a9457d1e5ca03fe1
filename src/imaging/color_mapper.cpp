#include "imaging/color_mapper.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace vimora {

namespace {

// The colour cube is cut into kCells^3 boxes; each box keeps the table entries that can be
// nearest to some colour inside it, so a search looks at a handful of entries, not 256.
constexpr int kCellBits = 5;
constexpr int kCells = 1 << kCellBits;
constexpr int kCellSide = 256 / kCells;

}  // namespace

struct ColorMapper::Impl {
  int red[256];
  int green[256];
  int blue[256];
  // False for an entry that repeats the colour of a lower one: it can never win a tie, and
  // leaving it out keeps tables with many equal entries as fast as any other.
  bool first[256];

  struct Candidate {
    uint8_t r, g, b, index;
  };
  // Candidates of each box, built the first time the box is searched: cellStart is the
  // offset into candidates, or -1 before that.
  int32_t cellStart[kCells * kCells * kCells];
  uint16_t cellCount[kCells * kCells * kCells];
  std::vector<Candidate> candidates;

  void BuildCell(int cell) {
    const int lo[3] = {(cell >> (2 * kCellBits)) * kCellSide,
                       ((cell >> kCellBits) & (kCells - 1)) * kCellSide,
                       (cell & (kCells - 1)) * kCellSide};
    int minDist[256];
    int bestMax = INT32_MAX;
    for (int i = 0; i < 256; ++i) {
      const int c[3] = {red[i], green[i], blue[i]};
      int dmin = 0, dmax = 0;
      for (int a = 0; a < 3; ++a) {
        const int l = lo[a], h = lo[a] + kCellSide - 1;
        const int near = c[a] < l ? l - c[a] : (c[a] > h ? c[a] - h : 0);
        const int far = std::max(c[a] - l, h - c[a]);
        dmin += near * near;
        dmax += far * far;
      }
      minDist[i] = dmin;
      if (dmax < bestMax) bestMax = dmax;
    }
    // Every colour in the box is within bestMax of some entry, so an entry whose closest
    // approach to the box is farther than that can never be nearest, nor tie for it.
    cellStart[cell] = static_cast<int32_t>(candidates.size());
    for (int i = 0; i < 256; ++i) {
      if (first[i] && minDist[i] <= bestMax) {
        candidates.push_back({static_cast<uint8_t>(red[i]), static_cast<uint8_t>(green[i]),
                              static_cast<uint8_t>(blue[i]), static_cast<uint8_t>(i)});
      }
    }
    cellCount[cell] = static_cast<uint16_t>(candidates.size() - cellStart[cell]);
  }

  uint8_t Search(int r, int g, int b) {
    const int cell = ((r >> (8 - kCellBits)) << (2 * kCellBits)) |
                     ((g >> (8 - kCellBits)) << kCellBits) | (b >> (8 - kCellBits));
    if (cellStart[cell] < 0) BuildCell(cell);
    const Candidate* c = candidates.data() + cellStart[cell];
    const int n = cellCount[cell];
    // Distance and index in one key: its minimum is the nearest entry, the lowest index
    // among equals, and the loop needs no unpredictable branch.
    int best = INT32_MAX;
    for (int k = 0; k < n; ++k) {
      const int dr = r - c[k].r, dg = g - c[k].g, db = b - c[k].b;
      const int key = ((dr * dr + dg * dg + db * db) << 8) | c[k].index;
      best = std::min(best, key);
    }
    return static_cast<uint8_t>(best & 0xFF);
  }

  uint8_t Nearest(uint8_t r, uint8_t g, uint8_t b) { return Search(r, g, b); }
};

ColorMapper::ColorMapper(const ColorTable& table) : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < 256; ++i) {
    impl_->red[i] = table[i].red;
    impl_->green[i] = table[i].green;
    impl_->blue[i] = table[i].blue;
    impl_->first[i] = true;
    for (int j = 0; j < i && impl_->first[i]; ++j) {
      impl_->first[i] = table[j].red != table[i].red || table[j].green != table[i].green ||
                        table[j].blue != table[i].blue;
    }
  }
  std::fill(std::begin(impl_->cellStart), std::end(impl_->cellStart), -1);
  impl_->candidates.reserve(size_t{1} << 14);
}

ColorMapper::~ColorMapper() = default;

uint8_t ColorMapper::Nearest(uint8_t red, uint8_t green, uint8_t blue) {
  return impl_->Nearest(red, green, blue);
}

// Flat areas repeat one colour along a row; the previous answer serves them.
void ColorMapper::MapRow(const uint8_t* bgr, int width, uint8_t* indices) {
  Impl& impl = *impl_;
  uint32_t last = 0xFFFFFFFFu;
  uint8_t lastIndex = 0;
  for (int x = 0; x < width; ++x, bgr += 3) {
    const uint32_t key = (uint32_t{bgr[2]} << 16) | (uint32_t{bgr[1]} << 8) | bgr[0];
    if (key != last) {
      last = key;
      lastIndex = impl.Search(bgr[2], bgr[1], bgr[0]);
    }
    indices[x] = lastIndex;
  }
}

}  // namespace vimora
