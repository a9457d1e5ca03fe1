// The PNG reader's two ways of inflating a frame's pixel data (libdeflate, with the file
// handed on to libpng as stored blocks; or libpng's own zlib) give the same frame, or the
// same refusal in the same words, on every kind of PNG and on damaged ones. The files are
// written here with zlib alone, chunk by chunk, so that each can be damaged in one place.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/frame.h"
#include "imaging/png_reader.h"

namespace vimora {
namespace {

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> FileOf(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const Chunk& c : chunks) {
    Put32(file, static_cast<uint32_t>(c.data.size()));
    const size_t body = file.size();
    file.insert(file.end(), c.type.begin(), c.type.end());
    file.insert(file.end(), c.data.begin(), c.data.end());
    Put32(file, static_cast<uint32_t>(crc32(0, file.data() + body, 4 + c.data.size())));
  }
  return file;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& raw, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, raw.size()));
  z.next_in = const_cast<uint8_t*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A picture of a kind: the header, a palette and transparency where the kind has them,
// and rows of random samples behind every filter type in turn (any bytes unfilter to
// some picture, so all of libpng's unfilters are at work).
struct Picture {
  uint32_t width, height;
  int colorType, depth;
  bool trns = false;
};

std::vector<Chunk> HeaderChunks(const Picture& p, std::mt19937& rng) {
  std::vector<Chunk> chunks;
  Chunk ihdr{"IHDR", {}};
  Put32(ihdr.data, p.width);
  Put32(ihdr.data, p.height);
  ihdr.data.insert(ihdr.data.end(),
                   {static_cast<uint8_t>(p.depth), static_cast<uint8_t>(p.colorType), 0, 0, 0});
  chunks.push_back(ihdr);
  if (p.colorType == 3) {
    Chunk plte{"PLTE", std::vector<uint8_t>(3u << p.depth)};
    for (uint8_t& b : plte.data) b = static_cast<uint8_t>(rng());
    chunks.push_back(plte);
  }
  if (p.trns) {
    Chunk trns{"tRNS", {}};
    if (p.colorType == 3) {
      trns.data.assign(1u << p.depth, 0x80);
    } else {
      trns.data.assign(p.colorType == 2 ? 6 : 2, 0);
    }
    chunks.push_back(trns);
  }
  return chunks;
}

std::vector<uint8_t> RawRows(const Picture& p, std::mt19937& rng, int extraRows = 0) {
  const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
  const size_t rowBytes = (size_t{p.width} * channels[p.colorType] * p.depth + 7) / 8;
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < p.height + extraRows; ++y) {
    raw.push_back(static_cast<uint8_t>(y % 5));
    for (size_t i = 0; i < rowBytes; ++i) raw.push_back(static_cast<uint8_t>(rng()));
  }
  return raw;
}

// The zlib stream as IDAT chunks of at most `split` bytes each.
std::vector<Chunk> IdatChunks(const std::vector<uint8_t>& stream, size_t split) {
  std::vector<Chunk> chunks;
  for (size_t at = 0; at < stream.size(); at += split) {
    const size_t end = std::min(stream.size(), at + split);
    chunks.push_back({"IDAT", std::vector<uint8_t>(stream.begin() + static_cast<long>(at),
                                                   stream.begin() + static_cast<long>(end))});
  }
  return chunks;
}

std::vector<uint8_t> MakePng(const Picture& p, uint32_t seed, int windowBits = 15,
                             size_t split = 1 << 20) {
  std::mt19937 rng(seed);
  std::vector<Chunk> chunks = HeaderChunks(p, rng);
  for (Chunk& c : IdatChunks(Compress(RawRows(p, rng), windowBits), split)) chunks.push_back(c);
  chunks.push_back({"IEND", {}});
  return FileOf(chunks);
}

PngBytes BytesOf(const std::vector<uint8_t>& file) {
  PngBytes bytes;
  bytes.data = std::make_unique<uint8_t[]>(file.size());
  std::memcpy(bytes.data.get(), file.data(), file.size());
  bytes.size = bytes.capacity = file.size();
  return bytes;
}

