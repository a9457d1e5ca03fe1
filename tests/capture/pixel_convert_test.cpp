// LogicalAreaCopier: which pixel of a picture each logical pixel takes when the picture
// has more or fewer pixels than the area it stands for, and that channels, offsets and a
// bottom-up destination land where they belong.
#include "capture/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vimora {
namespace {

// A picture whose every pixel says where it is: blue its column, green its row, red a
// fixed mark, each in the byte the layout gives it. The fourth byte is junk.
struct Picture {
  Picture(int width, int height, PixelLayout layout, int padding = 8)
      : stride(width * 4 + padding), bytes(static_cast<size_t>(stride) * height, 0xee) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = bytes.data() + static_cast<size_t>(y) * stride + x * 4;
        p[layout.blue] = static_cast<uint8_t>(x);
        p[layout.green] = static_cast<uint8_t>(y);
        p[layout.red] = kMark;
      }
    }
    image = {bytes.data(), width, height, stride, layout};
  }
  static constexpr uint8_t kMark = 0xa5;
  int stride;
  std::vector<uint8_t> bytes;
  QuadPixelImage image;
};

constexpr PixelLayout kBgrx{0, 1, 2};
constexpr PixelLayout kRgbx{2, 1, 0};
constexpr PixelLayout kXrgb{3, 2, 1};

// The source column, row and mark of each copied pixel, row by row: "c,r " for a pixel of
// the picture, "?" for anything else.
std::string Sources(const std::vector<uint8_t>& dst, size_t columns, int rows, ptrdiff_t step,
                    size_t first) {
  std::string out;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = dst.data() + first + r * step;
    for (size_t i = 0; i < columns; ++i) {
      const uint8_t* p = row + 3 * i;
      out += p[2] == Picture::kMark ? std::to_string(p[0]) + "," + std::to_string(p[1]) : "?";
      out += i + 1 < columns ? " " : "";
    }
    out += r + 1 < rows ? " / " : "";
  }
  return out;
}

TEST(LogicalAreaCopier, EachLogicalPixelTakesThePicturePixelUnderItsMiddle) {
  struct Case {
    const char* name;
    int width, height;                // the picture's pixels
    int logicalWidth, logicalHeight;  // the area it stands for
    PixelLayout layout;
    int x, y, columns, rows;  // the logical block copied
    std::string sources;
  };
  const Case cases[] = {
      {"the same size in blue, green, red order", 4, 2, 4, 2, kBgrx, 1, 0, 3, 2,
       "1,0 2,0 3,0 / 1,1 2,1 3,1"},
      {"the same size, red first", 4, 2, 4, 2, kRgbx, 1, 1, 3, 1, "1,1 2,1 3,1"},
      {"the same size, the spare byte first", 3, 1, 3, 1, kXrgb, 0, 0, 3, 1, "0,0 1,0 2,0"},
      {"twice as many pixels: the lower right of each block", 8, 4, 4, 2, kBgrx, 0, 0, 4, 2,
       "1,1 3,1 5,1 7,1 / 1,3 3,3 5,3 7,3"},
      {"one and a half as many", 6, 3, 4, 2, kRgbx, 0, 0, 4, 2,
       "0,0 2,0 3,0 5,0 / 0,2 2,2 3,2 5,2"},
      {"fewer pixels than the area", 2, 2, 3, 3, kBgrx, 0, 0, 3, 3,
       "0,0 1,0 1,0 / 0,1 1,1 1,1 / 0,1 1,1 1,1"},
      {"a block inside a scaled area", 8, 8, 4, 4, kXrgb, 2, 1, 2, 2, "5,3 7,3 / 5,5 7,5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture(c.width, c.height, c.layout);
    // Bottom-up, as a bitmap keeps its rows, with bytes before and after each row that
    // must stay as they are.
    const size_t rowBytes = 3 * static_cast<size_t>(c.columns) + 5;
    std::vector<uint8_t> dst(rowBytes * c.rows, 0x11);
    const ptrdiff_t step = -static_cast<ptrdiff_t>(rowBytes);
    const size_t top = rowBytes * (c.rows - 1) + 2;
    LogicalAreaCopier copier;
    copier.Copy(picture.image, c.logicalWidth, c.logicalHeight, c.x, c.y,
                static_cast<size_t>(c.columns), c.rows, dst.data() + top, step);
    EXPECT_EQ(Sources(dst, c.columns, c.rows, step, top), c.sources);
    for (int r = 0; r < c.rows; ++r) {
      const size_t start = rowBytes * r;
      EXPECT_EQ(dst[start], 0x11);
      EXPECT_EQ(dst[start + 1], 0x11);
      for (size_t b = start + 2 + 3 * c.columns; b < start + rowBytes; ++b) EXPECT_EQ(dst[b], 0x11);
    }
  }
}

// The column table is kept between copies: a narrower copy after a wider one must not
// take the wider one's columns, nor a copy of another scale the last one's.
TEST(LogicalAreaCopier, ACopyAfterAnotherUsesItsOwnColumns) {
  const Picture wide(8, 1, kRgbx);
  const Picture narrow(3, 1, kRgbx);
  LogicalAreaCopier copier;
  std::vector<uint8_t> dst(3 * 4, 0);
  copier.Copy(wide.image, 4, 1, 0, 0, 4, 1, dst.data(), 0);
  EXPECT_EQ(Sources(dst, 4, 1, 0, 0), "1,0 3,0 5,0 7,0");
  copier.Copy(narrow.image, 6, 1, 3, 0, 2, 1, dst.data(), 0);
  EXPECT_EQ(Sources(dst, 2, 1, 0, 0), "1,0 2,0");
}

}  // namespace
}  // namespace vimora
