#include "imaging/octree_quantizer.h"

#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

namespace vimora {

struct COctreeQuantizer::OctreeNode {
  bool isLeaf = false;
  // 64-bit so that a leaf collecting a long recording of one colour cannot wrap.
  uint64_t pixelCount = 0;
  uint64_t redSum = 0;
  uint64_t greenSum = 0;
  uint64_t blueSum = 0;
  uint64_t alphaSum = 0;
  OctreeNode* children[8] = {};
  OctreeNode* nextReducible = nullptr;
};

// Nodes come from blocks that live as long as the quantizer; folded leaves go back to a
// free list. Insertion then allocates only when a new node is needed, and only once per
// block; the tree stays small (at most 257 leaves), so the blocks do too.
struct COctreeQuantizer::NodePool {
  static constexpr size_t kBlock = 512;
  std::vector<std::unique_ptr<OctreeNode[]>> blocks;
  size_t usedInLast = kBlock;
  OctreeNode* freeList = nullptr;  // linked through nextReducible

  OctreeNode* Take() {
    OctreeNode* node;
    if (freeList) {
      node = freeList;
      freeList = node->nextReducible;
    } else {
      if (usedInLast == kBlock) {
        blocks.push_back(std::make_unique<OctreeNode[]>(kBlock));
        usedInLast = 0;
      }
      node = &blocks.back()[usedInLast++];
    }
    *node = OctreeNode{};
    return node;
  }

  void Give(OctreeNode* node) {
    node->nextReducible = freeList;
    freeList = node;
  }
};

COctreeQuantizer::COctreeQuantizer(unsigned colorCount, unsigned colorBits)
    : m_pool(std::make_unique<NodePool>()),
      m_maxColors(colorCount < 16 ? 16 : colorCount),
      m_outputColors(colorCount),
      m_colorBits(colorBits > 8 ? 8 : colorBits) {}

// The pool owns every node, so the whole tree goes with it.
COctreeQuantizer::~COctreeQuantizer() = default;

COctreeQuantizer::OctreeNode* COctreeQuantizer::NewNode(unsigned level) {
  OctreeNode* node = m_pool->Take();
  node->isLeaf = level == m_colorBits;
  if (node->isLeaf) {
    ++m_leafCount;
  } else {
    node->nextReducible = m_reducible[level];
    m_reducible[level] = node;
  }
  return node;
}

template <bool kWeighted>
void COctreeQuantizer::InsertColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha,
                                   uint64_t weight) {
  const uint32_t color =
      (uint32_t{alpha} << 24) | (uint32_t{red} << 16) | (uint32_t{green} << 8) | uint32_t{blue};
  OctreeNode* node;
  if (m_lastLeaf && color == m_lastColor) {
    node = m_lastLeaf;
  } else {
    OctreeNode** slot = &m_root;
    unsigned level = 0;
    for (;;) {
      if (!*slot) *slot = NewNode(level);
      node = *slot;
      if (node->isLeaf) break;
      const unsigned shift = 7 - level;
      const unsigned index =
          (((red >> shift) & 1u) << 2) | (((green >> shift) & 1u) << 1) | ((blue >> shift) & 1u);
      slot = &node->children[index];
      ++level;
    }
    m_lastLeaf = node;
    m_lastColor = color;
  }
  if constexpr (kWeighted) {
    node->pixelCount += weight;
    node->redSum += red * weight;
    node->greenSum += green * weight;
    node->blueSum += blue * weight;
    node->alphaSum += alpha * weight;
  } else {
    node->pixelCount += 1;
    node->redSum += red;
    node->greenSum += green;
    node->blueSum += blue;
    node->alphaSum += alpha;
  }
}

void COctreeQuantizer::MergeDeepestNode() {
  if (m_colorBits == 0) return;  // the root is the only leaf
  unsigned level = m_colorBits - 1;
  while (level > 0 && !m_reducible[level]) --level;
  OctreeNode* node = m_reducible[level];
  if (!node) return;
  m_reducible[level] = node->nextReducible;
  node->nextReducible = nullptr;

  uint64_t red = 0, green = 0, blue = 0, alpha = 0;
  unsigned merged = 0;
  for (OctreeNode*& child : node->children) {
    if (!child) continue;
    node->pixelCount += child->pixelCount;
    red += child->redSum;
    green += child->greenSum;
    blue += child->blueSum;
    alpha += child->alphaSum;
    m_pool->Give(child);
    child = nullptr;
    ++merged;
  }
  node->isLeaf = true;
  node->redSum = red;
  node->greenSum = green;
  node->blueSum = blue;
  node->alphaSum = alpha;
  m_leafCount -= merged - 1;
  m_lastLeaf = nullptr;
}

