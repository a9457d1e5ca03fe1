#pragma once

#include <cstdint>
#include <memory>

#include "imaging/frame.h"

namespace vimora {

// Builds a palette from the pixels of one or more packed DIBs with an octree whose
// leaves are exact colours; past the leaf limit the most recently created inner node of
// the deepest level is folded into one leaf.
class COctreeQuantizer {
 public:
  COctreeQuantizer(unsigned colorCount, unsigned colorBits);
  virtual ~COctreeQuantizer();
  COctreeQuantizer(const COctreeQuantizer&) = delete;
  COctreeQuantizer& operator=(const COctreeQuantizer&) = delete;

  // Adds every pixel of a packed DIB (1, 4, 8 or 24 bits) `times` times over, as that
  // many calls in a row would, in one walk over the pixels; false, adding nothing, for
  // any other depth.
  bool AddImage(const uint8_t* dib, uint64_t times = 1);
  // Writes one entry per leaf, in tree order, to the first entries of table (256
  // entries); the others are not touched.
  void FillColorTable(RgbQuad* table) const;
  unsigned LeafCount() const { return m_leafCount; }

 private:
  struct OctreeNode;
  struct NodePool;

  // kWeighted false: the weight is 1, and the sums take no multiplications.
  template <bool kWeighted>
  void InsertColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, uint64_t weight);
  OctreeNode* NewNode(unsigned level);
  void MergeDeepestNode();
  void CollectLeaves(const OctreeNode* node, RgbQuad* table, unsigned& index) const;

  std::unique_ptr<NodePool> m_pool;
  // The leaf that the previous insertion reached, and its colour: runs of one colour skip
  // the descent. Cleared by every fold, which may free that leaf.
  OctreeNode* m_lastLeaf = nullptr;
  uint32_t m_lastColor = 0;

  OctreeNode* m_root = nullptr;
  unsigned m_leafCount = 0;
  OctreeNode* m_reducible[9] = {};
  unsigned m_maxColors;
  unsigned m_outputColors;
  unsigned m_colorBits;
};

}  // namespace vimora
