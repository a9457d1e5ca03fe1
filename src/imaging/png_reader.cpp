// PNG frames through libpng itself, so that every error and warning comes to us rather
// than to stderr, and the size a file declares is checked before anything is decoded.

#include "imaging/png_reader.h"

#include <png.h>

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
  size_t at = 0;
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

void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
  auto* d = static_cast<Decoder*>(png_get_io_ptr(png));
  if (count > d->size - d->at) {
    d->cutShort = true;
    png_error(png, "the file ends early");
  }
  std::memcpy(out, d->data + d->at, count);
  d->at += count;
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

struct PngReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadStruct() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

}  // namespace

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

bool Decode(const PngBytes& bytes, Frame* frame, bool reuse, std::string* error) {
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
    std::vector<png_bytep> rows(height);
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

bool DecodePngFrame(const PngBytes& bytes, Frame* frame, std::string* error) {
  return Decode(bytes, frame, false, error);
}

bool DecodePngFrameReusing(const PngBytes& bytes, Frame* frame, std::string* error) {
  return Decode(bytes, frame, true, error);
}

}  // namespace vimora
