// The one place that talks to libgd: the animated GIF writer.

#include "imaging/make_gif.h"

#include <fcntl.h>
#include <gd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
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

// Where the GIF goes: a descriptor the caller opened and keeps. libgd's own file writers
// cannot report a failed write, so every block goes through here and every write is
// checked. shown is how messages name the file.
class OutputFile {
 public:
  OutputFile(int fd, const std::string& shown) : fd_(fd), shown_(shown) {}

  bool Write(const void* data, size_t size, std::string* error) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
      const ssize_t written = ::write(fd_, bytes, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        *error = "cannot write " + shown_ + ": " + ErrnoText(errno);
        return false;
      }
      if (written == 0) {
        *error = "cannot write " + shown_ + ": nothing was written";
        return false;
      }
      bytes += written;
      size -= static_cast<size_t>(written);
    }
    return true;
  }

 private:
  const int fd_;
  const std::string& shown_;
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
// frame has nothing to convert (empty, of another size than the GIF), which leaves it
// out. Lack of memory throws: a GIF without one of its frames would be a wrong GIF.
GdImage ConvertFrame(Frame& frame, int width, int height, const ColorTable& table,
                     ColorMapper& mapper) {
  if (!frame.IsValid() || frame.Width() != width || frame.Height() != height) return nullptr;
  GdImage image = NewPaletteImage(width, height, table);
  if (!image) throw std::bad_alloc();
  if (frame.Bpp() == 24) {
    if (!frame.DecreaseBpp(table, mapper)) throw std::bad_alloc();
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

// One image block of the file: a frame, or a repeat that only extends the time its frame
// stays on screen.
struct GifBlock {
  int delay = 0;
  bool repeat = false;
};

constexpr int64_t kMaxDelay = 65535;

// A delay that does not fit the 16-bit field is spread evenly over as many blocks as
// needed, so that the total time is kept and no piece is so short that viewers would
// stretch it.
void AppendBlocks(int64_t delay, std::vector<GifBlock>* blocks) {
  const int64_t pieces = std::max<int64_t>(1, (delay + kMaxDelay - 1) / kMaxDelay);
  const int64_t base = delay / pieces;
  const int64_t longer = delay % pieces;
  for (int64_t p = 0; p < pieces; ++p) {
    const int64_t piece = base + (p < longer ? 1 : 0);
    blocks->push_back({static_cast<int>(piece), p > 0});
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

MakeGifResult Stopped(const std::string& shown) {
  MakeGifResult result = Fail("making " + shown + " was stopped");
  result.stopped = true;
  return result;
}

bool SameInput(const Frame* a, const Frame* b) {
  if (a != nullptr && a == b) return true;
  return a != nullptr && b != nullptr && a->IsValid() && b->IsValid() && a->Bpp() == 24 &&
         b->Bpp() == 24 && a->DibSize() == b->DibSize() &&
         std::memcmp(a->Dib(), b->Dib(), a->DibSize()) == 0;
}

// How many frames may lie between the oldest one not yet done and the newest one read:
// enough to keep every thread busy, few enough that memory does not grow with the clip.
int Window(int threads) {
  return 2 * std::max(threads, 1) + 2;
}

// A frame between being read and being done with: read in order, prepared (and in the
// write pass mapped) by a task, then taken in order.
struct FrameSlot {
  Frame buffer;
  Frame* frame = nullptr;  // buffer, or a frame the source holds
  bool same = false;
  bool ok = true;
  std::string error;
  std::shared_ptr<gdImage> image;  // the write pass's palette image
  std::future<void> task;
};

// Waits for every task that may still touch the slots, however the pass ends.
class WaitForTasks {
 public:
  explicit WaitForTasks(std::vector<FrameSlot>& slots) : slots_(slots) {}
  ~WaitForTasks() {
    // A task dropped before it ran leaves its future ready (a broken promise).
    for (FrameSlot& slot : slots_) {
      if (slot.task.valid()) slot.task.wait();
    }
  }
  WaitForTasks(const WaitForTasks&) = delete;
  WaitForTasks& operator=(const WaitForTasks&) = delete;

 private:
  std::vector<FrameSlot>& slots_;
};

// Colour mappers for the mapping tasks: each keeps its per-colour answers across the
// frames it maps; the mapping is exact, so which mapper maps a frame does not matter.
class MapperShelf {
 public:
  explicit MapperShelf(const ColorTable& table) : table_(table) {}
  std::unique_ptr<ColorMapper> Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        auto mapper = std::move(free_.back());
        free_.pop_back();
        return mapper;
      }
    }
    return std::make_unique<ColorMapper>(table_);
  }
  void Give(std::unique_ptr<ColorMapper> mapper) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(mapper));
  }

 private:
  const ColorTable& table_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ColorMapper>> free_;
};