bool SamePixels(const Frame& a, const Frame& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Bpp() != b.Bpp()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), static_cast<size_t>(a.Width()) * 3) != 0) return false;
  }
  return true;
}

// Decodes the file both ways and expects the same outcome; answers whether the faster way
// was taken. One scratch serves every call, as it does file after file in a GIF.
class BothWays : public ::testing::Test {
 protected:
  bool Check(const std::vector<uint8_t>& file) {
    const PngBytes bytes = BytesOf(file);
    Frame plain, fast;
    std::string plainError, fastError;
    const bool plainOk = DecodePngFrameReusing(bytes, &plain, &zlibOnly_, &plainError);
    const int before = scratch_.reinflated;
    const bool fastOk = DecodePngFrameReusing(bytes, &fast, &scratch_, &fastError);
    EXPECT_EQ(fastOk, plainOk) << fastError << " / " << plainError;
    if (fastOk && plainOk) {
      EXPECT_TRUE(SamePixels(fast, plain));
    } else {
      EXPECT_EQ(fastError, plainError);
    }
    return scratch_.reinflated > before;
  }

  void SetUp() override { zlibOnly_.zlibOnly = true; }

  PngScratch zlibOnly_;
  PngScratch scratch_;
};

// Where the faster way is built (not on Windows), every sound kind takes it.
#if defined(_WIN32)
constexpr bool kReinflates = false;
#else
constexpr bool kReinflates = true;
#endif

TEST_F(BothWays, EveryKindOfPicture) {
  const Picture kinds[] = {
      {37, 23, 0, 1},       {37, 23, 0, 2}, {37, 23, 0, 4},  {37, 23, 0, 8},       {37, 23, 0, 16},
      {37, 23, 0, 8, true}, {37, 23, 2, 8}, {37, 23, 2, 16}, {37, 23, 2, 8, true}, {37, 23, 3, 1},
      {37, 23, 3, 2},       {37, 23, 3, 4}, {37, 23, 3, 8},  {37, 23, 3, 8, true}, {37, 23, 4, 8},
      {37, 23, 4, 16},      {37, 23, 6, 8}, {37, 23, 6, 16}, {1, 1, 2, 8},         {1, 40, 0, 1},
      {300, 200, 2, 8},  // several stored blocks
      {14563, 3, 2, 8},  // exactly two full stored blocks
      {640, 360, 6, 16},
  };
  uint32_t seed = 1;
  for (const Picture& p : kinds) {
    SCOPED_TRACE(testing::Message() << p.width << "x" << p.height << " type " << p.colorType
                                    << " depth " << p.depth << (p.trns ? " tRNS" : ""));
    EXPECT_EQ(Check(MakePng(p, seed)), kReinflates);
    // The stream spread over many IDAT chunks, the first holding a single byte.
    EXPECT_EQ(Check(MakePng(p, seed, 15, 1)), kReinflates) << "split in bytes";
    EXPECT_EQ(Check(MakePng(p, seed, 15, 1000)), kReinflates) << "split in 1000s";
    ++seed;
  }
}

// A stream that says its window is smaller is held to it by zlib, which libdeflate does
// not do: such files stay with libpng's own inflate.
TEST_F(BothWays, ASmallerWindowStaysWithZlib) {
  for (int bits = 9; bits <= 14; ++bits) {
    SCOPED_TRACE(bits);
    EXPECT_FALSE(Check(MakePng({300, 200, 2, 8}, 7, bits)));
  }
}

