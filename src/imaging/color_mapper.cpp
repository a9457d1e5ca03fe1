#include "imaging/color_mapper.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
  // Where each box's candidates are, once worked out: (offset << 8) | (count - 1), the
  // offset counting candidates from the start of block 0; 0 before. Every box has at least
  // one candidate (the entry whose farthest point of the box is nearest), and offset 0 is never
  // handed out. A list is written whole before its word is published and never changes after, so a
  // thread that loads the word (acquire) reads a finished list without a lock. One word of 4 bytes
  // a box keeps the table small enough for the cache.
  mutable std::atomic<uint32_t> cells[kCells * kCells * kCells];

  // The lists live in blocks that never move, so a published list stays put while other
  // threads add theirs; only adding a list takes the lock. 32768 boxes of at most 256
  // candidates, less than 256 left unused at the end of each block, need fewer than 530
  // blocks, so offsets stay within 24 bits.
  static constexpr int kBlockBits = 14;
  static constexpr uint32_t kBlock = uint32_t{1} << kBlockBits;
  static constexpr size_t kMaxBlocks = 1024;
  // Each written under the lock before any word that points into it is published.
  mutable const Candidate* blockStart[kMaxBlocks] = {};
  mutable std::mutex storeMutex;
  mutable std::vector<std::unique_ptr<Candidate[]>> blocks;
  mutable uint32_t nextOffset = 0;

  uint32_t BuildCell(int cell) const {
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
    // Worked out before taking the lock, so threads meeting new boxes do not queue; two
    // threads meeting the same new box both work it out, to the same list.
    Candidate list[256];
    uint32_t n = 0;
    for (int i = 0; i < 256; ++i) {
      if (first[i] && minDist[i] <= bestMax) {
        list[n++] = {static_cast<uint8_t>(red[i]), static_cast<uint8_t>(green[i]),
                     static_cast<uint8_t>(blue[i]), static_cast<uint8_t>(i)};
      }
    }

    std::lock_guard<std::mutex> lock(storeMutex);
    if (const uint32_t built = cells[cell].load(std::memory_order_relaxed)) return built;
    size_t block = nextOffset >> kBlockBits;
    uint32_t at = nextOffset & (kBlock - 1);
    if (block == blocks.size() || at + n > kBlock) {
      block = blocks.size();
      blocks.push_back(std::make_unique<Candidate[]>(kBlock));
      blockStart[block] = blocks.back().get();
      at = block == 0 ? 1 : 0;
    }
    std::copy_n(list, n, blocks[block].get() + at);
    const uint32_t offset = (static_cast<uint32_t>(block) << kBlockBits) | at;
    nextOffset = offset + n;
    const uint32_t word = (offset << 8) | (n - 1);
    cells[cell].store(word, std::memory_order_release);
    return word;
  }

  uint8_t Search(int r, int g, int b) const {
    const int cell = ((r >> (8 - kCellBits)) << (2 * kCellBits)) |
                     ((g >> (8 - kCellBits)) << kCellBits) | (b >> (8 - kCellBits));
    uint32_t word = cells[cell].load(std::memory_order_acquire);
    if (!word) word = BuildCell(cell);
    const uint32_t offset = word >> 8;
    const Candidate* c = blockStart[offset >> kBlockBits] + (offset & (kBlock - 1));
    const int n = static_cast<int>(word & 0xFF) + 1;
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
  for (auto& cell : impl_->cells) cell.store(0, std::memory_order_relaxed);
}

ColorMapper::~ColorMapper() = default;

uint8_t ColorMapper::Nearest(uint8_t red, uint8_t green, uint8_t blue) const {
  return impl_->Search(red, green, blue);
}

// Flat areas repeat one colour along a row; the previous answer serves them.
void ColorMapper::MapRow(const uint8_t* bgr, int width, uint8_t* indices) const {
  const Impl& impl = *impl_;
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