// One frame of the GIF: a picture and the time it stays on screen, the sum of the
// frames it stands for.
struct GifEntry {
  std::shared_ptr<gdImage> image;
  int64_t delay = 0;  // hundredths of a second; may exceed the 16 bits of the file
};

// The image blocks of one entry, encoded by a task and written in order.
struct EncodedEntry {
  std::vector<GdBlock> blocks;
  bool ok = true;
  std::future<void> done;
};

// The entries handed to tasks, oldest first, until they are written.
using EncodingQueue = std::deque<std::unique_ptr<EncodedEntry>>;

std::shared_ptr<gdImage> Shared(GdImage image) {
  if (!image) return nullptr;
  return std::shared_ptr<gdImage>(image.release(), GdImageDeleter());
}

class StreamMaker {
 public:
  StreamMaker(int fd, const std::string& shown, GifFrameSource& source, int rate, int playCount,
              const ProgressFn& progress, bool reportPalettePass)
      : file_(fd, shown),
        path_(shown),
        source_(source),
        rate_(std::max(rate, 1)),
        playCount_(playCount),
        progress_(progress),
        reportPalettePass_(reportPalettePass),
        threads_(WorkerThreads()),
        window_(Window(threads_)) {}

  MakeGifResult Make() {
    count_ = source_.Count();
    if (count_ < 1) return Fail("there are no frames to write");
    TaskPool pool(threads_);
    pool_ = &pool;
    std::string error;
    bool built = false;
    try {
      built = BuildPalette(&error);
    } catch (const std::bad_alloc&) {
      error = "out of memory while building the palette";
    }
    if (!built) return stopped_ ? Stopped(path_) : Fail(error);
    return Write();
  }

 private:
  // False when the progress answered stop: the frames read ahead are dropped unprepared,
  // so that only the tasks already running are waited for.
  bool Post(int percent) {
    if (!progress_ || progress_(percent)) return true;
    stopped_ = true;
    pool_->DropQueued();
    return false;
  }

  // Reads the frames before limit into their slots, in order, and gives each one that is
  // not a repeat to a task: the source's Prepare, then a copy of then (on the same thread).
  template <typename Then>
  bool ReadAhead(int pass, std::vector<FrameSlot>& slots, int* read, int limit, const Then& then,
                 std::string* error) {
    for (; *read < count_ && *read < limit; ++*read) {
      const int i = *read;
      FrameSlot& slot = slots[static_cast<size_t>(i % window_)];
      Frame* held = source_.Held(i);
      slot.frame = held ? held : &slot.buffer;
      slot.same = false;
      slot.ok = true;
      slot.error.clear();
      slot.image.reset();
      if (!source_.Read(pass, i, *slot.frame, &slot.same, error)) return false;
      if (i == 0) slot.same = false;
      if (slot.same) continue;
      slot.task = pool_->Submit([this, &slot, then, pass, i] {
        slot.ok = source_.Prepare(pass, i, *slot.frame, &slot.error);
        if (slot.ok) then(slot);
      });
    }
    return true;
  }

  bool BuildPalette(std::string* error) {
    std::vector<FrameSlot> slots(static_cast<size_t>(window_));
    WaitForTasks wait(slots);
    // The frame that the latest one shows: its own pixels, or the frame before's.
    Frame lastOwned;
    const Frame* last = nullptr;
    const float step = 60.0f / static_cast<float>(count_);
    int read = 0;
    for (int i = 0; i < count_; ++i) {
      if (!ReadAhead(
              GifFrameSource::kPalettePass, slots, &read, i + window_, [](FrameSlot&) {}, error)) {
        return false;
      }
      FrameSlot& slot = slots[static_cast<size_t>(i % window_)];
      if (!slot.same) {
        slot.task.get();
        if (!slot.ok) {
          *error = slot.error;
          return false;
        }
        if (slot.frame == &slot.buffer) {
          std::swap(lastOwned, slot.buffer);
          last = &lastOwned;
        } else {
          last = slot.frame;
        }
      }
      if (last->IsValid()) {
        quantizer_.AddImage(last->Dib());
        if (width_ == 0) {
          width_ = last->Width();
          height_ = last->Height();
        }
      }
      if (!source_.Keep(i, *last, slot.same, error)) return false;
      if (reportPalettePass_) {
        const int percent = static_cast<int>(static_cast<float>(i) * step);
        if (percent < 60 && !Post(percent)) return false;
      }
    }
    return true;
  }

