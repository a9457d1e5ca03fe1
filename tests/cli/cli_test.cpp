// Runs the built vimora-gif as a user would and reads what it wrote with giflib.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.h"
#include "imaging/clip_pngs.h"
#include "imaging/frame.h"
#include "imaging/gif_reference_clips.h"
#include "imaging/make_gif.h"
#include "imaging/png_reader.h"
#include "imaging/png_write.h"
#include "support/gif_decode.h"
#include "support/temp_dir.h"
#include "version.h"
#include "xvfb.h"

namespace vimora {
namespace {

using test::CliRun;
using test::DecodeGif;
using test::Launch;
using test::Rgb;
using test::Slurp;
using test::TerminalRun;
using ::testing::HasSubstr;

class CliTest : public ::testing::Test {
 protected:
  CliRun Run(const Launch& launch) {
    return test::Wait(test::Start(launch, logs_.path()), logs_.path());
  }
  CliRun Run(const std::vector<std::string>& args) { return Run(Launch{args, {}}); }

  // Writes frame files of the given size; frame i is a pattern seeded with seeds[i].
  std::vector<std::string> WriteFrames(int width, int height, const std::vector<int>& seeds,
                                       const std::string& prefix = "f") {
    std::vector<std::string> paths;
    for (size_t i = 0; i < seeds.size(); ++i) {
      std::vector<uint8_t> pixels;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const int s = seeds[i];
          pixels.insert(pixels.end(),
                        {static_cast<uint8_t>(x * 3 + s * 40), static_cast<uint8_t>(y * 5 + s * 17),
                         static_cast<uint8_t>((x ^ y) + s * 90)});
        }
      }
      char name[64];
      std::snprintf(name, sizeof name, "%s%04zu.png", prefix.c_str(), i);
      paths.push_back(frames_.File(name));
      EXPECT_TRUE(test::WritePng(paths.back(), width, height, 3, pixels));
    }
    return paths;
  }

  static std::vector<std::string> Concat(std::vector<std::string> a,
                                         const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  static int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  test::TempDir frames_;  // inputs
  test::TempDir out_;     // the GIF's folder: must hold only what a run is meant to leave
  test::TempDir logs_;
};

TEST_F(CliTest, MakesTheGifFromFramesAndLeavesNothingElse) {
  const auto frames = WriteFrames(40, 30, {1, 1, 2});
  const std::string gif = out_.File("clip.gif");
  const CliRun run = Run(Concat({"-o", gif}, frames));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no progress bar when stderr is not a terminal
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("clip.gif"));
  const auto decoded = DecodeGif(gif);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, 20);  // 50 % by default
  EXPECT_EQ(decoded.height, 15);
  EXPECT_EQ(decoded.loopCount, 0);
  EXPECT_EQ(decoded.globalMap.size(), 256u);
  ASSERT_EQ(decoded.frames.size(), 2u);  // the first two frames are joined
  EXPECT_EQ(decoded.frames[0].delay, 10);
  EXPECT_EQ(decoded.frames[1].delay, 5);
  // A new GIF gets the rights of any new file, not the private ones of a working file.
  struct stat info {};
  ASSERT_EQ(stat(gif.c_str(), &info), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(CliTest, ScaleAndRateShapeTheGif) {
  const auto frames = WriteFrames(400, 250, {3, 4});
  const struct {
    std::vector<std::string> options;
    int width, height, delay;
  } cases[] = {
      {{"--scale", "70"}, 279, 174, 5},  // single-precision 0.7 lies just below 0.7
      {{"--scale=100", "--rate", "15"}, 400, 250, 6},
      {{"--scale", "25", "--rate=10"}, 100, 62, 10},
      {{"--scale", "150", "--rate", "1"}, 600, 375, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.front());
    const std::string gif = out_.File("scaled.gif");
    const CliRun run = Run(Concat(Concat(c.options, {"-o", gif}), frames));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto decoded = DecodeGif(gif);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    ASSERT_EQ(decoded.frames.size(), 2u);
    EXPECT_EQ(decoded.frames[1].delay, c.delay);
  }
}

TEST_F(CliTest, FullSizeFramesKeepTheirPixelsWhenFewColours) {
  // Two colours only: the palette holds them exactly and the GIF shows them unchanged.
  std::vector<uint8_t> pixels;
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      pixels.insert(pixels.end(), {static_cast<uint8_t>(x < 4 ? 200 : 10), 60,
                                   static_cast<uint8_t>(x < 4 ? 30 : 220), 128});
    }
  }
  const std::string png = frames_.File("two.png");
  ASSERT_TRUE(test::WritePng(png, 8, 6, 4, pixels));  // with alpha, which is dropped
  const std::string gif = out_.File("two.gif");
  ASSERT_EQ(Run({"--scale", "100", "-o", gif, png}).status, 0);
  const auto decoded = DecodeGif(gif);
  ASSERT_TRUE(decoded.ok);
  const auto canvas = decoded.Canvases().at(0);
  EXPECT_EQ(decoded.globalMap[canvas[0]], (Rgb{200, 60, 30}));
  EXPECT_EQ(decoded.globalMap[canvas[7]], (Rgb{10, 60, 220}));
}

// A PNG file whose header claims width x height; the few bytes of picture after it do
// not matter, as the claim alone must be refused.
void WritePngHeader(const std::string& path, uint32_t width, uint32_t height) {
  std::string file = "\x89PNG\r\n\x1a\n";
  auto be32 = [&](uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) file.push_back(static_cast<char>(x >> s));
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    be32(static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    file += body;
    be32(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string header;
  for (uint32_t v : {width, height}) {
    for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<char>(v >> s));
  }
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, not interlaced
  chunk("IHDR", header);
  chunk("IDAT", std::string("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10));
  chunk("IEND", "");
  std::ofstream(path, std::ios::binary) << file;
}

// One PNG of each kind a file can be: colour type, depth, interlacing, transparency.
struct PngKind {
  const char* name;
  int colorType;
  int depth;
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk
};

constexpr int kKindSide = 8;  // every pass of an interlaced picture has pixels

// Sample c of pixel (x, y), below 2^depth; spread so that neighbours differ.
uint32_t KindSample(const PngKind& kind, int x, int y, int c) {
  const uint32_t levels = 1u << kind.depth;
  return static_cast<uint32_t>(x * 37 + y * 101 + c * 59 + (x * y) * 13) * 2654435761u % levels;
}

test::Rgb KindPaletteEntry(uint32_t k) {
  return {static_cast<uint8_t>(k * 40), static_cast<uint8_t>(k * 90 + 7),
          static_cast<uint8_t>(255 - k)};
}

// The colour a reader must give pixel (x, y): samples widened to 8 bits (bits repeated)
// or cut to their high byte, grey repeated, alpha and tRNS ignored.
test::Rgb KindExpected(const PngKind& kind, int x, int y) {
  if (kind.colorType == PNG_COLOR_TYPE_PALETTE) return KindPaletteEntry(KindSample(kind, x, y, 0));
  auto eight = [&](uint32_t v) {
    return static_cast<uint8_t>(kind.depth == 16 ? v >> 8 : v * 255 / ((1u << kind.depth) - 1));
  };
  if (!(kind.colorType & PNG_COLOR_MASK_COLOR)) {
    const uint8_t g = eight(KindSample(kind, x, y, 0));
    return {g, g, g};
  }
  return {eight(KindSample(kind, x, y, 0)), eight(KindSample(kind, x, y, 1)),
          eight(KindSample(kind, x, y, 2))};
}

bool WriteKind(const std::string& path, const PngKind& kind) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::vector<uint8_t>> rows(kKindSide);
  std::vector<png_bytep> pointers;
  std::vector<png_color> palette;
  std::vector<uint8_t> alphas;
  png_color_16 transparent{};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, kKindSide, kKindSide, kind.depth, kind.colorType,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (kind.colorType == PNG_COLOR_TYPE_PALETTE) {
    for (uint32_t k = 0; k < (1u << kind.depth); ++k) {
      const test::Rgb c = KindPaletteEntry(k);
      palette.push_back({c.r, c.g, c.b});
      alphas.push_back(static_cast<uint8_t>(k * 50));
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (kind.transparency)
      png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  } else if (kind.transparency) {
    // The colour of pixel (1, 1) is the transparent one.
    transparent.red = static_cast<png_uint_16>(KindSample(kind, 1, 1, 0));
    transparent.green = static_cast<png_uint_16>(KindSample(kind, 1, 1, 1));
    transparent.blue = static_cast<png_uint_16>(KindSample(kind, 1, 1, 2));
    transparent.gray = transparent.red;
    png_set_tRNS(png, info, nullptr, 0, &transparent);
  }
  png_write_info(png, info);
  if (kind.depth < 8) png_set_packing(png);  // one sample a byte in, packed in the file
  if (kind.interlaced) png_set_interlace_handling(png);
  const int channels = png_get_channels(png, info);
  for (int y = 0; y < kKindSide; ++y) {
    for (int x = 0; x < kKindSide; ++x) {
      for (int c = 0; c < channels; ++c) {
        const uint32_t v = KindSample(kind, x, y, c);
        if (kind.depth == 16) rows[y].push_back(static_cast<uint8_t>(v >> 8));
        rows[y].push_back(static_cast<uint8_t>(v));
      }
    }
    pointers.push_back(rows[y].data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return fclose(file) == 0;
}

TEST_F(CliTest, ReadsEveryKindOfPngQuietly) {
  const PngKind kinds[] = {
      {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1},
      {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2},
      {"grey 4-bit, interlaced", PNG_COLOR_TYPE_GRAY, 4, true},
      {"grey 8-bit with a transparent grey", PNG_COLOR_TYPE_GRAY, 8, false, true},
      {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16},
      {"grey and alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {"grey and alpha 16-bit, interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true},
      {"RGB 8-bit, interlaced", PNG_COLOR_TYPE_RGB, 8, true},
      {"RGB 8-bit with a transparent colour", PNG_COLOR_TYPE_RGB, 8, false, true},
      {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16},
      {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16},
      {"palette 1-bit", PNG_COLOR_TYPE_PALETTE, 1},
      {"palette 4-bit with alpha entries", PNG_COLOR_TYPE_PALETTE, 4, false, true},
      {"palette 8-bit, interlaced, with alpha entries", PNG_COLOR_TYPE_PALETTE, 8, true, true},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string png = frames_.File("kind.png");
    ASSERT_TRUE(WriteKind(png, kind));
    const std::string gif = out_.File("kind.gif");
    const CliRun run = Run({"--scale", "100", "-o", gif, png});
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // no warnings from the PNG library
    const auto decoded = DecodeGif(gif);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.width, kKindSide);
    // At most 64 colours: the palette holds each exactly.
    const auto canvas = decoded.Canvases().at(0);
    for (int y = 0; y < kKindSide; ++y) {
      for (int x = 0; x < kKindSide; ++x) {
        EXPECT_EQ(decoded.globalMap[canvas[static_cast<size_t>(y * kKindSide + x)]],
                  KindExpected(kind, x, y))
            << x << "," << y;
      }
    }
  }
}

TEST_F(CliTest, RunningOutOfMemoryIsReportedNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  // Two different 4000 x 4000 frames shown in turn: 48 MB each once decoded. Only the
  // frames in flight are held, but those alone are more than the 300 MB the process may
  // have.
  const auto pair = WriteFrames(4000, 4000, {1, 2});
  std::vector<std::string> args = {"--scale", "100", "-o", out_.File("big.gif")};
  for (int i = 0; i < 16; ++i) args.push_back(pair[static_cast<size_t>(i % 2)]);
  Launch launch{args, {}};
  launch.addressSpaceLimit = rlim_t{300} << 20;
  const CliRun run = Run(launch);
  ASSERT_TRUE(run.exited) << "ended by signal " << run.status;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err), 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("memory"));
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("damaged")));
  EXPECT_TRUE(out_.Entries().empty());
#endif
}

