// PNG frames through libpng itself, so that every error and warning comes to us rather
// than to stderr, and the size a file declares is checked before anything is decoded.
//
// Where libdeflate is there (VIMORA_PNG_LIBDEFLATE), it inflates the pixel data: zlib 1.2's
// inflate is three quarters of libpng's time on a video frame, and libdeflate takes half as
// long. libdeflate inflates only a whole stream at once, so it cannot stand under libpng as
// zlib does; instead the file is handed to libpng with its IDAT chunks replaced by one of
// stored (uncompressed) deflate blocks, which zlib only copies. libpng still reads every
// chunk, unfilters the rows and makes the pixels, so the frames are the same. A file that
// is not plainly sound (a checksum off, a chunk cut, a stream libdeflate refuses) goes to
// libpng as it is, so that libpng finds the fault and words it as before.

#include "imaging/png_reader.h"

#include <png.h>
#if defined(VIMORA_PNG_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/files.h"

namespace vimora {
namespace {

std::string Size(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// What a path names when it is not a regular file, in the words of `ls -l`'s user.
std::string NotAFile(FileKind kind) {
  switch (kind) {
    case FileKind::kFolder:
      return "is a folder";
    case FileKind::kFifo:
      return "is a FIFO, not a file";
    case FileKind::kSocket:
      return "is a socket, not a file";
    case FileKind::kDevice:
      return "is a device, not a file";
    default:
      return "is not a regular file";
  }
}

// Everything libpng's callbacks touch. Plain data only: the callbacks leave by longjmp.
struct Decoder {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;  // in the file as libpng reads it
  // When libdeflate inflated the pixel data (see Reinflate), libpng reads data[0, head),
  // then one IDAT chunk of stored blocks that hold `pixels`, then data[tail, size); the
  // stored blocks are made as they are read, rather than copied out whole first.
  bool stored = false;
  size_t head = 0, tail = 0;
  const uint8_t* pixels = nullptr;
  size_t pixelBytes = 0;
  bool cutShort = false;     // the file ended before libpng was done with it
  bool outOfMemory = false;  // an allocation for libpng failed
  int depth = 0;             // bits a sample, as the file stores them
  char message[160] = {};    // libpng's last error, for the classification below
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp text) {
  auto* d = static_cast<Decoder*>(png_get_error_ptr(png));
  std::snprintf(d->message, sizeof d->message, "%s", text ? text : "");
  png_longjmp(png, 1);
}

// Warnings (interlace handling, a known incorrect colour profile, a bad ancillary chunk
// that libpng skips) do not stop the picture; they are for a developer, not the user.
void OnPngWarning(png_structp, png_const_charp) {}

// libpng's own blocks are rows of at most 16384 pixels, its inflater and the chunks it
// keeps; none comes near this. A chunk that claims more (a text of gigabytes in a file
// of kilobytes) gets nothing, and libpng skips it or fails on the file, not on memory.
constexpr png_alloc_size_t kMaxLibpngBlock = 32 << 20;

png_voidp PngAlloc(png_structp png, png_alloc_size_t bytes) {
  if (bytes > kMaxLibpngBlock) return nullptr;
  void* block = std::malloc(bytes);
  if (!block) static_cast<Decoder*>(png_get_mem_ptr(png))->outOfMemory = true;
  return block;
}

void PngFree(png_structp, png_voidp block) {
  std::free(block);
}

constexpr size_t kStoredBlock = 65535;  // the most a stored deflate block holds

// The IDAT chunk of stored blocks: its length and type, the zlib header, each block's
// header and its bytes, and the stream's Adler-32 with the chunk's CRC, both zero (see
// Reinflate).
size_t StoredBlocks(size_t pixelBytes) {
  return (pixelBytes + kStoredBlock - 1) / kStoredBlock;
}
size_t StoredStreamBytes(size_t pixelBytes) {
  return 2 + StoredBlocks(pixelBytes) * 5 + pixelBytes + 4;
}
size_t FileBytes(const Decoder& d) {
  return d.stored ? d.head + 8 + StoredStreamBytes(d.pixelBytes) + 4 + (d.size - d.tail) : d.size;
}

// Copies `count` bytes from `at` in the stored IDAT chunk, which holds them all.
void CopyStoredChunk(const Decoder& d, size_t at, uint8_t* out, size_t count) {
  const size_t streamBytes = StoredStreamBytes(d.pixelBytes);
  uint8_t start[10];
  const uint32_t length = static_cast<uint32_t>(streamBytes);
  for (int i = 0; i < 4; ++i) start[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  std::memcpy(start + 4, "IDAT", 4);
  start[8] = 0x78;  // deflate, 32 KiB window, no dictionary
  start[9] = 0x01;
  const size_t blocksEnd = 10 + StoredBlocks(d.pixelBytes) * 5 + d.pixelBytes;
  while (count > 0) {
    size_t take;
    if (at < 10) {
      take = std::min(count, 10 - at);
      std::memcpy(out, start + at, take);
    } else if (at < blocksEnd) {
      const size_t block = (at - 10) / (kStoredBlock + 5);
      const size_t within = (at - 10) % (kStoredBlock + 5);
      const size_t first = block * kStoredBlock;
      const size_t blockBytes = std::min(kStoredBlock, d.pixelBytes - first);
      if (within < 5) {
        const bool last = first + blockBytes == d.pixelBytes;
        const uint8_t header[5] = {
            static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>(blockBytes),
            static_cast<uint8_t>(blockBytes >> 8), static_cast<uint8_t>(~blockBytes),
            static_cast<uint8_t>(~blockBytes >> 8)};
        take = std::min(count, 5 - within);
        std::memcpy(out, header + within, take);
      } else {
        take = std::min(count, blockBytes - (within - 5));
        std::memcpy(out, d.pixels + first + (within - 5), take);
      }
    } else {
      take = std::min(count, blocksEnd + 8 - at);
      std::memset(out, 0, take);
    }
    at += take;
    out += take;
    count -= take;
  }
}

void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
  auto* d = static_cast<Decoder*>(png_get_io_ptr(png));
  const size_t size = FileBytes(*d);
  if (count > size - d->at) {
    d->cutShort = true;
    png_error(png, "the file ends early");
  }
  if (!d->stored) {
    std::memcpy(out, d->data + d->at, count);
    d->at += count;
    return;
  }
  // The three parts, each for as much of the count as it holds.
  const size_t chunkEnd = d->head + 8 + StoredStreamBytes(d->pixelBytes) + 4;
  while (count > 0) {
    size_t take;
    if (d->at < d->head) {
      take = std::min(count, d->head - d->at);
      std::memcpy(out, d->data + d->at, take);
    } else if (d->at < chunkEnd) {
      take = std::min(count, chunkEnd - d->at);
      CopyStoredChunk(*d, d->at - d->head, out, take);
    } else {
      take = count;
      std::memcpy(out, d->data + d->tail + (d->at - chunkEnd), take);
    }
    d->at += take;
    out += take;
    count -= take;
  }
}

// The two stages that call into libpng. Between setjmp and a longjmp back to it no
// object with a destructor lives in these frames, so jumping over them loses nothing.
bool ReadHeader(png_structp png, png_infop info, int* fileDepth) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  *fileDepth = png_get_bit_depth(png, info);
  // Whatever the file holds, the rows come out as 8-bit blue, green, red: palettes and
  // small grey depths expanded, 16 bits cut to their high byte, grey repeated into the
  // three colours, and any alpha dropped with the colour under it kept. A transparent
  // colour (tRNS) keeps its colour too.
  const int colorType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (depth == 16) png_set_strip_16(png);
  if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  if ((colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_strip_alpha(png);  // a palette's tRNS becomes alpha on the way to RGB
  }
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool ReadRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

// The PNG signature, then IHDR: its length (13), its type, width and height, big-endian.
bool DeclaredSize(const PngBytes& bytes, uint32_t* width, uint32_t* height) {
  if (bytes.size < 24) return false;
  const uint8_t* p = bytes.data.get();
  if (std::memcmp(p + 12, "IHDR", 4) != 0) return false;
  auto be32 = [](const uint8_t* q) {
    return (uint32_t{q[0]} << 24) | (uint32_t{q[1]} << 16) | (uint32_t{q[2]} << 8) | q[3];
  };
  *width = be32(p + 16);
  *height = be32(p + 20);
  return true;
}

#if defined(VIMORA_PNG_LIBDEFLATE)
// Room that grows as needed and is never zeroed: it is always written before it is read.
struct Buffer {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
  bool Fit(size_t size) {
    if (capacity >= size) return true;
    data.reset(new (std::nothrow) uint8_t[size]);
    capacity = data ? size : 0;
    return data != nullptr;
  }
};
#endif

struct PngReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadStruct() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

}  // namespace

struct PngScratch::Room {
  std::vector<png_bytep> rows;
#if defined(VIMORA_PNG_LIBDEFLATE)
  libdeflate_decompressor* inflater = nullptr;  // made when first needed
  Buffer stream;  // the IDAT chunks' data, joined, when there are several
  Buffer pixels;  // the stream inflated
  ~Room() {
    if (inflater) libdeflate_free_decompressor(inflater);
  }
#endif
};

PngScratch::PngScratch() : room_(std::make_unique<Room>()) {}
PngScratch::~PngScratch() = default;

bool ReadFileBytes(const std::string& path, PngBytes* bytes, std::string* error) {
  bytes->size = 0;
  // Looked at before it is opened: opening a FIFO waits for a writer, and opening a
  // device can do something to it.
  FileStatus info;
  int err = 0;
  if (!StatusAt(path, &info, &err)) {
    *error = std::string("cannot be read: ") + std::strerror(err);
    return false;
  }
  if (info.kind != FileKind::kRegular) {
    *error = NotAFile(info.kind);
    return false;
  }
  // Never waiting for a writer, in case the name was swapped for a FIFO since; checked
  // again below.
  const UniqueFd fd = OpenForReading(path, &err);
  if (!fd) {
    *error = std::string("cannot be read: ") + std::strerror(err);
    return false;
  }
  if (!StatusOf(fd.get(), &info, &err)) {
    *error = std::string("cannot be read: ") + std::strerror(err);
    return false;
  }
  if (info.kind != FileKind::kRegular) {
    *error = NotAFile(info.kind);
    return false;
  }
  if (info.size > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
    *error = "is too large for a PNG frame (2 GB at most)";
    return false;
  }
  const size_t size = static_cast<size_t>(info.size);
  if (!bytes->data || bytes->capacity < size) {
    // Read straight into fresh memory: zeroing it first would only cost page faults.
    const size_t room = size > 0 ? size : 1;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[room]);
    if (!data) {
      *error = "cannot be read: not enough memory for its " + std::to_string(size) + " bytes";
      return false;
    }
    bytes->data = std::move(data);
    bytes->capacity = room;
  }
  if (!ReadFull(fd.get(), bytes->data.get(), size, &err)) {
    *error = err != 0 ? std::string("cannot be read: ") + std::strerror(err)
                      : std::string("could not be read to its end");
    return false;
  }
  bytes->size = size;
  return true;
}

bool ReadPngFrame(const std::string& path, Frame* frame, std::string* error) {
  PngBytes bytes;
  return ReadFileBytes(path, &bytes, error) && DecodePngFrame(bytes, frame, error);
}

namespace {

#if defined(VIMORA_PNG_LIBDEFLATE)

uint32_t BigEndian32(const uint8_t* q) {
  return (uint32_t{q[0]} << 24) | (uint32_t{q[1]} << 16) | (uint32_t{q[2]} << 8) | q[3];
}

// Inflated pixel data beyond this is left to libpng, which needs only a few rows at a time.
constexpr uint64_t kMaxInflatedAtOnce = 64 << 20;

// Samples a pixel by colour type, for the depths the format allows; 0 for any other pair.
int ChannelsIfValid(int colorType, int depth) {
  switch (colorType) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 ? 1 : 0;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 ? 1 : 0;
    case 2:
      return depth == 8 || depth == 16 ? 3 : 0;
    case 4:
      return depth == 8 || depth == 16 ? 2 : 0;
    case 6:
      return depth == 8 || depth == 16 ? 4 : 0;
    default:
      return 0;
  }
}

// The file's pixel data inflated by libdeflate into room.pixels, and *d set for libpng to
// read the file with its IDAT chunks as one of stored deflate blocks over those bytes.
// False when the file is not one for this (interlaced, damaged, or unusual in any way):
// libpng then reads it as it is.
//
// Every critical chunk's checksum is checked here, up to IEND, and libdeflate checks the
// stream's Adler-32, so libpng is told to skip both: the new IDAT chunk carries neither.
// Ancillary chunks are passed on untouched, for libpng to check as ever.
bool Reinflate(const PngBytes& bytes, PngScratch::Room& room, Decoder* d) {
  const uint8_t* p = bytes.data.get();
  const size_t n = bytes.size;
  size_t at = 8;  // after the signature
  uint64_t inflated = 0;
  size_t idatBegin = 0, idatEnd = 0, streamBytes = 0, idats = 0;
  while (n - at >= 12) {
    const uint32_t length = BigEndian32(p + at);
    if (length > 0x7fffffffu || length > n - at - 12) return false;
    const uint8_t* type = p + at + 4;
    const bool critical = (type[0] & 0x20) == 0;
    if (critical && libdeflate_crc32(0, type, length + 4) != BigEndian32(p + at + 8 + length)) {
      return false;
    }
    if (at == 8) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
      const uint32_t width = BigEndian32(p + at + 8), height = BigEndian32(p + at + 12);
      const int depth = p[at + 16], colorType = p[at + 17], interlace = p[at + 20];
      const int channels = ChannelsIfValid(colorType, depth);
      if (width == 0 || height == 0 || channels == 0 || interlace != 0) return false;
      inflated = uint64_t{height} * (1 + (uint64_t{width} * channels * depth + 7) / 8);
      if (inflated > kMaxInflatedAtOnce) return false;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (idats > 0 && idatEnd != at) return false;  // another chunk between: libpng's to judge
      if (idats++ == 0) idatBegin = at;
      idatEnd = at + 12 + length;
      streamBytes += length;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    at += 12 + size_t{length};
  }
  if (inflated == 0 || idats == 0 || streamBytes < 2) return false;

  const uint8_t* stream = p + idatBegin + 8;
  if (idats > 1) {
    if (!room.stream.Fit(streamBytes)) return false;
    uint8_t* out = room.stream.data.get();
    for (size_t c = idatBegin; c < idatEnd;) {
      const uint32_t length = BigEndian32(p + c);
      std::memcpy(out, p + c + 8, length);
      out += length;
      c += 12 + size_t{length};
    }
    stream = room.stream.data.get();
  }
  // A stream that says its window is smaller than 32 KiB is left to zlib, which holds it
  // to that; libdeflate does not.
  if ((stream[0] & 0x0f) != 8 || (stream[0] >> 4) != 7) return false;
  if (!room.inflater) room.inflater = libdeflate_alloc_decompressor();
  const size_t pixels = static_cast<size_t>(inflated);
  if (!room.inflater || !room.pixels.Fit(pixels)) return false;
  // Exactly the picture's bytes, no more and no fewer, or it is libpng's to judge.
  if (libdeflate_zlib_decompress(room.inflater, stream, streamBytes, room.pixels.data.get(), pixels,
                                 nullptr) != LIBDEFLATE_SUCCESS) {
    return false;
  }

  if (StoredStreamBytes(pixels) > 0x7fffffffu) return false;  // a chunk's most
  d->stored = true;
  d->head = idatBegin;
  d->tail = idatEnd;
  d->pixels = room.pixels.data.get();
  d->pixelBytes = pixels;
  return true;
}

#endif

bool Decode(const PngBytes& bytes, Frame* frame, bool reuse, PngScratch* scratch,
            std::string* error) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size < sizeof kSignature ||
      std::memcmp(bytes.data.get(), kSignature, sizeof kSignature) != 0) {
    *error = "is not a PNG file";
    return false;
  }
  // A few bytes can claim a picture of gigabytes; the claim is refused before libpng
  // starts, and libpng is held to the same limit in case the header says otherwise.
  uint32_t width = 0, height = 0;
  if (DeclaredSize(bytes, &width, &height) && (width > kMaxPngSide || height > kMaxPngSide)) {
    *error = "is " + Size(width, height) + " pixels, more than a frame may have (" +
             std::to_string(kMaxPngSide) + " pixels a side)";
    return false;
  }

