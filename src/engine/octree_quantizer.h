#pragma once

#include <cstdint>

#include "engine/frame.h"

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

  // Adds every pixel of a packed DIB (1, 4, 8 or 24 bits); false, adding nothing, for
  // any other depth.
  bool AddImage(const uint8_t* dib);
  // Writes one entry per leaf, in tree order, to the first entries of table (256
  // entries); the others are not touched.
  void FillColorTable(RgbQuad* table) const;
  unsigned LeafCount() const { return m_leafCount; }

 private:
  struct OctreeNode;
  // Private helpers and the rest of the fields are the implementation's.
  OctreeNode* m_root = nullptr;
  unsigned m_leafCount = 0;
  OctreeNode* m_reducible[9] = {};
  unsigned m_maxColors;
  unsigned m_outputColors;
  unsigned m_colorBits;
};

}  // namespace vimora