TEST_F(CliTest, FileClaimingGigabytesIsDamageNotLackOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  // Small files whose parts claim far more than they hold. Given that much memory, or
  // refused it by a limit, each is still a damaged file.
  const auto frames = WriteFrames(20, 10, {1});
  // After the header, a text chunk of 1.8 GB, in a file that ends a few bytes later.
  std::string text = Slurp(frames[0]);
  text.insert(33, std::string("\x70\x00\x00\x00tEXtComment\0abc", 19));
  text.resize(33 + 19);
  const std::string textPng = frames_.File("text.png");
  std::ofstream(textPng, std::ios::binary) << text;
  // A header of 16000 x 16000 pixels (within the limit, 768 MB) and ten bytes of picture.
  const std::string widePng = frames_.File("wide.png");
  WritePngHeader(widePng, 16000, 16000);
  for (const std::string& png : {textPng, widePng}) {
    SCOPED_TRACE(png);
    Launch launch{{"-o", out_.File("claims.gif"), png}, {}};
    launch.addressSpaceLimit = rlim_t{300} << 20;
    const CliRun run = Run(launch);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("damaged"));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("memory")));
    EXPECT_TRUE(out_.Entries().empty());
  }
#endif
}

TEST_F(CliTest, ManyFramesTakeNoMoreMemoryThanAFew) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  // 600 frames of 640 x 480, two different ones in turn so that each is decoded: 550 MB
  // once decoded, and more again once mapped, if they were all held at once. Only the few
  // in flight are, so the 400 MB the process may have are plenty.
  const auto pair = WriteFrames(640, 480, {1, 2});
  test::TempDir work;
  const std::string gif = out_.File("long.gif");
  Launch launch{{"--scale", "100", "-o", gif}, {{"TMPDIR", work.path()}}};
  for (int i = 0; i < 600; ++i) launch.args.push_back(pair[static_cast<size_t>(i % 2)]);
  launch.addressSpaceLimit = rlim_t{400} << 20;
  const CliRun run = Run(launch);
  ASSERT_TRUE(run.exited) << "ended by signal " << run.status;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto decoded = DecodeGif(gif);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, 640);
  ASSERT_EQ(decoded.frames.size(), 600u);
  EXPECT_EQ(decoded.TotalDelay(), 600 * 5);
  EXPECT_TRUE(work.Entries().empty());
#endif
}

// Writes the frames of a reference clip as PNG files, at the size they were captured.
std::vector<std::string> WriteClip(const test::Clip& clip, const test::TempDir& dir) {
  std::vector<std::string> paths = test::WriteClipPngs(clip, dir.path());
  EXPECT_EQ(paths.size(), static_cast<size_t>(clip.count)) << "cannot write " << clip.name;
  return paths;
}

const test::Clip& ClipNamed(const std::string& name) {
  for (const test::Clip& clip : test::kClips) {
    if (name == clip.name) return clip;
  }
  ADD_FAILURE() << "no clip " << name;
  return test::kClips[0];
}

TEST_F(CliTest, GifHasTheBytesOfTheInMemoryWriter) {
  const struct {
    const char* clip;
    int scale;
    int rate;
    int width, height;  // the GIF's size at that scale
    bool reference;     // the clip's reference GIF is this one, too
  } cases[] = {
      {"moving", 100, 20, 96, 64, true},
      {"moving", 50, 20, 48, 32, false},
      {"moving", 33, 20, 31, 21, false},
      {"scaled_half", 50, 25, 75, 50, false},
      {"scaled_up", 152, 5, 50, 31, true},
      {"near_equal", 100, 20, 64, 48, true},
      // Runs of files with the same bytes, which are not decoded again.
      {"still_runs", 100, 10, 80, 60, false},
      {"still_runs", 70, 10, 55, 41, false},
      {"long_still", 100, 1, 8, 8, true},
  };
  for (const auto& c : cases) {
    const test::Clip& clip = ClipNamed(c.clip);
    SCOPED_TRACE(std::string(c.clip) + " at " + std::to_string(c.scale) + "%");
    test::TempDir frames;
    test::TempDir work;
    const std::vector<std::string> files = WriteClip(clip, frames);
    const std::string gif = out_.File("clip.gif");
    const CliRun run = Run(Launch{
        Concat({"--scale", std::to_string(c.scale), "--rate", std::to_string(c.rate), "-o", gif},
               files),
        {{"TMPDIR", work.path()}}});
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(work.Entries().empty()) << "the working folder is left";

    // The same files read, scaled and all held at once, as the tool did before.
    std::vector<Frame> held(files.size());
    std::vector<Frame*> pointers;
    for (size_t i = 0; i < files.size(); ++i) {
      std::string error;
      ASSERT_TRUE(ReadPngFrame(files[i], &held[i], &error)) << error;
      held[i].Resample(c.width, c.height);
      ASSERT_EQ(held[i].Width(), c.width);
      ASSERT_EQ(held[i].Height(), c.height);
      pointers.push_back(&held[i]);
    }
    const std::string expected = out_.File("expected.gif");
    const MakeGifResult made =
        MakeGif(expected, pointers.data(), static_cast<int>(pointers.size()), c.rate, 0, nullptr);
    ASSERT_TRUE(made.ok) << made.error;
    const std::string bytes = Slurp(gif);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(bytes == Slurp(expected))
        << bytes.size() << " bytes written, " << Slurp(expected).size() << " expected";
    if (c.reference) {
      const char* data = std::getenv("VIMORA_TEST_DATA");
      ASSERT_NE(data, nullptr);
      const std::string reference =
          Slurp(std::string(data) + "/gif_reference/" + clip.name + ".gif");
      ASSERT_FALSE(reference.empty());
      EXPECT_TRUE(bytes == reference)
          << bytes.size() << " bytes written, " << reference.size() << " in the reference";
    }
  }
}

