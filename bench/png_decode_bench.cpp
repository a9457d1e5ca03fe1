// PNG decoding on one thread with each decoder Debian packages, beside the frame reader:
// milliseconds a frame, and whether each gives the reader's pixels (or refuses what it
// refuses). Then inflate alone on the same files' pixel data, with each inflater, to show
// what a faster inflate would be worth under a decoder.
//
// Usage: vimora_bench_png_decode [--rounds N] PATH...
//   PATH   a PNG file, or a folder whose *.png files are taken in name order
//   N      timed rounds over all files (default 5); the best round is reported
//
// The files are read into memory first, so the figures are the decoders' alone.

#include <isa-l.h>
#include <libdeflate.h>
#include <lodepng.h>
#include <png.h>
#include <spng.h>
#include <stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/frame.h"
#include "imaging/png_reader.h"

namespace vimora {
namespace {

// One file to decode, held in memory for the whole run, so that no timed round touches the disk.
struct Input {
  std::string path;
  PngBytes bytes;
};

// The decoders' outputs are packed RGB (or BGR) rows; the frame's rows are 4-byte aligned
// and BGR. Swaps red and blue in place.
void SwapRedBlue(uint8_t* row, size_t pixels) {
  for (size_t x = 0; x < pixels; ++x) std::swap(row[3 * x], row[3 * x + 2]);
}

// Copies a decoder's tightly packed picture into the frame row by row, because row y starts at y *
// width * 3 in the source while the frame pads its rows. A width of 5 gives 15 bytes a row in the
// source and 16 in the frame, so one copy of the whole block would shear the picture. False means
// that the frame could not take the size.
bool PackedRgbToFrame(const uint8_t* rgb, uint32_t width, uint32_t height, Frame* frame) {
  if (!frame->Reshape(static_cast<int>(width), static_cast<int>(height), 24)) return false;
  const size_t rowBytes = size_t{width} * 3;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* out = frame->Row(static_cast<int>(y));
    std::memcpy(out, rgb + y * rowBytes, rowBytes);
    SwapRedBlue(out, width);
  }
  return true;
}

// libpng with the reader's transforms, and the options that leave the pixels alone.
struct LibpngOptions {
  bool crcOff = false;     // IDAT and ancillary chunk CRCs neither computed nor checked
  bool adlerOff = false;   // the zlib stream's Adler-32 not checked
  bool bigWindow = false;  // PNG_MAXIMUM_INFLATE_WINDOW: no second inflate of a first row
};

// The position in a PNG held in memory, which libpng reads through ReadMemory. at never passes
// size, and the bytes stay owned by the caller.
struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t at;
};

void ReadMemory(png_structp png, png_bytep out, size_t count) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // Comparing with what is left, not adding count to at, cannot overflow. png_error does not
  // return: it ends in OnError, so the copy below runs only when all its bytes are there.
  if (count > r->size - r->at) png_error(png, "cut short");
  std::memcpy(out, r->data + r->at, count);
  r->at += count;
}

// libpng requires that an error handler never returns. The jump lands at the setjmp in LibpngRun,
// which then reports a refused file.
[[noreturn]] void OnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
// Replaces libpng's default handler, which prints to stderr; printing would disturb the timed
// rounds.
void OnWarning(png_structp, png_const_charp) {}