  MakeGifResult Write() {
    table_ = ColorTable{};
    quantizer_.FillColorTable(table_.data());
    const unsigned leaves = std::min(quantizer_.LeafCount(), 256u);
    // The entries after the leaves repeat entry 0. Nearest-colour mapping keeps the lowest
    // index on ties, so no pixel ever lands on them: the frames are mapped exactly as onto
    // the octree's own colours, and no colour the pictures lack sneaks into the GIF.
    // (With no leaves at all, nothing was added and they stay black.)
    for (unsigned k = std::max(leaves, 1u); k < 256; ++k)
      table_[k] = leaves > 0 ? table_[0] : RgbQuad{};
    frameDelay_ = static_cast<int>(100u / static_cast<unsigned>(rate_));
    // No loop extension plays the animation once; a count of n - 1 repeats plays it n times.
    if (playCount_ == 1) {
      loops_ = -1;
    } else if (playCount_ > 1) {
      loops_ = std::min(playCount_ - 1, 65535);
    }

    std::string error;
    if (!WritePass(&error)) return stopped_ ? Stopped(path_) : Fail(error);
    if (!opened_) return Fail("none of the frames could be converted to the GIF's palette");
    GdBlock tail;
    tail.data.reset(gdImageGifAnimEndPtr(&tail.size));
    if (!tail.data || !file_.Write(tail.data.get(), static_cast<size_t>(tail.size), &error)) {
      return Fail(error.empty() ? "out of memory while writing " + path_ : error);
    }
    MakeGifResult result;
    result.framesWritten = blocksWritten_;
    return result;
  }

  bool WritePass(std::string* error) {
    MapperShelf mappers(table_);
    EncodingQueue encoding;
    // Declared after the queue: every task that writes into it is waited for first.
    std::vector<FrameSlot> slots(static_cast<size_t>(window_));
    WaitForTasks wait(slots);
    struct WaitForEncoding {
      EncodingQueue& queue;
      ~WaitForEncoding() {
        for (auto& entry : queue) {
          if (entry->done.valid()) entry->done.wait();
        }
      }
    } waitEncoding{encoding};

    std::optional<GifEntry> pending;    // the latest frame; its time may still grow
    std::shared_ptr<gdImage> previous;  // the frame written before it
    bool previousConverted = false;
    const float step = 35.0f / static_cast<float>(count_);
    int read = 0;
    for (int i = 0; i < count_; ++i) {
      const auto map = [this, &mappers](FrameSlot& slot) {
        auto mapper = mappers.Take();
        slot.image = Shared(ConvertFrame(*slot.frame, width_, height_, table_, *mapper));
        mappers.Give(std::move(mapper));
      };
      if (!ReadAhead(GifFrameSource::kWritePass, slots, &read, i + window_, map, error)) {
        return false;
      }
      FrameSlot& slot = slots[static_cast<size_t>(i % window_)];
      if (slot.same) {
        // A repeat shares the fate of the frame it repeats.
        if (previousConverted) pending->delay += frameDelay_;
      } else {
        try {
          slot.task.get();
        } catch (const std::exception&) {
          *error = "out of memory while mapping frame " + std::to_string(i + 1) +
                   " to the palette of " + path_;
          return false;
        }
        if (!slot.ok) {
          *error = slot.error;
          return false;
        }
        previousConverted = slot.image != nullptr;
        if (previousConverted) {
          // Join runs of identical consecutive frames into their first, shown for their
          // summed time.
          if (pending && SamePixels(*pending->image, *slot.image)) {
            pending->delay += frameDelay_;
          } else {
            if (pending) {
              if (!Emit(*pending, previous, &encoding, error)) return false;
              previous = std::move(pending->image);
            } else if (!Open(*slot.image, error)) {
              return false;
            }
            pending = GifEntry{std::move(slot.image), frameDelay_};
          }
        }
        slot.image.reset();
      }
      const int percent = static_cast<int>(60.0f + static_cast<float>(i) * step);
      if (percent < 95 && !Post(percent)) return false;
      if (!Drain(&encoding, false, error)) return false;
    }
    if (!Post(95)) return false;
    if (pending && !Emit(*pending, previous, &encoding, error)) return false;
    return Drain(&encoding, true, error);
  }

