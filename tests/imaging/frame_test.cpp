#include "imaging/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/color_mapper.h"
#include "imaging/imaging_test_util.h"

namespace vimora {
namespace {

using test::PixelAt;
using test::Rgb;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

struct LayoutCase {
  int width, height, bpp;
  int stride;
  int colors;
};

class FrameLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FrameLayoutTest, HeaderPaletteAndRowsFollowTheDibLayout) {
  const LayoutCase c = GetParam();
  const Frame f(c.width, c.height, c.bpp);
  ASSERT_TRUE(f.IsValid());
  const uint8_t* h = f.Dib();
  EXPECT_EQ(Le32(h + 0), 40u);                                          // biSize
  EXPECT_EQ(static_cast<int32_t>(Le32(h + 4)), c.width);                // biWidth
  EXPECT_EQ(static_cast<int32_t>(Le32(h + 8)), c.height);               // biHeight > 0: bottom-up
  EXPECT_EQ(Le16(h + 12), 1);                                           // biPlanes
  EXPECT_EQ(Le16(h + 14), c.bpp);                                       // biBitCount
  EXPECT_EQ(Le32(h + 16), 0u);                                          // biCompression: BI_RGB
  EXPECT_EQ(Le32(h + 20), static_cast<uint32_t>(c.stride * c.height));  // biSizeImage
  EXPECT_EQ(Le32(h + 32), static_cast<uint32_t>(c.colors));             // biClrUsed

  EXPECT_EQ(f.Width(), c.width);
  EXPECT_EQ(f.Height(), c.height);
  EXPECT_EQ(f.Bpp(), c.bpp);
  EXPECT_EQ(f.Stride(), c.stride);
  EXPECT_EQ(f.PaletteSize(), c.colors);
  EXPECT_EQ(f.PixelBytes(), static_cast<size_t>(c.stride * c.height));
  EXPECT_EQ(f.DibSize(), 40u + 4u * c.colors + f.PixelBytes());

  // Palette right after the header; rows bottom-up after it, so Row(0), the top of the
  // picture, is the last row stored.
  const uint8_t* bits = h + 40 + 4 * c.colors;
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(f.Palette()), h + 40);
  EXPECT_EQ(f.Row(c.height - 1), bits);
  EXPECT_EQ(f.Row(0), bits + static_cast<size_t>(c.stride) * (c.height - 1));
  for (int i = 0; i < c.colors; ++i) {
    EXPECT_EQ(f.Palette()[i].red | f.Palette()[i].green | f.Palette()[i].blue, 0);
  }
  for (size_t i = 0; i < f.PixelBytes(); ++i) ASSERT_EQ(bits[i], 0) << "black at " << i;
}

INSTANTIATE_TEST_SUITE_P(Depths, FrameLayoutTest,
                         ::testing::Values(LayoutCase{1, 1, 24, 4, 0}, LayoutCase{3, 2, 24, 12, 0},
                                           LayoutCase{5, 3, 24, 16, 0}, LayoutCase{4, 2, 24, 12, 0},
                                           LayoutCase{7, 4, 8, 8, 256}, LayoutCase{8, 1, 8, 8, 256},
                                           LayoutCase{9, 2, 4, 8, 16}, LayoutCase{33, 3, 1, 8, 2},
                                           LayoutCase{400, 250, 24, 1200, 0}));

TEST(FrameTest, RejectsBadSizesAndDepths) {
  for (auto [w, h, bpp] : {std::tuple{0, 5, 24},
                           {5, 0, 24},
                           {-3, 5, 24},
                           {5, -1, 8},
                           {5, 5, 16},
                           {5, 5, 32},
                           {5, 5, 2},
                           {5, 5, 0}}) {
    const Frame f(w, h, bpp);
    EXPECT_FALSE(f.IsValid()) << w << "x" << h << "@" << bpp;
    EXPECT_EQ(f.Width(), 0);
    EXPECT_EQ(f.Height(), 0);
    EXPECT_EQ(f.DibSize(), 0u);
  }
  EXPECT_FALSE(Frame().IsValid());
}

TEST(FrameTest, OddWidthRowsKeepTheirPaddingOutOfThePicture) {
  // Width 5 at 24 bits: 15 bytes of pixels, one byte of padding per row.
  Frame f = test::MakeFrame24(5, 3, [](int x, int y) {
    return Rgb{static_cast<uint8_t>(10 * y + x), static_cast<uint8_t>(100 + x), 200};
  });
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(PixelAt(f, x, y), (Rgb{uint8_t(10 * y + x), uint8_t(100 + x), 200}));
    EXPECT_EQ(f.Row(y)[15], 0) << "padding of row " << y;
  }
  // The first stored row is the bottom of the picture.
  const uint8_t* stored0 = f.Dib() + 40;
  EXPECT_EQ(stored0[2], 20);  // red of (0, 2)
}

