#include "engine/color_mapper.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace vimora {

namespace {

// The colour cube is cut into kCells^3 boxes; each box keeps the table entries that can be
// nearest to some colour inside it, so a search looks at a handful of entries, not 256.
constexpr int kCellBits = 4;
constexpr int kCells = 1 << kCellBits;
constexpr int kCellSide = 256 / kCells;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

struct ColorMapper::Impl {
  int red[256];
  int green[256];
  int blue[256];

  // Per colour r<<16|g<<8|b: 0 = not searched yet, else index + 1. calloc gives pages that
  // the system zero-fills on first touch, so only the colours a recording uses cost memory.
  std::unique_ptr<uint16_t[], FreeDeleter> cache;

  // Candidates of each box, ascending index; built the first time the box is searched.
  uint16_t cellCount[kCells * kCells * kCells] = {};
  bool cellBuilt[kCells * kCells * kCells] = {};
  uint8_t cellEntries[kCells * kCells * kCells][256];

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
    uint16_t n = 0;
    for (int i = 0; i < 256; ++i) {
      if (minDist[i] <= bestMax) cellEntries[cell][n++] = static_cast<uint8_t>(i);
    }
    cellCount[cell] = n;
    cellBuilt[cell] = true;
  }

  uint8_t Search(int r, int g, int b) {
    const int cell = ((r >> (8 - kCellBits)) << (2 * kCellBits)) |
                     ((g >> (8 - kCellBits)) << kCellBits) | (b >> (8 - kCellBits));
    if (!cellBuilt[cell]) BuildCell(cell);
    const uint8_t* entries = cellEntries[cell];
    const int n = cellCount[cell];
    int best = entries[0];
    int bestDist = INT32_MAX;
    // Ascending index with a strict comparison keeps the lowest index on ties.
    for (int k = 0; k < n; ++k) {
      const int i = entries[k];
      const int dr = r - red[i], dg = g - green[i], db = b - blue[i];
      const int d = dr * dr + dg * dg + db * db;
      if (d < bestDist) {
        bestDist = d;
        best = i;
      }
    }
    return static_cast<uint8_t>(best);
  }

  uint8_t Nearest(uint8_t r, uint8_t g, uint8_t b) {
    if (!cache) return Search(r, g, b);
    const uint32_t key = (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
    const uint16_t cached = cache[key];
    if (cached) return static_cast<uint8_t>(cached - 1);
    const uint8_t index = Search(r, g, b);
    cache[key] = static_cast<uint16_t>(index + 1);
    return index;
  }
};

ColorMapper::ColorMapper(const ColorTable& table) : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < 256; ++i) {
    impl_->red[i] = table[i].red;
    impl_->green[i] = table[i].green;
    impl_->blue[i] = table[i].blue;
  }
  // Without the cache (no memory for it) every colour is searched; the answers are the same.
  impl_->cache.reset(static_cast<uint16_t*>(std::calloc(size_t{1} << 24, sizeof(uint16_t))));
}

ColorMapper::~ColorMapper() = default;

uint8_t ColorMapper::Nearest(uint8_t red, uint8_t green, uint8_t blue) {
  return impl_->Nearest(red, green, blue);
}

void ColorMapper::MapRow(const uint8_t* bgr, int width, uint8_t* indices) {
  Impl& impl = *impl_;
  for (int x = 0; x < width; ++x, bgr += 3) indices[x] = impl.Nearest(bgr[2], bgr[1], bgr[0]);
}

}  // namespace vimora