TEST_F(CliTest, FirstBadFrameInDisplayOrderIsReportedAndNothingIsLeft) {
  const auto good = WriteFrames(20, 10, {1, 2, 3, 4, 5, 6});
  const auto wide = WriteFrames(30, 10, {1}, "wide");
  const std::string whole = Slurp(good[0]);
  const std::string cut = frames_.File("cut.png");
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  const std::string missing = frames_.File("missing.png");
  const struct {
    const char* name;
    std::vector<std::string> frames;
    std::vector<std::string> said;
    std::string notSaid;
  } cases[] = {
      // The missing file is read long before the damaged one has been decoded.
      {"damaged, then missing",
       {good[0], good[1], good[2], cut, good[3], missing, good[4]},
       {"'" + cut + "'", "cut short"},
       missing},
      {"missing, then damaged",
       {good[0], good[1], good[2], missing, good[3], cut, good[4]},
       {"'" + missing + "'", "No such file"},
       cut},
      {"other size, then damaged",
       {good[0], good[1], wide[0], good[2], cut},
       {"'" + wide[0] + "'", "30x10", "20x10"},
       cut},
      {"a damaged file repeated", {good[0], cut, cut, good[1]}, {"'" + cut + "'"}, missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir work;
    const std::string gif = out_.File("bad.gif");
    const CliRun run = Run(Launch{Concat({"-o", gif}, c.frames), {{"TMPDIR", work.path()}}});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    for (const auto& m : c.said) EXPECT_THAT(run.err, HasSubstr(m));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr(c.notSaid)));
    EXPECT_TRUE(out_.Entries().empty());
    EXPECT_TRUE(work.Entries().empty()) << "the working folder is left";
  }
}

TEST_F(CliTest, StoppedRunRemovesItsWorkingFolder) {
  std::vector<int> seeds(120);
  for (int i = 0; i < 120; ++i) seeds[static_cast<size_t>(i)] = i;
  const auto frames = WriteFrames(320, 240, seeds);
  test::TempDir work;
  // A working folder that a run killed two days ago left without its mark.
  const std::string stale = work.File("vimora-Stale1");
  ASSERT_EQ(mkdir(stale.c_str(), 0700), 0);
  const timeval old[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
  ASSERT_EQ(utimes(stale.c_str(), old), 0);
  const std::string gif = out_.File("stopped.gif");
  const pid_t pid =
      test::Start(Launch{Concat({"--scale", "100", "-o", gif}, frames), {{"TMPDIR", work.path()}}},
                  logs_.path());
  // The stale folder goes and the run's own comes, owner-only and marked as its own. The
  // folder is made first and its mark written into it a moment later, so wait for both.
  const std::string mark = ".owner." + std::to_string(pid) + ".";
  const auto isMarked = [&mark](const std::string& dir) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename().string().rfind(mark, 0) == 0) return true;
    }
    return false;
  };
  std::string folder;
  bool marked = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!marked && std::chrono::steady_clock::now() < deadline) {
    const auto entries = work.Entries();
    if (entries.size() == 1 && entries[0] != "vimora-Stale1") {
      folder = work.File(entries[0]);
      marked = isMarked(folder);
    }
    if (!marked) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(folder.empty()) << ::testing::PrintToString(work.Entries());
  EXPECT_THAT(folder, HasSubstr("/vimora-"));
  EXPECT_TRUE(marked) << "no " << mark << "* mark in " << folder;
  struct stat info {};
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  kill(pid, SIGTERM);
  const CliRun run = test::Wait(pid, logs_.path());
  ASSERT_FALSE(run.exited) << "the run ended before it could be stopped";
  EXPECT_EQ(run.status, SIGTERM);
  EXPECT_TRUE(out_.Entries().empty());
  EXPECT_TRUE(work.Entries().empty()) << ::testing::PrintToString(work.Entries());
}

TEST_F(CliTest, BadInputIsOneClearLineAndNoFile) {
  const auto frames = WriteFrames(20, 10, {1, 2});
  const auto wide = WriteFrames(30, 10, {1}, "wide");
  std::ofstream(frames_.File("notes.png")) << "not a picture";
  std::filesystem::create_directory(out_.File("folder.gif"));
  const std::string gif = out_.File("bad.gif");
  const std::string missing = frames_.File("missing.png");
  // Inputs that must be refused before they are opened: reading a FIFO waits for a
  // writer that never comes, and a device is not a picture.
  const std::string fifo = frames_.File("fifo.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = frames_.File("null.png");
  ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "needs root";
  const std::string huge = frames_.File("huge.png");
  WritePngHeader(huge, 20000, 20000);
  const std::string good = Slurp(frames[0]);
  const std::string cut = frames_.File("cut.png");
  std::ofstream(cut, std::ios::binary) << good.substr(0, good.size() / 2);
  // One bit changed in the header's checksum.
  std::string flipped = good;
  flipped[30] ^= 0x10;
  const std::string crc = frames_.File("crc.png");
  std::ofstream(crc, std::ios::binary) << flipped;
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> message;
    const char* notSaid = nullptr;
  } cases[] = {
      {"missing frame", {"-o", gif, frames[0], missing}, 1, {missing, "No such file"}},
      {"not a PNG", {"-o", gif, frames_.File("notes.png")}, 1, {"notes.png", "not a PNG"}},
      {"frame is a folder", {"-o", gif, frames_.path()}, 1, {frames_.path(), "folder"}},
      {"frame is a FIFO", {"-o", gif, frames[0], fifo}, 1, {fifo, "FIFO"}},
      {"frame is a device", {"-o", gif, device}, 1, {device, "device"}},
      {"frame claims 20000 x 20000",
       {"-o", gif, huge},
       1,
       {huge, "20000x20000", "16384"},
       "damaged"},
      {"frame cut short", {"-o", gif, frames[0], cut}, 1, {cut, "cut short"}},
      {"frame with a bad checksum", {"-o", gif, crc}, 1, {crc, "damaged", "checksum"}},
      {"other size", {"-o", gif, frames[0], wide[0]}, 1, {wide[0], "30x10", "20x10"}},
      {"rate 0", {"--rate", "0", "-o", gif, frames[0]}, 2, {"--rate", "'0'"}},
      {"rate above 50", {"--rate", "51", "-o", gif, frames[0]}, 2, {"--rate", "50", "'51'"}},
      {"rate not a number", {"--rate", "fast", "-o", gif, frames[0]}, 2, {"--rate", "'fast'"}},
      {"control characters in a value",
       {"--rate", "1\n\x1b[2J", "-o", gif, frames[0]},
       2,
       {"'1\\x0a\\x1b[2J'"}},
      {"scale 0", {"--scale", "0", "-o", gif, frames[0]}, 2, {"--scale", "'0'"}},
      {"scale negative", {"--scale=-5", "-o", gif, frames[0]}, 2, {"--scale", "'-5'"}},
      {"scale to nothing", {"--scale", "1", "-o", gif, frames[0]}, 1, {"--scale 1", "20x10"}},
      {"scale too large", {"--scale", "400000", "-o", gif, frames[0]}, 1, {"65535"}},
      // 60000 x 30000 fits a GIF, but not a frame's 32-bit size of 2 GB.
      {"scale beyond a frame",
       {"--scale", "300000", "-o", gif, frames[0]},
       1,
       {"60000x30000", "2 GB"}},
      {"rate without value", {"-o", gif, frames[0], "--rate"}, 2, {"--rate", "needs a value"}},
      {"unknown option", {"--fast", "-o", gif, frames[0]}, 2, {"--fast"}},
      {"no output", {frames[0]}, 2, {"-o"}},
      {"no frames", {"-o", gif}, 2, {"no frames"}},
      {"seconds without record", {"--seconds", "2", "-o", gif, frames[0]}, 2, {"--seconds"}},
      {"record with frames",
       {"--record", "0,0,10,10", "--seconds", "1", "-o", gif, frames[0]},
       2,
       {"--record", frames[0]}},
      {"bad region", {"--record", "0,0,0,10", "--seconds", "1", "-o", gif}, 2, {"'0,0,0,10'"}},
      {"region number out of range",
       {"--record", "0,99999999999,10,10", "-o", gif},
       2,
       {"99999999999 is out of range"}},
      {"region beyond the largest coordinate",
       {"--record", "2147483000,0,1000,10", "-o", gif},
       2,
       {"largest coordinate", "2147483647"}},
      {"capture rate 0",
       {"--record", "0,0,10,10", "--seconds", "1", "--capture-rate", "0", "-o", gif},
       2,
       {"--capture-rate"}},
      {"dialog limit 0",
       {"--record", "0,0,10,10", "--dialog-seconds", "0", "-o", gif},
       2,
       {"--dialog-seconds", "'0'"}},
      {"dialog limit without record",
       {"--dialog-seconds", "5", "-o", gif, frames[0]},
       2,
       {"--dialog-seconds is for --record only"}},
      {"output folder missing",
       {"-o", out_.File("nowhere/bad.gif"), frames[0]},
       1,
       {"nowhere/bad.gif", "No such file"}},
      {"output is a folder", {"-o", out_.File("folder.gif"), frames[0]}, 1, {"folder.gif"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun run = Run(c.args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_THAT(run.err, ::testing::StartsWith("vimora-gif: "));
    for (const auto& m : c.message) EXPECT_THAT(run.err, HasSubstr(m));
    if (c.notSaid) {
      EXPECT_THAT(run.err, ::testing::Not(HasSubstr(c.notSaid)));
    }
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("libpng")));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("gd-png")));
    EXPECT_FALSE(std::filesystem::exists(gif));
    EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("folder.gif"));
  }
}