  // Writes the file's head, which takes its size and palette from the first frame.
  bool Open(const gdImage& first, std::string* error) {
    opened_ = true;
    GdBlock head;
    head.data.reset(gdImageGifAnimBeginPtr(const_cast<gdImagePtr>(&first), &head.size, 1, loops_));
    if (!head.data || !file_.Write(head.data.get(), static_cast<size_t>(head.size), error)) {
      if (error->empty()) *error = "out of memory while writing " + path_;
      return false;
    }
    return true;
  }

  // Hands an entry whose time is settled to a task that encodes its blocks. Each block
  // depends only on its frame and the one before, so entries are encoded on all threads
  // and written in order as they come in.
  bool Emit(const GifEntry& entry, const std::shared_ptr<gdImage>& previous,
            EncodingQueue* encoding, std::string* error) {
    // Keep the number of entries in work bounded: wait for the oldest when it is full.
    if (static_cast<int>(encoding->size()) >= window_ && !Drain(encoding, false, error, 1)) {
      return false;
    }
    auto encoded = std::make_unique<EncodedEntry>();
    std::vector<GifBlock> blocks;
    AppendBlocks(entry.delay, &blocks);
    // The entry stays in the queue until its task has run (see WaitForEncoding).
    encoded->done = pool_->Submit(
        [this, encoded = encoded.get(), blocks = std::move(blocks), image = entry.image, previous] {
          encoded->blocks.resize(blocks.size());
          for (size_t b = 0; b < blocks.size(); ++b) {
            GdBlock& out = encoded->blocks[b];
            if (blocks[b].repeat) {
              out = EncodeRepeat(*image, blocks[b].delay, table_);
            } else {
              out.data.reset(gdImageGifAnimAddPtr(image.get(), &out.size, 0, 0, 0, blocks[b].delay,
                                                  1, previous.get()));
            }
            if (!out.data) {
              encoded->ok = false;
              return;
            }
          }
        });
    encoding->push_back(std::move(encoded));
    return true;
  }

  // Writes the encoded entries at the front of the queue: those already done, all of them
  // when wait is set, and at least `atLeast` of them.
  bool Drain(EncodingQueue* encoding, bool wait, std::string* error, int atLeast = 0) {
    while (!encoding->empty()) {
      EncodedEntry& front = *encoding->front();
      const bool block = wait || atLeast > 0;
      if (!block && front.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return true;
      }
      try {
        front.done.get();
      } catch (const std::exception&) {
        *error = "out of memory while encoding " + path_;
        return false;
      }
      if (!front.ok) {
        *error = "out of memory while encoding a frame of " + path_;
        return false;
      }
      for (GdBlock& out : front.blocks) {
        if (!file_.Write(out.data.get(), static_cast<size_t>(out.size), error)) return false;
        out.data.reset();
        ++blocksWritten_;
      }
      encoding->pop_front();
      --atLeast;
    }
    return true;
  }

  OutputFile file_;
  const std::string& path_;  // how messages name the file
  GifFrameSource& source_;
  const int rate_;
  const int playCount_;
  const ProgressFn& progress_;
  const bool reportPalettePass_;
  bool stopped_ = false;
  const int threads_;
  const int window_;
  TaskPool* pool_ = nullptr;
  int count_ = 0;

  // The shared palette over all frames in display order: the folding depends on it.
  COctreeQuantizer quantizer_{256, 8};
  // The frames' size sets the GIF's: the first frame that has pixels.
  int width_ = 0;
  int height_ = 0;
  ColorTable table_{};
  int frameDelay_ = 0;
  int loops_ = 0;

  bool opened_ = false;
  int blocksWritten_ = 0;
};