// A frame refilled with frames of other shapes: each time its header, palette and row
// padding are those of a fresh frame of that shape, whatever the storage held before, and
// the storage is taken once, not for each shape that fits in it.
TEST(FrameTest, ReshapeGivesAFreshFramesLayoutInTheStorageItHas) {
  Frame f(40, 30, 24);
  std::memset(f.Row(29), 0xAB, f.PixelBytes());  // every byte, padding too
  const uint8_t* storage = f.Dib();
  for (auto [w, h, bpp] : {std::tuple{5, 3, 24},  // 1 byte of padding
                           {6, 4, 8},             // palette and 2 bytes of padding
                           {3, 2, 4},
                           {9, 1, 1},
                           {40, 30, 24}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(bpp));
    ASSERT_TRUE(f.Reshape(w, h, bpp));
    EXPECT_EQ(f.Dib(), storage) << "a shape that fits took new storage";
    const Frame fresh(w, h, bpp);
    ASSERT_EQ(f.DibSize(), fresh.DibSize());
    // The header and the palette, as a fresh frame has them.
    const size_t head = 40 + 4 * static_cast<size_t>(fresh.PaletteSize());
    EXPECT_EQ(std::memcmp(f.Dib(), fresh.Dib(), head), 0);
    const size_t used = (static_cast<size_t>(w) * bpp + 7) / 8;
    for (int y = 0; y < h; ++y) {
      for (size_t b = used; b < static_cast<size_t>(f.Stride()); ++b)
        EXPECT_EQ(f.Row(y)[b], 0) << "padding byte " << b << " of row " << y;
    }
    std::memset(f.Row(h - 1), 0xCD, f.PixelBytes());  // dirty again for the next shape
  }
  // Larger than the storage: still right, in new storage.
  ASSERT_TRUE(f.Reshape(80, 60, 24));
  EXPECT_EQ(f.Width(), 80);
  EXPECT_EQ(f.DibSize(), Frame(80, 60, 24).DibSize());
  // A shape no frame can have leaves it empty.
  EXPECT_FALSE(f.Reshape(0, 3, 24));
  EXPECT_FALSE(f.IsValid());
  EXPECT_FALSE(f.Reshape(3, 3, 16));
}

TEST(FrameTest, IsBlackOnlyWhenEveryPixelIs) {
  struct Case {
    const char* what;
    int x, y;  // the pixel set (x = -1: none)
    Rgb colour;
    bool black;
  };
  // 5 x 3: rows of 15 pixel bytes and one byte of padding.
  const Case cases[] = {
      {"all black", -1, 0, {}, true},
      {"the last pixel of the last row", 4, 2, {0, 0, 1}, false},
      {"the first pixel", 0, 0, {1, 0, 0}, false},
      {"a green pixel in the middle", 2, 1, {0, 1, 0}, false},
  };
  for (const Case& c : cases) {
    Frame f(5, 3, 24);
    if (c.x >= 0) test::SetPixel(f, c.x, c.y, c.colour);
    EXPECT_EQ(f.IsBlack(), c.black) << c.what;
  }
  // Padding is no part of the picture.
  Frame padded(5, 3, 24);
  for (int y = 0; y < 3; ++y) padded.Row(y)[15] = 0xff;
  EXPECT_TRUE(padded.IsBlack());
  EXPECT_FALSE(Frame().IsBlack());
  EXPECT_FALSE(Frame(4, 4, 8).IsBlack()) << "only 24-bit frames are looked at";
}

TEST(FrameTest, CopiesAreDeep) {
  Frame a = test::SolidFrame(6, 4, {1, 2, 3});
  Frame b(a);
  ASSERT_EQ(b.DibSize(), a.DibSize());
  EXPECT_NE(b.Dib(), a.Dib());
  EXPECT_EQ(std::memcmp(a.Dib(), b.Dib(), a.DibSize()), 0);
  test::SetPixel(a, 2, 1, {9, 9, 9});
  EXPECT_EQ(PixelAt(b, 2, 1), (Rgb{1, 2, 3}));
  Frame c;
  c = b;
  test::SetPixel(b, 0, 0, {7, 7, 7});
  EXPECT_EQ(PixelAt(c, 0, 0), (Rgb{1, 2, 3}));
}

ColorTable GreyTable() {
  ColorTable t{};
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    t[i] = {v, v, v, 0};
  }
  return t;
}