TEST_F(CliTest, FailedRunKeepsTheOldGif) {
  const auto frames = WriteFrames(20, 10, {1, 2});
  const std::string gif = out_.File("keep.gif");
  std::ofstream(gif) << "the old one";
  const CliRun run = Run({"-o", gif, frames[0], frames_.File("gone.png")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Slurp(gif), "the old one");
  EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("keep.gif"));
  // A good run replaces it.
  ASSERT_EQ(Run({"-o", gif, frames[0], frames[1]}).status, 0);
  EXPECT_TRUE(DecodeGif(gif).ok);
}

TEST_F(CliTest, OutputThatIsNotAFileIsRefusedAndLeftAlone) {
  const auto frames = WriteFrames(20, 10, {1});
  const std::string fifo = out_.File("fifo.gif");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A copy of /dev/null: replacing it by a regular file would break what reads it.
  const std::string device = out_.File("null.gif");
  ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "needs root";
  const std::string socketPath = out_.File("socket.gif");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const struct {
    std::string path;
    const char* kind;
    mode_t type;
  } cases[] = {
      {fifo, "a FIFO", S_IFIFO},
      {device, "a device", S_IFCHR},
      {socketPath, "a socket", S_IFSOCK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const CliRun run = Run({"-o", c.path, frames[0]});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("cannot write '" + c.path + "': it is " + c.kind));
    struct stat info {};
    ASSERT_EQ(lstat(c.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IFMT, c.type);
    EXPECT_THAT(out_.Entries(),
                ::testing::UnorderedElementsAre("fifo.gif", "null.gif", "socket.gif"));
  }
  close(sock);
}

TEST_F(CliTest, OutputThatIsAFrameIsRefused) {
  const auto frames = WriteFrames(20, 10, {1, 2});
  const std::string before = Slurp(frames[1]);
  const std::string alias = out_.File("alias.png");
  std::filesystem::create_symlink(frames[1], alias);
  for (const std::string& output : {frames[1], alias}) {
    SCOPED_TRACE(output);
    const CliRun run = Run({"-o", output, frames[0], frames[1]});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("is the frame '" + frames[1] + "'"));
    EXPECT_EQ(Slurp(frames[1]), before);
    EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("alias.png"));
    EXPECT_EQ(frames_.Entries().size(), 2u);
  }
}

TEST_F(CliTest, OutputThroughALinkGoesToItsFileAndKeepsRights) {
  const auto frames = WriteFrames(20, 10, {1, 2});
  test::TempDir elsewhere;
  const std::string real = elsewhere.File("real.gif");
  std::ofstream(real) << "the old one";
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  std::filesystem::create_directory(out_.File("sub"));
  const std::string plain = out_.File("plain.gif");
  std::ofstream(plain) << "an old one";
  ASSERT_EQ(chmod(plain.c_str(), 0604), 0);
  std::filesystem::create_symlink(real, out_.File("absolute.gif"));
  // Relative links are read from the link's folder, not the current one.
  std::filesystem::create_symlink("sub/made.gif", out_.File("dangling.gif"));
  const mode_t mask = umask(0);
  umask(mask);
  const struct {
    const char* output;
    std::string file;  // where the GIF must end up
    mode_t mode;
  } cases[] = {
      {"absolute.gif", real, 0640},
      {"dangling.gif", out_.File("sub/made.gif"), 0666 & ~mask},
      {"plain.gif", plain, 0604},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const CliRun run = Run({"-o", out_.File(c.output), frames[0], frames[1]});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(DecodeGif(c.file).ok);
    struct stat info {};
    ASSERT_EQ(lstat(c.file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, c.mode);
  }
  // The links are still links to the same names, and no working file is left anywhere.
  EXPECT_EQ(std::filesystem::read_symlink(out_.File("absolute.gif")), real);
  EXPECT_EQ(std::filesystem::read_symlink(out_.File("dangling.gif")), "sub/made.gif");
  EXPECT_THAT(out_.Entries(),
              ::testing::UnorderedElementsAre("absolute.gif", "dangling.gif", "plain.gif", "sub"));
  EXPECT_THAT(elsewhere.Entries(), ::testing::ElementsAre("real.gif"));
  std::vector<std::string> inSub;
  for (const auto& e : std::filesystem::directory_iterator(out_.File("sub"))) {
    inSub.push_back(e.path().filename().string());
  }
  EXPECT_THAT(inSub, ::testing::ElementsAre("made.gif"));
}

TEST_F(CliTest, DashWritesTheGifToStandardOutput) {
  const auto frames = WriteFrames(40, 30, {1, 2});
  test::TempDir tmp;  // where the GIF is made before it is copied out
  const CliRun run = Run(Launch{Concat({"-o", "-"}, frames), {{"TMPDIR", tmp.path()}}});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto decoded = DecodeGif(logs_.File("stdout.txt"));
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, 20);
  EXPECT_EQ(decoded.frames.size(), 2u);
  EXPECT_TRUE(tmp.Entries().empty());

  // A failed run writes nothing there.
  const CliRun failed =
      Run(Launch{{"-o", "-", frames[0], frames_.File("gone.png")}, {{"TMPDIR", tmp.path()}}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(Lines(failed.err), 1) << failed.err;
  EXPECT_TRUE(tmp.Entries().empty());

  // A GIF is not for a terminal.
  TerminalRun terminal(Launch{Concat({"-o", "-"}, frames), {{"TMPDIR", tmp.path()}}});
  ASSERT_TRUE(terminal.started());
  const CliRun shown = terminal.Finish();
  EXPECT_EQ(shown.status, 1);
  EXPECT_THAT(shown.err, HasSubstr("terminal"));
  EXPECT_THAT(shown.err, ::testing::Not(HasSubstr("GIF89a")));
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST_F(CliTest, WriteFailureHalfwayLeavesNoPartialGif) {
  const auto frames = WriteFrames(200, 150, {1, 2, 3, 4, 5, 6});
  const std::string gif = out_.File("cut.gif");
  Launch launch{{"--scale", "100", "-o", gif}, {}, 8192};
  launch.args.insert(launch.args.end(), frames.begin(), frames.end());
  const CliRun run = Run(launch);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err), 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("cannot write '" + gif + "'"));
  EXPECT_THAT(run.err, HasSubstr("too large"));
  EXPECT_TRUE(out_.Entries().empty());
}

std::map<std::string, std::optional<std::string>> WithFaults(
    std::map<std::string, std::optional<std::string>> env);

TEST_F(CliTest, InterruptedRunLeavesNoFile) {
  std::vector<int> seeds(120);
  for (int i = 0; i < 120; ++i) seeds[static_cast<size_t>(i)] = i;
  const auto frames = WriteFrames(320, 240, seeds);
  const std::string gif = out_.File("stopped.gif");
  // With a named working file, as where O_TMPFILE is missing, so that there is one to see.
  const pid_t pid = test::Start(Launch{Concat({"--scale", "100", "-o", gif}, frames),
                                       WithFaults({{"VIMORA_TEST_NO_TMPFILE", "1"}})},
                                logs_.path());
  // The working file appears first thing; stop the run as soon as it is there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out_.Entries().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(out_.Entries().empty());
  kill(pid, SIGTERM);
  const CliRun run = test::Wait(pid, logs_.path());
  ASSERT_FALSE(run.exited) << "the run ended before it could be stopped";
  EXPECT_EQ(run.status, SIGTERM);
  EXPECT_TRUE(out_.Entries().empty());
}

TEST_F(CliTest, ProgressBarOnlyOnATerminal) {
  const auto frames = WriteFrames(40, 30, {1, 2, 3});
  const std::string gif = out_.File("tty.gif");
  TerminalRun terminal(Launch{Concat({"-o", gif}, frames), {}});
  ASSERT_TRUE(terminal.started());
  const CliRun run = terminal.Finish();
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  const std::string& shown = run.err;
  EXPECT_THAT(shown, HasSubstr("\rMaking GIF ["));
  EXPECT_THAT(shown, HasSubstr("100%"));
  EXPECT_THAT(shown, HasSubstr(" 60%"));
  EXPECT_TRUE(DecodeGif(gif).ok);
}

TEST_F(CliTest, HelpAndVersion) {
  const CliRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: vimora-gif"));
  EXPECT_THAT(help.out, HasSubstr("--record X,Y,W,H"));
  // Where a Wayland desktop's permission is kept, and how long its dialog may wait.
  for (const char* text : {"pelasi.ini", "[Portal]", "RestoreToken", "--dialog-seconds S"}) {
    EXPECT_THAT(help.out, HasSubstr(text));
  }
  for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  the recording stopped early"}) {
    EXPECT_THAT(help.out, HasSubstr(status));
  }
  EXPECT_EQ(help.err, "");
  const CliRun version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("vimora-gif ") + VIMORA_VERSION_STRING + "\n");
}

