// The one place that talks to libgd: the animated GIF writer.

#include "imaging/make_gif.h"

#include <fcntl.h>
#include <gd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "imaging/color_mapper.h"
#include "imaging/octree_quantizer.h"
#include "imaging/parallel_for.h"

namespace vimora {
namespace {

struct GdImageDeleter {
  void operator()(gdImagePtr image) const { gdImageDestroy(image); }
};
using GdImage = std::unique_ptr<gdImage, GdImageDeleter>;

struct GdFreeDeleter {
  void operator()(void* block) const { gdFree(block); }
};

// Bytes that libgd allocated for us; they go back with gdFree.
struct GdBlock {
  std::unique_ptr<void, GdFreeDeleter> data;
  int size = 0;
};

// libgd reports trouble through one process-wide callback that prints to stderr by
// default. Keep the last message of each thread instead, so that a command-line run
// prints one clean line.
thread_local std::string tlsGdMessage;

void KeepGdMessage(int /*priority*/, const char* format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  tlsGdMessage = text;
  while (!tlsGdMessage.empty() && (tlsGdMessage.back() == '\n' || tlsGdMessage.back() == ' ')) {
    tlsGdMessage.pop_back();
  }
}

void InstallGdMessageHandler() {
  static const bool installed = [] {
    gdSetErrorMethod(KeepGdMessage);
    return true;
  }();
  (void)installed;
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// The GIF file. libgd's own file writers cannot report a failed write, so every block
// goes through here and every write, and the close, is checked.
class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(std::string* error) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      *error = "cannot create " + path_ + ": " + ErrnoText(errno);
      return false;
    }
    struct stat info {};
    regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    return true;
  }

  bool Write(const void* data, size_t size, std::string* error) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
      const ssize_t written = ::write(fd_, bytes, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        *error = "cannot write " + path_ + ": " + ErrnoText(errno);
        return false;
      }
      if (written == 0) {
        *error = "cannot write " + path_ + ": nothing was written";
        return false;
      }
      bytes += written;
      size -= static_cast<size_t>(written);
    }
    return true;
  }

  bool Close(std::string* error) {
    const int fd = fd_;
    fd_ = -1;
    // A close that fails may have lost data the kernel still held for us (NFS, quota).
    if (::close(fd) != 0) {
      *error = "cannot write " + path_ + ": " + ErrnoText(errno);
      return false;
    }
    return true;
  }

  // After a failure: an incomplete GIF must not be mistaken for a good one. Only a
  // regular file is removed, never a device or pipe the path happened to name.
  void Discard() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (regular_) ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool regular_ = false;
};

// A libgd palette image of the frame's size whose palette is the table, entry for entry.
GdImage NewPaletteImage(int width, int height, const ColorTable& table) {
  GdImage image(gdImageCreate(width, height));
  if (!image) return image;
  for (int k = 0; k < 256; ++k) {
    // gdImageColorAllocate takes the next free slot without looking for an equal colour,
    // so duplicate entries keep their places and index k means table entry k.
    if (gdImageColorAllocate(image.get(), table[k].red, table[k].green, table[k].blue) != k) {
      return nullptr;
    }
  }
  return image;
}

int PixelIndex(const uint8_t* row, int x, int bpp) {
  switch (bpp) {
    case 8:
      return row[x];
    case 4:
      return (x & 1) ? (row[x / 2] & 0x0f) : (row[x / 2] >> 4);
    default:
      return (row[x / 8] >> (7 - (x % 8))) & 1;
  }
}

// Maps one frame onto the table and returns it as a libgd palette image; null when the
// frame cannot be converted (empty, of another size than the GIF, no memory).
GdImage ConvertFrame(Frame& frame, int width, int height, const ColorTable& table,
                     ColorMapper& mapper) {
  if (!frame.IsValid() || frame.Width() != width || frame.Height() != height) return nullptr;
  GdImage image = NewPaletteImage(width, height, table);
  if (!image) return nullptr;
  if (frame.Bpp() == 24) {
    if (!frame.DecreaseBpp(table, mapper)) return nullptr;
    for (int y = 0; y < height; ++y) std::memcpy(image->pixels[y], frame.Row(y), width);
    return image;
  }
  // A frame that already has a palette keeps it; each of its colours goes to its nearest
  // table entry, as a palette copy in libgd would do.
  uint8_t translate[256] = {};
  const RgbQuad* palette = frame.Palette();
  for (int i = 0; i < frame.PaletteSize() && i < 256; ++i) {
    translate[i] = mapper.Nearest(palette[i].red, palette[i].green, palette[i].blue);
  }
  const int bpp = frame.Bpp();
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = frame.Row(y);
    unsigned char* out = image->pixels[y];
    for (int x = 0; x < width; ++x) out[x] = translate[PixelIndex(row, x, bpp)];
  }
  return image;
}