TEST(FrameTest, DecreaseBppMapsToEightBitsWithExactlyThatTable) {
  ColorTable table = GreyTable();
  table[7] = {0, 0, 255, 0};   // pure red (blue, green, red order)
  table[8] = {255, 0, 0, 0};   // pure blue
  table[200] = {1, 2, 3, 77};  // the reserved byte goes along unchanged
  Frame f = test::MakeFrame24(5, 2, [](int x, int y) {
    if (x == 0) return Rgb{250, 5, 5};  // nearest pure red, index 7
    if (x == 1) return Rgb{0, 0, 240};  // nearest pure blue, index 8
    const auto v = static_cast<uint8_t>(40 * x + y);
    return Rgb{v, v, v};  // exact grey
  });
  ASSERT_TRUE(f.DecreaseBpp(table));
  EXPECT_EQ(f.Bpp(), 8);
  EXPECT_EQ(f.Width(), 5);
  EXPECT_EQ(f.Height(), 2);
  EXPECT_EQ(f.PaletteSize(), 256);
  EXPECT_EQ(f.Stride(), 8);
  EXPECT_EQ(f.DibSize(), 40u + 1024u + 16u);
  EXPECT_EQ(std::memcmp(f.Palette(), table.data(), 1024), 0);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(f.Row(y)[0], 7);
    EXPECT_EQ(f.Row(y)[1], 8);
    for (int x = 2; x < 5; ++x) EXPECT_EQ(f.Row(y)[x], 40 * x + y);
    for (int pad = 5; pad < 8; ++pad) EXPECT_EQ(f.Row(y)[pad], 0);
  }
  // Already 8 bits: left alone.
  const std::vector<uint8_t> before(f.Dib(), f.Dib() + f.DibSize());
  EXPECT_FALSE(f.DecreaseBpp(GreyTable()));
  EXPECT_EQ(std::vector<uint8_t>(f.Dib(), f.Dib() + f.DibSize()), before);
}

TEST(FrameTest, DecreaseBppLeavesLowDepthsAndEmptyFramesAlone) {
  for (int bpp : {1, 4, 8}) {
    Frame f(3, 3, bpp);
    const std::vector<uint8_t> before(f.Dib(), f.Dib() + f.DibSize());
    EXPECT_FALSE(f.DecreaseBpp(GreyTable())) << bpp;
    EXPECT_EQ(std::vector<uint8_t>(f.Dib(), f.Dib() + f.DibSize()), before);
  }
  Frame empty;
  EXPECT_FALSE(empty.DecreaseBpp(GreyTable()));
  EXPECT_FALSE(empty.IsValid());
}

TEST(FrameTest, OneMapperServesManyFramesWithTheSameResult) {
  std::mt19937 rng(5);
  ColorTable table{};
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& e : table) {
    e = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)), 0};
  }
  ColorMapper mapper(table);
  for (int i = 0; i < 4; ++i) {
    Frame shared = test::RandomFrame(31, 17, rng);
    Frame alone(shared);
    ASSERT_TRUE(shared.DecreaseBpp(table, mapper));
    ASSERT_TRUE(alone.DecreaseBpp(table));
    ASSERT_EQ(shared.DibSize(), alone.DibSize());
    EXPECT_EQ(std::memcmp(shared.Dib(), alone.Dib(), shared.DibSize()), 0) << "frame " << i;
  }
}

// At every width (with row padding of 0 to 3 bytes at either depth) and height, mapping
// gives the frame a fresh 8-bit frame would get row by row: the new frame's padding is
// zero although it is not zeroed first.
TEST(FrameTest, DecreaseBppEqualsMappingRowByRowIntoAFreshFrame) {
  std::mt19937 rng(11);
  ColorTable table{};
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& e : table) e = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)), 7};
  ColorMapper mapper(table);
  for (int width : {1, 2, 3, 4, 5, 7, 8, 13, 64, 341, 1000}) {
    for (int height : {1, 2, 3, 9, 100, 700}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
      Frame frame = test::RandomFrame(width, height, rng);
      Frame expected(width, height, 8);
      std::memcpy(expected.Palette(), table.data(), sizeof(RgbQuad) * table.size());
      for (int y = 0; y < height; ++y) mapper.MapRow(frame.Row(y), width, expected.Row(y));
      ASSERT_TRUE(frame.DecreaseBpp(table, mapper));
      ASSERT_EQ(frame.DibSize(), expected.DibSize());
      EXPECT_EQ(std::memcmp(frame.Dib(), expected.Dib(), expected.DibSize()), 0);
    }
  }
}

}  // namespace
}  // namespace vimora