// Holds the libpng calls that read the file, apart from DecodeLibpng, which owns png and info and
// destroys them however this returns.
bool LibpngRun(png_structp png, png_infop info, Frame* frame) {
  // Declared before setjmp so that the vector is still in scope when an error jumps back there,
  // and is freed by the return.
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const int colorType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // From here to png_set_bgr, every kind of PNG is brought to 8-bit BGR, three bytes a pixel. The
  // transforms are only noted now and applied as the rows are read.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (depth == 16) png_set_strip_16(png);
  // A palette picture has the colour bit set as well, so this reaches only grey ones, with or
  // without alpha; the grey value is repeated in all three channels.
  if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  // A tRNS chunk counts too, since expanding a palette also turns its transparency into an alpha
  // channel. Left in, that would make four bytes a pixel and overrun rows sized for three.
  if ((colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_strip_alpha(png);
  }
  png_set_bgr(png);
  png_set_interlace_handling(png);
  // Has to follow all the transforms and precede the reading: it fixes the row layout that libpng
  // will write.
  png_read_update_info(png, info);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  if (!frame->Reshape(static_cast<int>(width), static_cast<int>(height), 24)) return false;
  rows.resize(height);
  // libpng writes straight into the frame's rows, so this path needs no copy afterwards.
  for (uint32_t y = 0; y < height; ++y) rows[y] = frame->Row(static_cast<int>(y));
  png_read_image(png, rows.data());
  // Reads on to the end chunk, so a file cut short after its pixel data is refused as well.
  png_read_end(png, nullptr);
  return true;
}

bool DecodeLibpng(const PngBytes& bytes, Frame* frame, LibpngOptions options) {
  // The size is tested first because the comparison reads 8 bytes. It consumes nothing: the reader
  // below starts at 0 and libpng reads the signature again.
  if (bytes.size < 8 || png_sig_cmp(bytes.data.get(), 0, 8) != 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Covers both failures, as info is also null when png is; the destroy call accepts a null png.
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
  png_set_chunk_malloc_max(png, 8 << 20);
  if (options.crcOff) {
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  }
  if (options.adlerOff) png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  if (options.bigWindow) png_set_option(png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
  // Lives on this function's stack, and libpng keeps a pointer to it, so it must outlast
  // LibpngRun.
  MemoryReader reader{bytes.data.get(), bytes.size, 0};
  png_set_read_fn(png, &reader, ReadMemory);
  const bool ok = LibpngRun(png, info, frame);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

// libspng: 8-bit RGB out (16 bits to their high byte, palettes expanded, grey repeated,
// alpha and tRNS left out), decoded row by row so that each row is swapped to BGR while
// it is in the cache; an interlaced picture is decoded whole, then swapped.
bool DecodeSpng(const PngBytes& bytes, Frame* frame, bool checksumsOff) {
  spng_ctx* ctx = spng_ctx_new(checksumsOff ? SPNG_CTX_IGNORE_ADLER32 : 0);
  if (!ctx) return false;
  // Frees the context on every return below, early refusals included.
  struct Free {
    spng_ctx* ctx;
    ~Free() { spng_ctx_free(ctx); }
  } freeCtx{ctx};
  spng_set_image_limits(ctx, kMaxPngSide, kMaxPngSide);
  spng_set_chunk_limits(ctx, 8 << 20, 8 << 20);
  if (checksumsOff) spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
  if (spng_set_png_buffer(ctx, bytes.data.get(), bytes.size) != 0) return false;
  spng_ihdr ihdr;
  if (spng_get_ihdr(ctx, &ihdr) != 0) return false;
  const uint32_t width = ihdr.width, height = ihdr.height;
  if (!frame->Reshape(static_cast<int>(width), static_cast<int>(height), 24)) return false;
  const size_t rowBytes = size_t{width} * 3;
  if (ihdr.interlace_method == 0) {
    // With the progressive flag and no buffer this only sets up the decoding; the rows come from
    // the spng_decode_row calls below.
    if (spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE) != 0) {
      return false;
    }
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* row = frame->Row(static_cast<int>(y));
      const int status = spng_decode_row(ctx, row, rowBytes);
      // The last row reports SPNG_EOI instead of 0, which is success there. The same status on an
      // earlier row means that the picture ended too soon.
      if (status != 0 && !(status == SPNG_EOI && y + 1 == height)) return false;
      SwapRedBlue(row, width);
    }
    return true;
  }
  size_t size = 0;
  // The rows of an interlaced picture come in several passes, so none is final until the last
  // pass; hence a whole buffer, and the swap during the copy.
  if (spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) != 0) return false;
  std::vector<uint8_t> rgb(size);
  if (spng_decode_image(ctx, rgb.data(), size, SPNG_FMT_RGB8, 0) != 0) return false;
  return PackedRgbToFrame(rgb.data(), width, height, frame);
}

// The final argument 3 asks for RGB whatever the file holds; channels receives the file's own
// count and is not used.
bool DecodeStb(const PngBytes& bytes, Frame* frame) {
  int w = 0, h = 0, channels = 0;
  stbi_uc* rgb =
      stbi_load_from_memory(bytes.data.get(), static_cast<int>(bytes.size), &w, &h, &channels, 3);
  if (!rgb) return false;
  const bool ok = PackedRgbToFrame(rgb, static_cast<uint32_t>(w), static_cast<uint32_t>(h), frame);
  stbi_image_free(rgb);
  return ok;
}

bool DecodeLodepng(const PngBytes& bytes, Frame* frame) {
  unsigned char* rgb = nullptr;
  unsigned w = 0, h = 0;
  const unsigned status =
      lodepng_decode_memory(&rgb, &w, &h, bytes.data.get(), bytes.size, LCT_RGB, 8);
  // The status is tested first, so a failed decode never reaches the copy. The buffer is freed
  // either way, and std::free accepts the null left by an early failure.
  const bool ok = status == 0 && PackedRgbToFrame(rgb, w, h, frame);
  std::free(rgb);
  return ok;
}

// The zlib stream of a file's IDAT chunks, joined, and the size of the pixel data it
// inflates to (for an 8-bit RGB picture without interlacing; 0 for any other kind).
struct Idat {
  std::vector<uint8_t> stream;
  size_t rawSize = 0;
};

// Walks the chunks after the 8-byte signature. Each is a 4-byte length, a 4-byte type, the data
// and a 4-byte CRC, so it takes 12 + length bytes. The CRCs are not checked here.
Idat IdatOf(const PngBytes& bytes) {
  Idat idat;
  const uint8_t* p = bytes.data.get();
  auto be32 = [&](size_t at) {
    return uint32_t{p[at]} << 24 | uint32_t{p[at + 1]} << 16 | uint32_t{p[at + 2]} << 8 | p[at + 3];
  };
  for (size_t at = 8; at + 12 <= bytes.size;) {
    const uint32_t length = be32(at);
    // The loop condition keeps this subtraction from wrapping. A chunk that claims more than the
    // file has left ends the walk, keeping what was gathered.
    if (length > bytes.size - at - 12) break;
    // The header's data starts at at + 8: width, height at + 12, depth at + 16, colour type at +
    // 17 (2 is RGB) and interlacing at + 20. The length test ensures that these bytes exist.
    if (std::memcmp(p + at + 4, "IHDR", 4) == 0 && length == 13 && p[at + 16] == 8 &&
        p[at + 17] == 2 && p[at + 20] == 0) {
      // Each row carries one filter byte before its pixels: 100 by 50 pixels give 50 * (1 + 300) =
      // 15050 bytes.
      idat.rawSize = size_t{be32(at + 12)} * (1 + size_t{be32(at + 8)} * 3);
    }
    if (std::memcmp(p + at + 4, "IDAT", 4) == 0) {
      idat.stream.insert(idat.stream.end(), p + at + 8, p + at + 8 + length);
    }
    at += 12 + length;
  }
  return idat;
}

// The caller sizes out to the expected length. uncompress also succeeds on a stream that yields
// less, so the size it writes back has to match too.
bool InflateZlib(const Idat& in, std::vector<uint8_t>* out) {
  uLongf size = static_cast<uLongf>(out->size());
  return uncompress(out->data(), &size, in.stream.data(), static_cast<uLong>(in.stream.size())) ==
             Z_OK &&
         size == out->size();
}

// With a null last argument, libdeflate itself fails unless the output is filled exactly, so no
// size check is needed. The decompressor is the caller's, reused from file to file.
bool InflateLibdeflate(libdeflate_decompressor* d, const Idat& in, std::vector<uint8_t>* out) {
  return libdeflate_zlib_decompress(d, in.stream.data(), in.stream.size(), out->data(), out->size(),
                                    nullptr) == LIBDEFLATE_SUCCESS;
}

bool InflateIsal(const Idat& in, std::vector<uint8_t>* out) {
  inflate_state state;
  isal_inflate_init(&state);
  // Makes isa-l expect the zlib header and checksum around the deflate data, as the other two
  // inflaters do.
  state.crc_flag = ISAL_ZLIB;
  state.next_in = const_cast<uint8_t*>(in.stream.data());
  state.avail_in = static_cast<uint32_t>(in.stream.size());
  state.next_out = out->data();
  state.avail_out = static_cast<uint32_t>(out->size());
  return isal_inflate_stateless(&state) == ISAL_DECOMP_OK && state.avail_out == 0;
}

std::vector<std::string> PngFiles(const std::string& path) {
  std::vector<std::string> files;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.path().extension() == ".png") files.push_back(entry.path().string());
    }
    // The directory iterator gives no fixed order; sorting makes runs comparable.
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  return files;
}