  Decoder d;
  d.data = bytes.data.get();
  d.size = bytes.size;
  PngScratch::Room& room = scratch->room();
  bool reinflated = false;
#if defined(VIMORA_PNG_LIBDEFLATE)
  if (!scratch->zlibOnly && Reinflate(bytes, room, &d)) {
    reinflated = true;
    ++scratch->reinflated;
  }
#endif
  PngReadStruct s;
  s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &d, OnPngError, OnPngWarning, &d,
                                   PngAlloc, PngFree);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) {
    *error = "cannot be read: not enough memory";
    return false;
  }
  png_set_user_limits(s.png, kMaxPngSide, kMaxPngSide);
  // An ancillary chunk (text, colour profile) may claim gigabytes too; beyond these it
  // is skipped unread rather than given memory.
  png_set_chunk_malloc_max(s.png, 8 << 20);
  png_set_chunk_cache_max(s.png, 1000);
  png_set_read_fn(s.png, &d, ReadFromMemory);
  if (reinflated) {
    // Checked already, and not in the stored stream (see Reinflate).
    png_set_crc_action(s.png, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
    png_set_option(s.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  }

  auto fail = [&](uint32_t w, uint32_t h) {
    if (d.outOfMemory) {
      *error = "cannot be read: not enough memory" +
               (w > 0 ? " for its " + Size(w, h) + " pixels" : std::string());
    } else if (d.cutShort) {
      *error = "is a damaged PNG file: it is cut short, ending before its picture does";
    } else if (std::strstr(d.message, "CRC")) {
      *error = "is a damaged PNG file: a checksum does not match";
    } else {
      *error = "is a damaged PNG file";
    }
    return false;
  };
  if (!ReadHeader(s.png, s.info, &d.depth)) return fail(0, 0);
  width = png_get_image_width(s.png, s.info);
  height = png_get_image_height(s.png, s.info);
  // Deflate packs at most 1032 bytes into one, so a file too short to hold its picture
  // even at that rate is refused before the picture's memory is taken.
  const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
  const uint64_t rowBits =
      uint64_t{width} * kChannels[png_get_color_type(s.png, s.info) % 7] * d.depth;
  const uint64_t rawBytes = uint64_t{height} * (1 + (rowBits + 7) / 8);
  if (uint64_t{bytes.size} * 1032 < rawBytes) {
    d.cutShort = true;
    return fail(width, height);
  }
  if (png_get_channels(s.png, s.info) != 3 || png_get_bit_depth(s.png, s.info) != 8 ||
      png_get_rowbytes(s.png, s.info) != static_cast<size_t>(width) * 3) {
    *error = "is a PNG file of a kind that cannot be read";
    return false;
  }

  try {
    // Every pixel of every row is written, so storage that is there already serves as it is.
    Frame fresh;
    Frame& out = reuse ? *frame : fresh;
    if (!out.Reshape(static_cast<int>(width), static_cast<int>(height), 24)) {
      throw std::bad_alloc();
    }
    std::vector<png_bytep>& rows = room.rows;
    rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = out.Row(static_cast<int>(y));
    if (!ReadRows(s.png, rows.data())) return fail(width, height);
    if (!reuse) *frame = std::move(out);
  } catch (const std::bad_alloc&) {
    *error = "cannot be read: not enough memory for its " + Size(width, height) + " pixels";
    return false;
  }
  return true;
}

}  // namespace

namespace {

bool DecodeOnce(const PngBytes& bytes, Frame* frame, bool reuse, std::string* error) {
  try {
    PngScratch scratch;
    return Decode(bytes, frame, reuse, &scratch, error);
  } catch (const std::bad_alloc&) {
    *error = "cannot be read: not enough memory";
    return false;
  }
}

}  // namespace

bool DecodePngFrame(const PngBytes& bytes, Frame* frame, std::string* error) {
  return DecodeOnce(bytes, frame, false, error);
}

bool DecodePngFrameReusing(const PngBytes& bytes, Frame* frame, std::string* error) {
  return DecodeOnce(bytes, frame, true, error);
}

bool DecodePngFrameReusing(const PngBytes& bytes, Frame* frame, PngScratch* scratch,
                           std::string* error) {
  return Decode(bytes, frame, true, scratch, error);
}

}  // namespace vimora