TEST_F(BothWays, DamagedFilesAreRefusedAlike) {
  const Picture p{120, 80, 2, 8};
  const std::vector<uint8_t> good = MakePng(p, 3);
  ASSERT_EQ(Check(good), kReinflates);
  // Where the chunks lie in `good`: signature, IHDR (25 bytes), then the one IDAT.
  const size_t idat = 8 + 25;
  const size_t idatLength = (size_t{good[idat]} << 24) | (size_t{good[idat + 1]} << 16) |
                            (size_t{good[idat + 2]} << 8) | good[idat + 3];
  const size_t idatData = idat + 8, idatCrc = idatData + idatLength;
  auto fixCrc = [&](std::vector<uint8_t>& f) {
    const uint32_t crc = static_cast<uint32_t>(crc32(0, f.data() + idat + 4, idatLength + 4));
    for (int i = 0; i < 4; ++i) f[idatCrc + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  };

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* refused;  // a part of the error expected, or null when it is read
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> f = good;
    f[idatCrc] ^= 1;
    cases.push_back({"IDAT checksum", f, "checksum"});
  }
  {
    std::vector<uint8_t> f = good;
    f[8 + 8 + 3] ^= 1;  // the width's low byte
    cases.push_back({"IHDR checksum", f, "checksum"});
  }
  {
    std::vector<uint8_t> f = good;
    f[idatCrc - 1] ^= 1;  // the stream's Adler-32, the chunk's checksum made right
    fixCrc(f);
    cases.push_back({"Adler-32", f, "damaged"});
  }
  {
    std::vector<uint8_t> f = good;
    f[idatData + idatLength / 2] ^= 0x10;  // inside the deflate data, checksum made right
    fixCrc(f);
    cases.push_back({"deflate data", f, "damaged"});
  }
  cases.push_back(
      {"cut in IDAT", std::vector<uint8_t>(good.begin(), good.begin() + idatData + 50), "damaged"});
  cases.push_back({"no IEND", std::vector<uint8_t>(good.begin(), good.end() - 12), "damaged"});
  {
    std::vector<uint8_t> f = good;
    f.insert(f.end(), {'t', 'r', 'a', 'i', 'l'});
    cases.push_back({"bytes after IEND", f, nullptr});
  }

  // Streams of the wrong length, and chunks around and between the IDAT chunks.
  std::mt19937 rng(5);
  const std::vector<Chunk> header = HeaderChunks(p, rng);
  const std::vector<uint8_t> raw = RawRows(p, rng);
  auto build = [&](const std::vector<uint8_t>& stream, size_t split, int textAt) {
    std::vector<Chunk> chunks = header;
    std::vector<Chunk> idats = IdatChunks(stream, split);
    for (size_t i = 0; i < idats.size(); ++i) {
      if (static_cast<int>(i) == textAt) chunks.push_back({"tEXt", {'a', 0, 'b'}});
      chunks.push_back(idats[i]);
    }
    if (textAt == -1) chunks.push_back({"tEXt", {'a', 0, 'b'}});
    chunks.push_back({"IEND", {}});
    return FileOf(chunks);
  };
  const std::vector<uint8_t> oneRowLess(raw.begin(), raw.end() - (1 + 3 * p.width));
  std::vector<uint8_t> oneRowMore = raw;
  oneRowMore.insert(oneRowMore.end(), raw.begin(), raw.begin() + (1 + 3 * p.width));
  cases.push_back({"a row short", build(Compress(oneRowLess, 15), 1 << 20, -2), "damaged"});
  cases.push_back({"a row too many", build(Compress(oneRowMore, 15), 1 << 20, -2), nullptr});
  cases.push_back({"text after IDAT", build(Compress(raw, 15), 1 << 20, -1), nullptr});
  cases.push_back({"text between IDATs", build(Compress(raw, 15), 500, 3), "damaged"});
  {
    std::vector<uint8_t> f = build(Compress(raw, 15), 1 << 20, -1);
    f[f.size() - 12 - 1] ^= 1;  // the text's checksum: libpng drops the chunk, and reads on
    cases.push_back({"ancillary checksum", f, nullptr});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c.file);
    Frame frame;
    std::string error;
    const bool read = DecodePngFrameReusing(BytesOf(c.file), &frame, &scratch_, &error);
    if (c.refused) {
      EXPECT_FALSE(read);
      EXPECT_THAT(error, ::testing::HasSubstr(c.refused));
    } else {
      EXPECT_TRUE(read) << error;
    }
  }
}

}  // namespace
}  // namespace vimora