// ---- recording ----

// Paints the root window of a display: background a, and the rectangle r in colour b.
bool PaintRoot(const std::string& display, uint32_t a, uint32_t b, xcb_rectangle_t r) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &a);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, screen->root, XCB_GC_FOREGROUND, &b);
  xcb_poly_fill_rectangle(c, screen->root, gc, 1, &r);
  xcb_free_gc(c, gc);
  // A round trip makes sure the server has drawn before the recording starts.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return true;
}

TEST_F(CliTest, RecordsTheScreenRectangle) {
  test::Xvfb x("640x480x24");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(PaintRoot(x.display(), 0x3060c0, 0xe0a020, {80, 40, 40, 60}));
  const std::string gif = out_.File("screen.gif");
  // The rectangle 60,40 80x60: columns 20 to 59 show the box, the others the background.
  const CliRun run = Run(Launch{
      {"--record", "60,40,80,60", "--seconds", "1", "--scale", "100", "--rate", "10", "-o", gif},
      {{"DISPLAY", x.display()}}});
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("screen.gif"));
  const auto decoded = DecodeGif(gif);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, 80);
  EXPECT_EQ(decoded.height, 60);
  EXPECT_EQ(decoded.loopCount, 0);
  // A still screen: every frame is joined into one that lasts the whole recording, ten
  // hundredths for each frame taken (about 20 in one second, fewer on a busy machine).
  ASSERT_EQ(decoded.frames.size(), 1u);
  EXPECT_EQ(decoded.frames[0].delay % 10, 0);
  EXPECT_GE(decoded.frames[0].delay, 10);
  EXPECT_LE(decoded.frames[0].delay, 10 * 40);
  const auto canvas = decoded.Canvases().at(0);
  EXPECT_EQ(decoded.globalMap[canvas[0]], (Rgb{0x30, 0x60, 0xc0}));
  EXPECT_EQ(decoded.globalMap[canvas[19]], (Rgb{0x30, 0x60, 0xc0}));
  EXPECT_EQ(decoded.globalMap[canvas[20]], (Rgb{0xe0, 0xa0, 0x20}));
  EXPECT_EQ(decoded.globalMap[canvas[59 * 80 + 59]], (Rgb{0xe0, 0xa0, 0x20}));
  EXPECT_EQ(decoded.globalMap[canvas[59 * 80 + 60]], (Rgb{0x30, 0x60, 0xc0}));
}

TEST_F(CliTest, RecordingAtHalfScale) {
  test::Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok()) << x.error();
  const std::string gif = out_.File("half.gif");
  const CliRun run = Run(Launch{{"--record", "0,0,320,240", "--seconds", "0.5", "-o", gif},
                                {{"DISPLAY", x.display()}}});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto decoded = DecodeGif(gif);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, 160);
  EXPECT_EQ(decoded.height, 120);
  EXPECT_EQ(decoded.TotalDelay() % 5, 0);
  EXPECT_GE(decoded.TotalDelay(), 5);
}

// Recording a still screen at 20 frames a second and 10 GIF frames a second joins all
// frames into one, ten hundredths of a second for each frame taken.
int FramesIn(const test::DecodedGif& gif) {
  return gif.TotalDelay() / 10;
}

TEST_F(CliTest, CtrlCEndsARecordingAndMakesItsGif) {
  test::Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok()) << x.error();
  const std::string gif = out_.File("stopped.gif");
  // No --seconds: the recording runs until Ctrl-C.
  TerminalRun terminal(
      Launch{{"--record", "0,0,320,240", "--rate", "10", "-o", gif}, {{"DISPLAY", x.display()}}});
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.ReadUntil("Recording: 3 frames")) << terminal.shown();
  kill(terminal.pid(), SIGINT);
  const CliRun run = terminal.Finish();
  ASSERT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Stopping after"));
  EXPECT_THAT(run.err, HasSubstr("Making GIF"));
  const auto decoded = DecodeGif(gif);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, 160);
  EXPECT_GE(FramesIn(decoded), 3);
  EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("stopped.gif"));
}

TEST_F(CliTest, SignalIgnoredAtStartStaysIgnored) {
  test::Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok()) << x.error();
  const std::string gif = out_.File("nohup.gif");
  Launch launch{{"--record", "0,0,64,64", "-o", gif}, {{"DISPLAY", x.display()}}};
  launch.ignoredSignals = {SIGHUP};
  TerminalRun terminal(launch);
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.ReadUntil("Recording: 2 frames")) << terminal.shown();
  kill(terminal.pid(), SIGHUP);
  ASSERT_TRUE(terminal.ReadUntil("Recording: 4 frames")) << terminal.shown();
  kill(terminal.pid(), SIGINT);
  const CliRun run = terminal.Finish();
  ASSERT_TRUE(run.exited) << "ended by signal " << run.status;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(DecodeGif(gif).ok);
}

TEST_F(CliTest, SecondCtrlCAbandonsTheRun) {
  test::Xvfb x("1280x800x24");
  ASSERT_TRUE(x.ok()) << x.error();
  const std::string gif = out_.File("abandoned.gif");
  std::ofstream(gif) << "the old one";
  // Full size frames of the whole screen take long enough to make that the second Ctrl-C
  // comes while the GIF is being made.
  TerminalRun terminal(Launch{{"--record", "0,0,1280,800", "--scale", "100", "-o", gif},
                              {{"DISPLAY", x.display()}}});
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.ReadUntil("Recording: 10 frames")) << terminal.shown();
  kill(terminal.pid(), SIGINT);
  ASSERT_TRUE(terminal.ReadUntil("Stopping after")) << terminal.shown();
  kill(terminal.pid(), SIGINT);
  const CliRun run = terminal.Finish();
  ASSERT_FALSE(run.exited) << "the run ended before the second Ctrl-C: " << run.err;
  EXPECT_EQ(run.status, SIGINT);
  EXPECT_EQ(Slurp(gif), "the old one");
  EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("abandoned.gif"));
}

// The process id of the X server this test process started.
pid_t ServerPid() {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string pid, name, state;
    pid_t parent = 0;
    if (stat >> pid >> name >> state >> parent && parent == getpid() && name == "(Xvfb)") {
      return static_cast<pid_t>(std::stol(pid));
    }
  }
  return -1;
}

TEST_F(CliTest, DisplayThatDiesEndsTheRecordingWithWhatWasCaptured) {
  test::Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok()) << x.error();
  const pid_t server = ServerPid();
  ASSERT_GT(server, 0);
  const std::string gif = out_.File("cut.gif");
  // --seconds only bounds the test, should the end of the display go unnoticed.
  TerminalRun terminal(
      Launch{{"--record", "0,0,320,240", "--seconds", "20", "--rate", "10", "-o", gif},
             {{"DISPLAY", x.display()}}});
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.ReadUntil("Recording: 2 frames")) << terminal.shown();
  ASSERT_EQ(kill(server, SIGKILL), 0);
  const CliRun run = terminal.Finish();
  ASSERT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.err;
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_THAT(run.err, HasSubstr("vimora-gif: the recording stopped early, after "));
  EXPECT_THAT(run.err, HasSubstr("frames, because the display went away. "));
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("screen cast")));
  const auto decoded = DecodeGif(gif);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_GE(FramesIn(decoded), 2);
  EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("cut.gif"));
}

TEST_F(CliTest, RecordingLongerThanMemoryHoldsIsMadeIntoItsGif) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  test::Xvfb x("1280x800x24");
  ASSERT_TRUE(x.ok()) << x.error();
  const std::string gif = out_.File("long.gif");
  // 3 MB a frame, 50 frames a second for 5 seconds: far more than the 400 MB the whole
  // process may have, were the frames held in memory. They go to a file in a working
  // folder of the recording's own, under TMPDIR, which goes with the run.
  test::TempDir tmp;
  Launch launch{{"--record", "0,0,1280,800", "--capture-rate", "50", "--seconds", "5", "-o", gif},
                {{"DISPLAY", x.display()}, {"TMPDIR", tmp.path()}}};
  launch.addressSpaceLimit = rlim_t{400} << 20;
  const CliRun run = Run(launch);
  ASSERT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("memory")));
  EXPECT_TRUE(DecodeGif(gif).ok);
  EXPECT_TRUE(tmp.Entries().empty());