// Both images are palette images with the same 256 colours, no transparency and no
// interlace, and every pixel refers to the first table entry of its colour, so equal
// indices are what gdImageCompare would call equal images.
bool SamePixels(const gdImage& a, const gdImage& b) {
  if (a.sx != b.sx || a.sy != b.sy) return false;
  for (int y = 0; y < a.sy; ++y) {
    if (std::memcmp(a.pixels[y], b.pixels[y], static_cast<size_t>(a.sx)) != 0) return false;
  }
  return true;
}

struct GifFrame {
  GdImage image;
  int64_t delay = 0;  // hundredths of a second; may exceed the 16 bits of the file
};

// One image block of the file: a frame, or a repeat that only extends the time its frame
// stays on screen.
struct GifBlock {
  int frame = 0;
  int delay = 0;
  bool repeat = false;
};

constexpr int64_t kMaxDelay = 65535;

// A delay that does not fit the 16-bit field is spread evenly over as many blocks as
// needed, so that the total time is kept and no piece is so short that viewers would
// stretch it.
void AppendBlocks(int frame, int64_t delay, std::vector<GifBlock>* blocks) {
  const int64_t pieces = std::max<int64_t>(1, (delay + kMaxDelay - 1) / kMaxDelay);
  const int64_t base = delay / pieces;
  const int64_t longer = delay % pieces;
  for (int64_t p = 0; p < pieces; ++p) {
    const int64_t piece = base + (p < longer ? 1 : 0);
    blocks->push_back({frame, static_cast<int>(piece), p > 0});
  }
}

// A frame repeated to extend its time is written as its top-left pixel alone, with no
// previous image for libgd to compare against (it refuses an unchanged frame): the
// picture stays as it is and the block costs a few bytes.
GdBlock EncodeRepeat(const gdImage& frame, int delay, const ColorTable& table) {
  GdBlock block;
  GdImage pixel = NewPaletteImage(1, 1, table);
  if (!pixel) return block;
  pixel->pixels[0][0] = frame.pixels[0][0];
  block.data.reset(gdImageGifAnimAddPtr(pixel.get(), &block.size, 0, 0, 0, delay, 1, nullptr));
  return block;
}

MakeGifResult Fail(const std::string& error) {
  MakeGifResult result;
  result.ok = false;
  result.error = error;
  return result;
}

bool SameInput(const Frame* a, const Frame* b) {
  if (a != nullptr && a == b) return true;
  return a != nullptr && b != nullptr && a->IsValid() && b->IsValid() && a->Bpp() == 24 &&
         b->Bpp() == 24 && a->DibSize() == b->DibSize() &&
         std::memcmp(a->Dib(), b->Dib(), a->DibSize()) == 0;
}

}  // namespace

struct GifMaker::Impl {
  // The shared palette over all frames in display order: the folding depends on it.
  COctreeQuantizer quantizer{256, 8};
  std::vector<Frame*> frames;
  // A frame whose pixels are those of the frame before maps to the same indices and is
  // joined to it anyway, so it is neither mapped nor turned into an image of its own.
  // Still recordings are mostly such frames.
  std::vector<char> repeats;
  // Every frame is mapped in place once; one added again later, not right after itself,
  // is mapped as a private copy.
  std::unordered_set<const Frame*> seen;
  std::vector<std::unique_ptr<Frame>> copies;
  bool outOfMemory = false;
  bool used = false;

  MakeGifResult Make(const std::string& path, int rate, int playCount, const ProgressFn& progress);
};