// Compares only the pixel bytes of each row, because the padding after them is not part of the
// picture and may differ.
bool SamePixels(const Frame& a, const Frame& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Bpp() != b.Bpp()) return false;
  const size_t rowBytes = static_cast<size_t>(a.Width()) * 3;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), rowBytes) != 0) return false;
  }
  return true;
}

// Takes the fastest round, as other work on the machine can only add time. With no rounds it would
// return the starting 1e300, so callers pass at least 1.
double BestRoundMs(int rounds, const std::function<void()>& round) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    round();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace
}  // namespace vimora

int main(int argc, char** argv) {
  using namespace vimora;
  int rounds = 5;
  std::vector<Input> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      // atoi gives 0 for text that is no number, which becomes one round here.
      rounds = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    for (const std::string& file : PngFiles(argv[i])) {
      Input input;
      input.path = file;
      std::string error;
      if (!ReadFileBytes(file, &input.bytes, &error)) {
        std::fprintf(stderr, "%s %s\n", file.c_str(), error.c_str());
        return 1;
      }
      inputs.push_back(std::move(input));
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s [--rounds N] PATH...\n", argv[0]);
    return 2;
  }

  // What libpng alone makes of each file in the reader (as before libdeflate came under
  // it): the reference for every candidate.
  std::vector<Frame> reference(inputs.size());
  std::vector<bool> readable(inputs.size());
  PngScratch zlibOnly, withLibdeflate;
  zlibOnly.zlibOnly = true;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string error;
    // A refusal is kept as a result too: a candidate must refuse the same files to count as the
    // same.
    readable[i] = DecodePngFrameReusing(inputs[i].bytes, &reference[i], &zlibOnly, &error);
  }

  using Decoder = std::function<bool(const PngBytes&, Frame*)>;
  // The first entry must stay first: the speed column divides by its time, and it decodes in the
  // same way as the reference.
  const struct {
    const char* name;
    Decoder decode;
  } candidates[] = {
      {"reader, libpng alone (zlibOnly)",
       [&](const PngBytes& b, Frame* f) {
         std::string error;
         return DecodePngFrameReusing(b, f, &zlibOnly, &error);
       }},
      {"reader, libdeflate under libpng",
       [&](const PngBytes& b, Frame* f) {
         std::string error;
         return DecodePngFrameReusing(b, f, &withLibdeflate, &error);
       }},
      {"libpng", [](const PngBytes& b, Frame* f) { return DecodeLibpng(b, f, {}); }},
      {"libpng, CRC off",
       [](const PngBytes& b, Frame* f) {
         return DecodeLibpng(b, f, {true, false, false});
       }},
      {"libpng, CRC+Adler off",
       [](const PngBytes& b, Frame* f) {
         return DecodeLibpng(b, f, {true, true, false});
       }},
      {"libpng, CRC+Adler off, max window",
       [](const PngBytes& b, Frame* f) {
         return DecodeLibpng(b, f, {true, true, true});
       }},
      {"libspng", [](const PngBytes& b, Frame* f) { return DecodeSpng(b, f, false); }},
      {"libspng, CRC+Adler off",
       [](const PngBytes& b, Frame* f) { return DecodeSpng(b, f, true); }},
      {"stb_image", DecodeStb},
      {"lodepng", DecodeLodepng},
  };

  std::printf("%zu files, best of %d rounds, one thread\n\n", inputs.size(), rounds);
  std::printf("%-36s %10s %8s  %s\n", "decoder", "ms/frame", "vs first", "same as the first");
  double today = 0;
  for (const auto& c : candidates) {
    Frame frame;
    size_t same = 0;
    std::vector<std::string> differs;
    for (size_t i = 0; i < inputs.size(); ++i) {
      // A new frame for each file, so that nothing left from the previous picture can pass for
      // this one's pixels.
      Frame out;
      const bool ok = c.decode(inputs[i].bytes, &out);
      // Two refusals agree without any pixels to compare; the frames are looked at only when both
      // sides accepted.
      if (ok == readable[i] && (!ok || SamePixels(out, reference[i]))) {
        ++same;
      } else {
        differs.push_back(std::filesystem::path(inputs[i].path).filename().string() +
                          (ok == readable[i] ? " (pixels)"
                           : ok              ? " (accepted)"
                                             : " (refused)"));
      }
    }
    const double ms = BestRoundMs(rounds, [&] {
      // Refused files are decoded and timed as well, and the time per frame is divided by the
      // count of all files. One frame serves every file.
      for (const Input& input : inputs) c.decode(input.bytes, &frame);
    });
    const double perFrame = ms / static_cast<double>(inputs.size());
    // Set by the first candidate only. If that took 10 ms a frame and this one 4, the column shows
    // 2.50x.
    if (today == 0) today = perFrame;
    std::string list;
    // Names at most six files, with a colon before the first and commas between the rest.
    for (size_t k = 0; k < differs.size() && k < 6; ++k) list += (k ? ", " : ": ") + differs[k];
    if (differs.size() > 6) list += ", ...";
    std::printf("%-36s %10.3f %7.2fx  %zu of %zu%s\n", c.name, perFrame, today / perFrame, same,
                inputs.size(), list.c_str());
  }

  // That candidate saw every file once for the check and once a round.
  std::printf("\nlibdeflate inflated %d of the %zu files under libpng (the rest: zlib)\n",
              withLibdeflate.reinflated / (rounds + 1), inputs.size());
  // Inflate alone, on the readable files that are 8-bit RGB without interlacing.
  std::vector<Idat> idats;
  size_t rawMax = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!readable[i]) continue;
    Idat idat = IdatOf(inputs[i].bytes);
    if (idat.rawSize == 0) continue;
    rawMax = std::max(rawMax, idat.rawSize);
    idats.push_back(std::move(idat));
  }
  // Nothing to inflate is no error; leaving here also avoids dividing by a count of zero below.
  if (idats.empty()) return 0;
  std::vector<uint8_t> expected, out;
  libdeflate_decompressor* libdeflate = libdeflate_alloc_decompressor();
  const struct {
    const char* name;
    std::function<bool(const Idat&, std::vector<uint8_t>*)> inflate;
  } inflaters[] = {
      {"zlib " ZLIB_VERSION, InflateZlib},
      {"libdeflate", [&](const Idat& in,
                         std::vector<uint8_t>* o) { return InflateLibdeflate(libdeflate, in, o); }},
      {"isa-l", InflateIsal},
  };
  std::printf("\ninflate alone, %zu files of 8-bit RGB\n", idats.size());
  std::printf("%-36s %10s %8s  %s\n", "inflater", "ms/frame", "vs zlib", "same bytes as zlib");
  double zlibMs = 0;
  for (const auto& f : inflaters) {
    size_t same = 0;
    for (const Idat& idat : idats) {
      // The two buffers start with different bytes, so an inflater that reports success without
      // writing cannot match by chance.
      expected.assign(idat.rawSize, 0);
      out.assign(idat.rawSize, 1);
      if (InflateZlib(idat, &expected) && f.inflate(idat, &out) && out == expected) ++same;
    }
    // Reserves room for the largest file before the clock starts, so the resizes inside the rounds
    // never allocate.
    out.resize(rawMax);
    const double ms = BestRoundMs(rounds, [&] {
      for (const Idat& idat : idats) {
        out.resize(idat.rawSize);
        f.inflate(idat, &out);
      }
    });
    const double perFrame = ms / static_cast<double>(idats.size());
    if (zlibMs == 0) zlibMs = perFrame;
    std::printf("%-36s %10.3f %7.2fx  %zu of %zu\n", f.name, perFrame, zlibMs / perFrame, same,
                idats.size());
  }
  libdeflate_free_decompressor(libdeflate);
  return 0;
}