#endif
}

TEST_F(CliTest, RecordingThatCannotTakeAFrameSaysWhy) {
  test::Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok()) << x.error();
  const std::string gif = out_.File("short.gif");
  // One frame a second, stopped after a hundredth.
  const CliRun run =
      Run(Launch{{"--record", "0,0,50,50", "--seconds", "0.01", "--capture-rate", "1", "-o", gif},
                 {{"DISPLAY", x.display()}}});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err), 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("--seconds 0.01 is shorter than one frame"));
  EXPECT_TRUE(out_.Entries().empty());
}

TEST_F(CliTest, RectangleOffTheScreenIsRecordedWithAWarning) {
  test::Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(PaintRoot(x.display(), 0xffffff, 0xffffff, {0, 0, 1, 1}));
  const std::string gif = out_.File("black.gif");
  const CliRun run =
      Run(Launch{{"--record", "320,0,40,40", "--seconds", "0.3", "--scale", "100", "-o", gif},
                 {{"DISPLAY", x.display()}}});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  // Said before the recording, and again by the engine after it.
  EXPECT_EQ(Lines(run.err), 2) << run.err;
  EXPECT_THAT(run.err, HasSubstr("entirely black"));
  EXPECT_THAT(run.err, HasSubstr("warning: the rectangle 320,0 40x40 lies wholly outside the "
                                 "screen of '" +
                                 x.display() + "' (320x240)"));
  const auto decoded = DecodeGif(gif);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.globalMap[decoded.Canvases().at(0)[0]], (Rgb{0, 0, 0}));

  // A rectangle with one pixel on the screen is no cause for a warning.
  const CliRun inside =
      Run(Launch{{"--record", "319,239,40,40", "--seconds", "0.3", "--scale", "100", "-o", gif},
                 {{"DISPLAY", x.display()}}});
  EXPECT_EQ(inside.status, 0) << inside.err;
  EXPECT_EQ(inside.err, "");
}

TEST_F(CliTest, RecordsToAPathLongerThan255Bytes) {
  test::Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok()) << x.error();
  std::string folder = out_.path();
  for (int i = 0; i < 4; ++i) {
    folder += "/" + std::string(120, static_cast<char>('a' + i));
    std::filesystem::create_directory(folder);
  }
  const std::string gif = folder + "/" + std::string(200, 'g') + ".gif";
  ASSERT_GT(gif.size(), 600u);
  const CliRun run = Run(
      Launch{{"--record", "0,0,40,40", "--seconds", "0.3", "-o", gif}, {{"DISPLAY", x.display()}}});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(DecodeGif(gif).ok);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_THAT(left, ::testing::ElementsAre(std::string(200, 'g') + ".gif"));
}

TEST_F(CliTest, RecordingWithoutADisplayFailsPlainly) {
  const std::string gif = out_.File("none.gif");
  const struct {
    const char* name;
    std::optional<std::string> display;
    std::string message;
  } cases[] = {
      {"unset", std::nullopt, "DISPLAY is not set"},
      {"empty", std::string(), "DISPLAY is not set"},
      {"no server", std::string(":65000"), "cannot open the X display ':65000'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun run = Run(
        Launch{{"--record", "0,0,50,50", "--seconds", "1", "-o", gif}, {{"DISPLAY", c.display}}});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_TRUE(out_.Entries().empty());
  }
}

// An ordinary user, for what root never meets (root writes through any mode and may
// follow any link): nobody.
constexpr uid_t kUser = 65534;

// A user id no account has: another user than kUser, who may plant things in folders
// everyone can write to.
uid_t UnusedUid() {
  for (uid_t uid = 64000; uid < 65000; ++uid) {
    if (getpwuid(uid) == nullptr) return uid;
  }
  return 0;
}