GifMaker::GifMaker() : impl_(std::make_unique<Impl>()) {}
GifMaker::~GifMaker() = default;

void GifMaker::AddFrame(Frame* frame) {
  Impl& impl = *impl_;
  if (impl.used || impl.outOfMemory) return;
  try {
    const Frame* previous = impl.frames.empty() ? nullptr : impl.frames.back();
    if (frame != nullptr && frame != previous && !impl.seen.insert(frame).second) {
      impl.copies.push_back(std::make_unique<Frame>(*frame));
      frame = impl.copies.back().get();
    }
    impl.repeats.push_back(SameInput(previous, frame));
    impl.frames.push_back(frame);
    if (frame != nullptr && frame->IsValid()) impl.quantizer.AddImage(frame->Dib());
  } catch (const std::exception&) {
    // Mostly memory; whatever it was, this GIF cannot be made.
    impl.outOfMemory = true;
  }
}

MakeGifResult GifMaker::Impl::Make(const std::string& path, int rate, int playCount,
                                   const ProgressFn& progress) {
  auto post = [&](int percent) {
    if (progress) progress(percent);
  };
  if (used) return Fail("the GIF was already made");
  used = true;
  if (outOfMemory) return Fail("out of memory while building the palette");
  const int count = static_cast<int>(frames.size());
  if (count < 1) return Fail("there are no frames to write");
  if (rate < 1) rate = 1;
  const int frameDelay = static_cast<int>(100u / static_cast<unsigned>(rate));

  ColorTable table{};
  quantizer.FillColorTable(table.data());
  const unsigned leaves = std::min(quantizer.LeafCount(), 256u);
  // The entries after the leaves repeat entry 0. Nearest-colour mapping keeps the lowest
  // index on ties, so no pixel ever lands on them: the frames are mapped exactly as onto
  // the octree's own colours, and no colour the pictures lack sneaks into the GIF.
  // (With no leaves at all, nothing was added and they stay black.)
  for (unsigned k = std::max(leaves, 1u); k < 256; ++k)
    table[k] = leaves > 0 ? table[0] : RgbQuad{};

  // The frames' size sets the GIF's: the first frame that has pixels.
  int width = 0;
  int height = 0;
  for (int j = 0; j < count && width == 0; ++j) {
    if (frames[j] != nullptr && frames[j]->IsValid()) {
      width = frames[j]->Width();
      height = frames[j]->Height();
    }
  }

  // Map every frame onto the table and fill a libgd palette image from the indices. One
  // mapper per thread keeps its per-colour answers across frames; the mapping is exact,
  // so the result does not depend on which thread took which frame.
  const int threads = WorkerThreads();
  std::vector<std::unique_ptr<ColorMapper>> mappers(static_cast<size_t>(threads));
  std::vector<GdImage> images(static_cast<size_t>(count));
  const float step = 35.0f / static_cast<float>(count);
  const bool mapped = ParallelFor(
      count, threads,
      [&](int j, int worker) {
        auto& mapper = mappers[static_cast<size_t>(worker)];
        if (!mapper) mapper = std::make_unique<ColorMapper>(table);
        if (frames[j] != nullptr && !repeats[static_cast<size_t>(j)]) {
          images[static_cast<size_t>(j)] = ConvertFrame(*frames[j], width, height, table, *mapper);
        }
      },
      [&](int j) {
        const int percent = static_cast<int>(60.0f + static_cast<float>(j) * step);
        if (percent < 95) post(percent);
        return true;
      });
  mappers.clear();
  if (!mapped) return Fail("out of memory while mapping the frames to the palette");
  // Whether each frame made it into the GIF; a repeat shares the fate of the frame it
  // repeats, and is left mapped as that frame was.
  std::vector<char> converted(static_cast<size_t>(count), 0);
  for (int j = 0; j < count; ++j) {
    if (repeats[static_cast<size_t>(j)]) {
      if (frames[j] != frames[j - 1]) *frames[j] = *frames[j - 1];
      converted[static_cast<size_t>(j)] = converted[static_cast<size_t>(j) - 1];
    } else {
      converted[static_cast<size_t>(j)] = images[static_cast<size_t>(j)] != nullptr;
    }
  }
  post(95);

  // Join runs of identical consecutive frames into their first, shown for their summed time.
  std::vector<GifFrame> list;
  for (int j = 0; j < count; ++j) {
    if (!converted[static_cast<size_t>(j)]) continue;
    if (repeats[static_cast<size_t>(j)]) {
      list.back().delay += frameDelay;
      continue;
    }
    GdImage& image = images[static_cast<size_t>(j)];
    if (!list.empty() && SamePixels(*list.back().image, *image)) {
      list.back().delay += frameDelay;
    } else {
      list.push_back({std::move(image), frameDelay});
    }
  }
  images.clear();
  if (list.empty()) return Fail("none of the frames could be converted to the GIF's palette");

  std::vector<GifBlock> blocks;
  for (size_t l = 0; l < list.size(); ++l)
    AppendBlocks(static_cast<int>(l), list[l].delay, &blocks);

  // No loop extension plays the animation once; a count of n - 1 repeats plays it n times.
  int loops = 0;
  if (playCount == 1) {
    loops = -1;
  } else if (playCount > 1) {
    loops = std::min(playCount - 1, 65535);
  }

  OutputFile file(path);
  std::string error;
  if (!file.Open(&error)) return Fail(error);

  GdBlock head;
  head.data.reset(gdImageGifAnimBeginPtr(list[0].image.get(), &head.size, 1, loops));
  if (!head.data || !file.Write(head.data.get(), static_cast<size_t>(head.size), &error)) {
    file.Discard();
    return Fail(error.empty() ? "out of memory while writing " + path : error);
  }
  head.data.reset();

  // Each block depends only on its frame and the one before, so they are encoded on all
  // threads and written in order as they come in.
  std::vector<GdBlock> encoded(blocks.size());
  const bool written = ParallelFor(
      static_cast<int>(blocks.size()), threads,
      [&](int b, int /*worker*/) {
        const GifBlock& block = blocks[static_cast<size_t>(b)];
        const gdImage& image = *list[static_cast<size_t>(block.frame)].image;
        GdBlock& out = encoded[static_cast<size_t>(b)];
        if (block.repeat) {
          out = EncodeRepeat(image, block.delay, table);
        } else {
          gdImagePtr previous =
              block.frame > 0 ? list[static_cast<size_t>(block.frame) - 1].image.get() : nullptr;
          out.data.reset(gdImageGifAnimAddPtr(const_cast<gdImagePtr>(&image), &out.size, 0, 0, 0,
                                              block.delay, 1, previous));
        }
      },
      [&](int b) {
        GdBlock& out = encoded[static_cast<size_t>(b)];
        if (!out.data) {
          error = "out of memory while encoding a frame of " + path;
          return false;
        }
        const bool ok = file.Write(out.data.get(), static_cast<size_t>(out.size), &error);
        out.data.reset();
        return ok;
      });
  if (!written) {
    file.Discard();
    return Fail(error.empty() ? "out of memory while encoding " + path : error);
  }

  GdBlock tail;
  tail.data.reset(gdImageGifAnimEndPtr(&tail.size));
  if (!tail.data || !file.Write(tail.data.get(), static_cast<size_t>(tail.size), &error) ||
      !file.Close(&error)) {
    file.Discard();
    return Fail(error.empty() ? "out of memory while writing " + path : error);
  }

  MakeGifResult result;
  result.framesWritten = static_cast<int>(blocks.size());
  return result;
}

MakeGifResult GifMaker::Make(const std::string& path, int rate, int playCount,
                             const ProgressFn& progress) {
  InstallGdMessageHandler();
  MakeGifResult result;
  try {
    result = impl_->Make(path, rate, playCount, progress);
  } catch (const std::bad_alloc&) {
    result = Fail("out of memory while making " + path);
  } catch (const std::exception& e) {
    result = Fail("cannot make " + path + ": " + e.what());
  }
  if (progress) progress(100);
  return result;
}

MakeGifResult MakeGif(const std::string& path, Frame* const* frames, int count, int rate,
                      int playCount, const ProgressFn& progress) {
  GifMaker maker;
  for (int j = 0; frames != nullptr && j < count; ++j) maker.AddFrame(frames[j]);
  return maker.Make(path, rate, playCount, progress);
}

}  // namespace vimora