// Why a frame added once with weight n leaves the tree that adding it n times in a row
// leaves: the tree's shape (its nodes, which of them are leaves, the order of the reducible
// lists) changes only when a colour reaches an empty slot, and a fold is chosen from the
// shape and the leaf count alone, never from a count or a sum. Once a colour has been
// inserted, its path ends at a leaf for good: the leaf it reached, or the node that leaf
// was folded into, which stays a leaf. Inserting it again therefore creates no node and
// starts no fold; it only adds to that leaf's sums. And a fold adds its children's sums
// into the node, so the totals are the same whether a share was added before the fold
// (to the child) or after it (to the node). Every colour of the later copies was
// inserted by the first, so the copies change nothing but sums, which each pixel of the
// first copy can carry n times. Sums are whole numbers, so their order cannot change a
// bit of the averages. (Runs of one colour along a row, weighted the same way, were
// measured slower on video, whose neighbours rarely match: the leaf cache of
// InsertColor already makes such runs cheap.)
bool COctreeQuantizer::AddImage(const uint8_t* dib, uint64_t times) {
  if (!dib) return false;
  // Header fields are little-endian.
  auto get32 = [dib](size_t off) {
    return uint32_t{dib[off]} | (uint32_t{dib[off + 1]} << 8) | (uint32_t{dib[off + 2]} << 16) |
           (uint32_t{dib[off + 3]} << 24);
  };
  const unsigned bits16 = unsigned{dib[14]} | (unsigned{dib[15]} << 8);
  const uint32_t headerSize = get32(0);
  const int32_t width = static_cast<int32_t>(get32(4));
  const int32_t height = static_cast<int32_t>(get32(8));
  const uint32_t clrUsed = get32(32);
  const unsigned bits = bits16;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  // No pixel may land with a weight of 0: a leaf of no pixels has no average.
  if (width <= 0 || height == 0 || times == 0) return true;

  // A negative height is a top-down DIB; storage order is what is walked either way.
  const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  const size_t stride = ((size_t{bits} * static_cast<size_t>(width) + 31) / 32) * 4;
  const uint8_t* pixels = dib + headerSize + 4 * size_t{clrUsed};

  if (bits == 24) {
    // Every frame that is not repeated has a weight of 1: its loop is kept free of the
    // multiplications, which were measured to slow the whole palette pass.
    const auto walk = [&](auto weighted) {
      for (int64_t row = 0; row < rows; ++row) {
        const uint8_t* p = pixels + static_cast<size_t>(row) * stride;
        for (int32_t x = 0; x < width; ++x, p += 3) {
          InsertColor<decltype(weighted)::value>(p[2], p[1], p[0], 0, times);
          while (m_leafCount > m_maxColors) MergeDeepestNode();
        }
      }
    };
    if (times == 1) {
      walk(std::false_type{});
    } else {
      walk(std::true_type{});
    }
    return true;
  }

  // The palette starts right after the 40-byte header.
  const uint8_t* palette = dib + 40;
  for (int64_t row = 0; row < rows; ++row) {
    const uint8_t* line = pixels + static_cast<size_t>(row) * stride;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t byte = line[(static_cast<size_t>(x) * bits) / 8];
      unsigned index;
      if (bits == 8) {
        index = byte;
      } else if (bits == 4) {
        index = (x % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
      } else {
        index = (byte >> (7 - (x % 8))) & 1u;
      }
      const uint8_t* entry = palette + 4 * size_t{index};
      InsertColor<true>(entry[2], entry[1], entry[0], entry[3], times);
      while (m_leafCount > m_maxColors) MergeDeepestNode();
    }
  }
  return true;
}

void COctreeQuantizer::CollectLeaves(const OctreeNode* node, RgbQuad* table,
                                     unsigned& index) const {
  if (node->isLeaf) {
    RgbQuad& entry = table[index++];
    entry.blue = static_cast<uint8_t>(node->blueSum / node->pixelCount);
    entry.green = static_cast<uint8_t>(node->greenSum / node->pixelCount);
    entry.red = static_cast<uint8_t>(node->redSum / node->pixelCount);
    entry.reserved = static_cast<uint8_t>(node->alphaSum / node->pixelCount);
    return;
  }
  for (const OctreeNode* child : node->children) {
    if (child) CollectLeaves(child, table, index);
  }
}

// Below 16 requested colours the leaf limit is still 16, and the caller's table has 256
// entries, so every leaf is written in that case too.
void COctreeQuantizer::FillColorTable(RgbQuad* table) const {
  if (!m_root || !table) return;
  unsigned index = 0;
  CollectLeaves(m_root, table, index);
}

}  // namespace vimora