MakeGifResult MakeFromSource(int fd, const std::string& shown, GifFrameSource& source, int rate,
                             int playCount, const ProgressFn& progress, bool reportPalettePass) {
  InstallGdMessageHandler();
  MakeGifResult result;
  try {
    result = StreamMaker(fd, shown, source, rate, playCount, progress, reportPalettePass).Make();
  } catch (const std::bad_alloc&) {
    result = Fail("out of memory while making " + shown);
  } catch (const std::exception& e) {
    result = Fail("cannot make " + shown + ": " + e.what());
  }
  // Whoever answered stop has heard enough.
  if (progress && !result.stopped) progress(100);
  return result;
}

// The GIF written to the file at path, created or emptied, never through a symbolic link
// in its last part. A GIF that fails is removed, so that an incomplete one cannot be
// mistaken for a good one: only the regular file this call wrote, never a device or pipe,
// nor a file that took its name meanwhile.
template <typename Write>
MakeGifResult ToPath(const std::string& path, const ProgressFn& progress, const Write& write) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (progress) progress(100);
    return Fail("cannot create " + path + ": " + ErrnoText(errno));
  }
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  MakeGifResult result = write(fd);
  // A close that fails may have lost data the kernel still held for us (NFS, quota).
  if (::close(fd) != 0 && result.ok)
    result = Fail("cannot write " + path + ": " + ErrnoText(errno));
  struct stat now {};
  if (!result.ok && regular && ::lstat(path.c_str(), &now) == 0 && now.st_dev == info.st_dev &&
      now.st_ino == info.st_ino) {
    ::unlink(path.c_str());
  }
  return result;
}

}  // namespace

int GifFramesInFlight() {
  // A pass reads up to a window ahead; the write pass also holds up to a window of entries
  // being encoded, the entry whose time may still grow and the one written before it.
  return 2 * Window(WorkerThreads()) + 2;
}

MakeGifResult MakeGif(int fd, const std::string& shown, GifFrameSource& frames, int rate,
                      int playCount, const ProgressFn& progress) {
  return MakeFromSource(fd, shown, frames, rate, playCount, progress, /*reportPalettePass=*/true);
}

MakeGifResult MakeGif(const std::string& path, GifFrameSource& frames, int rate, int playCount,
                      const ProgressFn& progress) {
  return ToPath(path, progress,
                [&](int fd) { return MakeGif(fd, path, frames, rate, playCount, progress); });
}

// Frames held by the caller, each read where it is; the write pass maps them in place.
struct GifMaker::Impl final : GifFrameSource {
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

  int Count() const override { return static_cast<int>(frames.size()); }
  bool Read(int /*pass*/, int i, Frame& frame, bool* same, std::string* /*error*/) override {
    // A missing frame is read as one without pixels, which the GIF leaves out.
    if (frames[static_cast<size_t>(i)] == nullptr) frame = Frame();
    *same = repeats[static_cast<size_t>(i)] != 0;
    return true;
  }
  Frame* Held(int i) override { return frames[static_cast<size_t>(i)]; }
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
  } catch (const std::exception&) {
    // Mostly memory; whatever it was, this GIF cannot be made.
    impl.outOfMemory = true;
  }
}

MakeGifResult GifMaker::Make(const std::string& path, int rate, int playCount,
                             const ProgressFn& progress) {
  Impl& impl = *impl_;
  if (impl.used || impl.outOfMemory) {
    const bool wasUsed = impl.used;
    impl.used = true;
    if (progress) progress(100);
    return Fail(wasUsed ? "the GIF was already made" : "out of memory while building the palette");
  }
  impl.used = true;
  MakeGifResult result = ToPath(path, progress, [&](int fd) {
    return MakeFromSource(fd, path, impl, rate, playCount, progress, /*reportPalettePass=*/false);
  });
  // A repeat is left mapped as the frame it repeats.
  for (size_t j = 1; j < impl.frames.size(); ++j) {
    if (impl.repeats[j] && impl.frames[j] != impl.frames[j - 1]) {
      *impl.frames[j] = *impl.frames[j - 1];
    }
  }
  return result;
}

MakeGifResult MakeGif(const std::string& path, Frame* const* frames, int count, int rate,
                      int playCount, const ProgressFn& progress) {
  GifMaker maker;
  for (int j = 0; frames != nullptr && j < count; ++j) maker.AddFrame(frames[j]);
  return maker.Make(path, rate, playCount, progress);
}

}  // namespace vimora