// Runs command as uid (group the same, no others); true when it exited with 0.
bool RunAsUser(uid_t uid, const std::vector<std::string>& command) {
  std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(uid), "--clear-groups", "--"};
  args.insert(args.end(), command.begin(), command.end());
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder that belongs to kUser, who alone may write in it.
void GiveToUser(const test::TempDir& dir) {
  ASSERT_EQ(chown(dir.path().c_str(), kUser, kUser), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
}

Launch AsUser(std::vector<std::string> args, const test::TempDir& tmp) {
  Launch launch{std::move(args), {{"TMPDIR", tmp.path()}}};
  launch.runAs = std::make_pair(kUser, static_cast<gid_t>(kUser));
  return launch;
}

TEST_F(CliTest, AnotherUsersLinkInASharedStickyFolderIsNotFollowed) {
  const uid_t other = UnusedUid();
  ASSERT_NE(other, 0u);
  const auto frames = WriteFrames(20, 10, {1, 2});
  ASSERT_EQ(chmod(frames_.path().c_str(), 0755), 0);
  // As /tmp: sticky, everyone may write; the folder's owner is root.
  test::TempDir shared;
  ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
  test::TempDir home;
  GiveToUser(home);
  const std::string mine = home.File("mine.gif");
  const std::string before = "a file of the user's own that nobody else may write";
  const std::string link = shared.File("demo.gif"), hop = shared.File("hop.gif");
  const struct {
    const char* what;
    uid_t owner;                // of the link demo.gif
    std::optional<uid_t> hops;  // demo.gif points to hop.gif, a link of this owner, to mine
    bool followed;
  } cases[] = {
      {"another user's link", other, std::nullopt, false},
      {"the user's own link", kUser, std::nullopt, true},
      {"the folder owner's link", 0, std::nullopt, true},
      {"the user's own link to another user's", kUser, other, false},
      {"the folder owner's link to the user's own", 0, kUser, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(link);
    std::filesystem::remove(hop);
    std::filesystem::remove(mine);
    std::ofstream(mine) << before;
    ASSERT_EQ(chown(mine.c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod(mine.c_str(), 0644), 0);
    const auto plant = [](uid_t owner, const std::string& to, const std::string& at) {
      if (owner == 0) return symlink(to.c_str(), at.c_str()) == 0;
      return RunAsUser(owner, {"/bin/ln", "-s", to, at});
    };
    ASSERT_TRUE(plant(c.owner, c.hops ? hop : mine, link));
    if (c.hops) {
      ASSERT_TRUE(plant(*c.hops, mine, hop));
    }
    struct stat info {};
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    ASSERT_EQ(info.st_uid, c.owner);

    const CliRun run = Run(AsUser({"-o", link, frames[0], frames[1]}, home));
    ASSERT_TRUE(run.exited);
    if (c.followed) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(DecodeGif(mine).ok);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(Lines(run.err), 1) << run.err;
      EXPECT_THAT(run.err, HasSubstr("cannot write '" + link + "': "));
      EXPECT_THAT(run.err,
                  HasSubstr("symbolic link that another user (uid " + std::to_string(other) + ")"));
      EXPECT_THAT(run.err, HasSubstr("sticky folder that everyone may write to"));
      EXPECT_EQ(Slurp(mine), before);
    }
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_THAT(home.Entries(), ::testing::ElementsAre("mine.gif"));
    EXPECT_EQ(shared.Entries().size(), c.hops ? 2u : 1u);
  }
}

TEST_F(CliTest, ReadOnlyOutputIsReplacedAndStaysReadOnly) {
  const auto frames = WriteFrames(20, 10, {1, 2});
  ASSERT_EQ(chmod(frames_.path().c_str(), 0755), 0);
  test::TempDir home;
  GiveToUser(home);
  const std::string gif = home.File("ro.gif");
  std::ofstream(gif) << "the old one";
  ASSERT_EQ(chown(gif.c_str(), kUser, kUser), 0);
  ASSERT_EQ(chmod(gif.c_str(), 0444), 0);
  const CliRun run = Run(AsUser({"-o", gif, frames[0], frames[1]}, home));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto decoded = DecodeGif(gif);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.frames.size(), 2u);
  struct stat info {};
  ASSERT_EQ(lstat(gif.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  EXPECT_EQ(info.st_uid, kUser);
  EXPECT_THAT(home.Entries(), ::testing::ElementsAre("ro.gif"));
}

// The environment that loads the fault library into vimora-gif (see fault_preload.cpp).
std::map<std::string, std::optional<std::string>> WithFaults(
    std::map<std::string, std::optional<std::string>> env) {
  env["LD_PRELOAD"] = VIMORA_TEST_FAULTS_LIB;
  // Under AddressSanitizer the library comes before its runtime; that is meant.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] =
      std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
  return env;
}

TEST_F(CliTest, FrameThatCannotBeConvertedFailsTheGif) {
  const auto frames = WriteFrames(40, 30, {1, 2, 3, 4});
  const std::string gif = out_.File("frames.gif");
  // The library in place but no fault: every frame is there.
  const CliRun whole =
      Run(Launch{Concat({"-o", gif}, frames), WithFaults({{"VIMORA_TEST_FAIL_GD_CREATE", "0"}})});
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(DecodeGif(gif).frames.size(), 4u);
  std::filesystem::remove(gif);
  for (const char* failAt : {"1", "3"}) {
    SCOPED_TRACE(failAt);
    const CliRun run = Run(
        Launch{Concat({"-o", gif}, frames), WithFaults({{"VIMORA_TEST_FAIL_GD_CREATE", failAt}})});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("out of memory while mapping frame"));
    EXPECT_THAT(run.err, HasSubstr("'" + gif + "'"));
    EXPECT_TRUE(out_.Entries().empty()) << ::testing::PrintToString(out_.Entries());
  }

  // A recording: the engine reports it as it does a failed write.
  test::Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(PaintRoot(x.display(), 0x3060c0, 0xe0a020, {80, 40, 40, 60}));
  std::ofstream(gif) << "the old one";
  const CliRun recorded =
      Run(Launch{{"--record", "60,40,80,60", "--seconds", "0.5", "-o", gif},
                 WithFaults({{"DISPLAY", x.display()}, {"VIMORA_TEST_FAIL_GD_CREATE", "1"}})});
  ASSERT_TRUE(recorded.exited);
  EXPECT_EQ(recorded.status, 1);
  EXPECT_EQ(Lines(recorded.err), 1) << recorded.err;
  EXPECT_THAT(recorded.err, HasSubstr("out of memory while mapping frame"));
  EXPECT_EQ(Slurp(gif), "the old one");
  EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("frames.gif"));
}

// The working folder of a run, with what it holds; empty when there is none.
std::vector<std::string> WorkingFiles(const test::TempDir& tmp) {
  std::vector<std::string> files;
  for (const std::string& folder : tmp.Entries()) {
    for (const auto& e : std::filesystem::directory_iterator(tmp.File(folder))) {
      files.push_back(e.path().filename().string());
    }
  }
  return files;
}

TEST_F(CliTest, EveryStopSignalLeavesNothingBehind) {
  test::Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(PaintRoot(x.display(), 0x3060c0, 0xe0a020, {80, 40, 40, 60}));
  const auto frames = WriteFrames(64, 48, {1, 2, 3, 4});
  enum Phase { kRecording, kGif };
  const struct {
    const char* what;
    bool record;
    Phase phase;
  } cases[] = {
      {"frames, making the GIF", false, kGif},
      {"--record, recording", true, kRecording},
      {"--record, making the GIF", true, kGif},
  };
  int run = 0;
  for (const auto& c : cases) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(signal));
      test::TempDir tmp;
      const std::string gif = out_.File("stop.gif");
      const std::string hold = logs_.File("hold-" + std::to_string(++run));
      // Frame files with names, as where O_TMPFILE is missing, so that the folder really
      // holds files when the signal comes.
      auto env = WithFaults(
          {{"TMPDIR", tmp.path()}, {"DISPLAY", x.display()}, {"VIMORA_TEST_NO_TMPFILE", "1"}});
      if (c.phase == kGif) env["VIMORA_TEST_HOLD_GD_CREATE"] = hold;
      std::vector<std::string> args =
          c.record ? std::vector<std::string>{"--record", "0,0,64,48", "--rate", "10", "-o", gif}
                   : Concat({"-o", gif}, frames);
      if (c.record && c.phase == kGif) args.insert(args.end(), {"--seconds", "0.3"});
      TerminalRun terminal(Launch{args, env});
      ASSERT_TRUE(terminal.started());
      if (c.phase == kRecording) {
        ASSERT_TRUE(terminal.ReadUntil("Recording: 3 frames")) << terminal.shown();
      } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (access(hold.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(access(hold.c_str(), F_OK), 0) << terminal.shown();
      }
      const auto working = WorkingFiles(tmp);
      EXPECT_TRUE(std::any_of(working.begin(), working.end(), [](const std::string& f) {
        return f.rfind("frames-", 0) == 0;
      })) << ::testing::PrintToString(working);
      ASSERT_EQ(out_.Entries().size(), 1u) << "the pending GIF";
      // While recording, a first Ctrl-C ends the recording and makes the GIF; the second
      // abandons the run.
      if (signal == SIGINT && c.phase == kRecording) {
        kill(terminal.pid(), SIGINT);
        ASSERT_TRUE(terminal.ReadUntil("Stopping after")) << terminal.shown();
      }
      kill(terminal.pid(), signal);
      const CliRun ended = terminal.Finish();
      EXPECT_FALSE(ended.exited) << ended.err;
      EXPECT_EQ(ended.status, signal);
      EXPECT_TRUE(tmp.Entries().empty()) << ::testing::PrintToString(WorkingFiles(tmp));
      EXPECT_TRUE(out_.Entries().empty()) << ::testing::PrintToString(out_.Entries());
    }
  }
}

// Runs a command of the system (no shell); its exit status, or -1.
int RunCommand(std::vector<std::string> command) {
  // Made before the fork: the child of a process with threads may not allocate.
  std::vector<char*> argv;
  for (auto& s : command) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A small disk of its own: an ext2 image of a few megabytes, mounted through a loop
// device on a folder, far below the room a recording must leave free. Needs root.
class SmallDisk {
 public:
  SmallDisk() {
    if (geteuid() != 0) {
      why_ = "mounting a file system needs root";
      return;
    }
    const std::string image = holder_.File("disk.img");
    mount_ = holder_.File("disk");
    std::filesystem::create_directory(mount_);
    if (truncate(image.c_str(), 0) != 0) std::ofstream(image).close();
    if (truncate(image.c_str(), 32 << 20) != 0 ||
        RunCommand({"mkfs.ext2", "-q", "-F", image}) != 0) {
      why_ = "cannot make an ext2 image with mkfs.ext2";
      return;
    }
    if (RunCommand({"mount", "-o", "loop", image, mount_}) != 0) {
      why_ = "cannot mount an ext2 image through a loop device here";
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) RunCommand({"umount", mount_});
  }
  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return mount_; }

 private:
  test::TempDir holder_;
  std::string mount_, why_;
  bool mounted_ = false;
};

// A recording whose working folder's disk is below the room the recording must leave
// stops at its first frame with none kept: it writes no GIF, so an old one stays as it was
// and none appears where there was none.
TEST_F(CliTest, RecordingThatKeptNoFrameWritesNoGif) {
  SmallDisk disk;
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  test::Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(PaintRoot(x.display(), 0x3060c0, 0xe0a020, {80, 40, 40, 60}));
  const std::string old = "GIF89a the old one, byte for byte\n";
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "an old GIF" : "no GIF yet");
    const std::string gif = out_.File("old.gif");
    std::filesystem::remove(gif);
    if (existed) std::ofstream(gif, std::ios::binary) << old;
    const CliRun run = Run(Launch{
        {"--record", "60,40,80,60", "--seconds", "2", "-o", gif},
        {{"DISPLAY", x.display()}, {"TMPDIR", disk.path()}, {"XDG_CACHE_HOME", disk.path()}}});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("nothing was recorded"));
    EXPECT_THAT(run.err, HasSubstr("The disk of the working folder " + disk.path() + "/vimora-"));
    EXPECT_THAT(run.err, ::testing::ContainsRegex("[0-9.]+ MB free of [0-9.]+ MB"));
    EXPECT_THAT(run.err, HasSubstr("1.0 GB"));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("The GIF holds")));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("kept.")));
    if (existed) {
      EXPECT_EQ(Slurp(gif), old);
      EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("old.gif"));
    } else {
      EXPECT_TRUE(out_.Entries().empty()) << ::testing::PrintToString(out_.Entries());
    }
    // The working folder went with the run.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(disk.path())) {
      if (e.path().filename() != "lost+found") left.push_back(e.path().filename().string());
    }
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  }
}

// The mark a pending GIF's name carries for a run: pid namespace, pid, start time, boot
// and machine, as the kernel tells them.
struct Mark {
  std::string ns, pid, start, boot, machine;
  std::string Text() const { return ns + "-" + pid + "-" + start + "-" + boot + "-" + machine; }
};

std::string HexId(const std::string& path) {
  std::string line, hex;
  std::getline(std::ifstream(path) >> std::ws, line);
  for (char c : line) {
    if (c != '-') hex += c;
  }
  return hex;
}

std::string StartTimeOf(pid_t pid) {
  std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) in >> field;
  return field;
}

Mark MarkOf(pid_t pid) {
  char link[64] = {};
  EXPECT_GT(readlink("/proc/self/ns/pid", link, sizeof link - 1), 0);
  std::string ns = link;
  ns = ns.substr(ns.find('[') + 1);
  ns.pop_back();
  return {ns, std::to_string(pid), StartTimeOf(pid), HexId("/proc/sys/kernel/random/boot_id"),
          HexId("/etc/machine-id")};
}

// A process that has ended, and what its mark was.
Mark EndedProcess() {
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  const Mark mark = MarkOf(child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return mark;
}

// Killed outright while recording or while making the GIF, a run leaves nothing beside
// OUT: the pending GIF has no name. Where the file system cannot hold a file without a
// name, the one it leaves carries the run's mark, and the next run for that OUT removes it.
TEST_F(CliTest, KilledRunLeavesNothingBesideTheGif) {
  test::Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(PaintRoot(x.display(), 0x3060c0, 0xe0a020, {80, 40, 40, 60}));
  const auto frames = WriteFrames(64, 48, {1, 2, 3});
  enum Phase { kRecording, kGif };
  const struct {
    const char* what;
    Phase phase;
    bool named;  // O_TMPFILE refused
    bool old;    // OUT exists
  } cases[] = {
      {"recording", kRecording, false, true},
      {"recording, no old GIF", kRecording, false, false},
      {"making the GIF", kGif, false, true},
      {"making the GIF, no old GIF", kGif, false, false},
      {"recording, named file", kRecording, true, true},
      {"making the GIF, named file", kGif, true, false},
  };
  const std::string old = "the old GIF";
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string gif = out_.File("kill.gif");
    std::filesystem::remove(gif);
    if (c.old) std::ofstream(gif) << old;
    const std::string hold = logs_.File("hold-kill-" + std::to_string(++run));
    auto env = WithFaults({{"DISPLAY", x.display()}});
    if (c.named) env["VIMORA_TEST_NO_TMPFILE"] = "1";
    if (c.phase == kGif) env["VIMORA_TEST_HOLD_GD_CREATE"] = hold;
    std::vector<std::string> args = {"--record", "0,0,64,48", "--rate", "10", "-o", gif};
    if (c.phase == kGif) args.insert(args.end(), {"--seconds", "0.3"});
    TerminalRun terminal(Launch{args, env});
    ASSERT_TRUE(terminal.started());
    if (c.phase == kRecording) {
      ASSERT_TRUE(terminal.ReadUntil("Recording: 3 frames")) << terminal.shown();
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (access(hold.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_EQ(access(hold.c_str(), F_OK), 0) << terminal.shown();
    }
    kill(terminal.pid(), SIGKILL);
    const CliRun killed = terminal.Finish();
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.status, SIGKILL);
    if (c.old) {
      EXPECT_EQ(Slurp(gif), old);
    }
    std::vector<std::string> beside;
    for (const std::string& name : out_.Entries()) {
      if (name != "kill.gif") beside.push_back(name);
    }
    if (!c.named) {
      EXPECT_TRUE(beside.empty()) << ::testing::PrintToString(beside);
      continue;
    }
    // The one file a named pending GIF leaves, marked with the dead run's pid.
    ASSERT_EQ(beside.size(), 1u) << ::testing::PrintToString(beside);
    EXPECT_THAT(beside[0], ::testing::StartsWith(".kill.gif.vimora-"));
    EXPECT_THAT(beside[0], HasSubstr("-" + std::to_string(terminal.pid()) + "-"));
    // The next run for this OUT sweeps it, whether it can make files without names or not.
    const CliRun next = Run(Launch{Concat({"-o", gif}, frames), WithFaults({})});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(DecodeGif(gif).ok);
    EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("kill.gif"));
  }
}

// The sweep removes only what it can prove a dead run of this user left for this OUT:
// a regular file of the user's whose name is exactly the pending GIF's pattern, marked
// by a run of this machine that has ended. Anything else that looks like it stays.
TEST_F(CliTest, SweepRemovesOnlyWhatDeadRunsOfTheUserLeft) {
  const auto frames = WriteFrames(20, 10, {1, 2});
  const std::string gif = out_.File("s.gif");
  const Mark self = MarkOf(getpid());
  const Mark ended = EndedProcess();
  Mark reused = self;  // this pid, but a process that started at another time
  reused.start = std::to_string(std::stoull(self.start) + 1);
  Mark lastBoot = self;
  lastBoot.boot = std::string(32, 'a');
  Mark otherMachine = ended;
  otherMachine.machine = std::string(32, 'b');
  otherMachine.boot = std::string(32, 'c');
  Mark otherNamespace = ended;
  otherNamespace.ns = "1";
  const std::string prefix = ".s.gif.vimora-";
  const struct {
    const char* what;
    std::string name;
    enum { kFile, kLink, kFolder, kOtherUsers } kind;
    bool swept;
  } cases[] = {
      {"an ended process's", prefix + ended.Text() + "-Ab12Cd", decltype(cases[0].kind)::kFile,
       true},
      {"a pid taken again since", prefix + reused.Text() + "-Ab12Ce",
       decltype(cases[0].kind)::kFile, true},
      {"a previous boot's", prefix + lastBoot.Text() + "-Ab12Cf", decltype(cases[0].kind)::kFile,
       true},
      {"a live run's", prefix + self.Text() + "-Ab12Cg", decltype(cases[0].kind)::kFile, false},
      {"another machine's", prefix + otherMachine.Text() + "-Ab12Ch",
       decltype(cases[0].kind)::kFile, false},
      {"another pid namespace's", prefix + otherNamespace.Text() + "-Ab12Ci",
       decltype(cases[0].kind)::kFile, false},
      {"another user's", prefix + ended.Text() + "-Ab12Cj", decltype(cases[0].kind)::kOtherUsers,
       false},
      {"a link", prefix + ended.Text() + "-Ab12Ck", decltype(cases[0].kind)::kLink, false},
      {"a folder", prefix + ended.Text() + "-Ab12Cl", decltype(cases[0].kind)::kFolder, false},
      {"another OUT's", ".t.gif.vimora-" + ended.Text() + "-Ab12Cm", decltype(cases[0].kind)::kFile,
       false},
      {"a tail too short", prefix + ended.Text() + "-Ab12", decltype(cases[0].kind)::kFile, false},
      {"something after the tail", prefix + ended.Text() + "-Ab12Cn.gif",
       decltype(cases[0].kind)::kFile, false},
  };
  const std::string target = frames_.File("linked-to");
  std::ofstream(target) << "what the link points to";
  for (const auto& c : cases) {
    const std::string path = out_.File(c.name);
    switch (c.kind) {
      case decltype(c.kind)::kFile:
      case decltype(c.kind)::kOtherUsers:
        std::ofstream(path) << "pending";
        if (c.kind == decltype(c.kind)::kOtherUsers) {
          ASSERT_EQ(chown(path.c_str(), kUser, kUser), 0);
        }
        break;
      case decltype(c.kind)::kLink:
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        break;
      case decltype(c.kind)::kFolder:
        ASSERT_TRUE(std::filesystem::create_directory(path));
        break;
    }
  }
  const CliRun run = Run({"-o", gif, frames[0], frames[1]});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(DecodeGif(gif).ok);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(std::filesystem::symlink_status(out_.File(c.name)).type() ==
                  std::filesystem::file_type::not_found,
              c.swept);
  }
  EXPECT_EQ(Slurp(target), "what the link points to");
}

// A write the folder refuses is told as the folder's, not the file's.
TEST_F(CliTest, FolderThatRefusesTheGifIsNamed) {
  const auto frames = WriteFrames(20, 10, {1, 2});
  ASSERT_EQ(chmod(frames_.path().c_str(), 0755), 0);
  test::TempDir tmp;
  GiveToUser(tmp);
  // Root's folder, which the user may read but not write in.
  ASSERT_EQ(chmod(out_.path().c_str(), 0755), 0);
  const std::string gif = out_.File("out.gif");
  std::ofstream(gif) << "the old one";
  const CliRun run = Run(AsUser({"-o", gif, frames[0], frames[1]}, tmp));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err), 1) << run.err;
  EXPECT_THAT(run.err,
              HasSubstr("cannot write in the folder '" + out_.path() + "': Permission denied"));
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("cannot write '")));
  EXPECT_EQ(Slurp(gif), "the old one");
  EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("out.gif"));
}

// The manual page points only at pages there are: its own program's, or the system's.
TEST_F(CliTest, ManualPageNamesOnlyPagesThatExist) {
  const std::string page = Slurp(VIMORA_SOURCE_DIR "/data/vimora-gif.1");
  ASSERT_FALSE(page.empty());
  const std::regex reference(R"(\.BR\s+([A-Za-z0-9_.-]+)\s+\(([0-9])\))");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), reference);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1], section = (*it)[2];
    SCOPED_TRACE(name + "(" + section + ")");
    EXPECT_TRUE(name == "vimora-gif" || RunCommand({"man", "-w", section, name}) == 0);
  }
  EXPECT_EQ(page.find("vimora (1)"), std::string::npos);
}

}  // namespace
}  // namespace vimora
