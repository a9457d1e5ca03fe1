// The two passes that make a GIF of a source's frames, and the scheduler that spreads
// their stages over a few threads:
//
//   palette pass: read -> prepare* -> add to palette -> keep
//   write pass:   read -> prepare* -> map* -> join repeats -> encode* -> write
//
// (* on a worker thread, the rest in display order on the calling thread). A pass reads
// up to a window of frames ahead of the oldest one not yet done, so that the threads stay
// busy and the memory does not grow with the clip.

#include "imaging/gif_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "imaging/color_mapper.h"
#include "imaging/frame_to_palette.h"
#include "imaging/gif_delay.h"
#include "imaging/gif_writer.h"
#include "imaging/palette_builder.h"
#include "imaging/parallel_for.h"

namespace vimora {
namespace {

MakeGifResult Stopped(const std::string& shown) {
  MakeGifResult result = MakeGifResult::Failure("making " + shown + " was stopped");
  result.stopped = true;
  return result;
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
  PaletteImage image;  // the write pass's palette image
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

// One frame of the GIF: a picture and the time it stays on screen, the sum of the
// frames it stands for.
struct GifEntry {
  PaletteImage image;
  int64_t delay = 0;  // hundredths of a second; may exceed the 16 bits of the file
};

// The image blocks of one entry, encoded by a task and written in order.
struct EncodedEntry {
  std::vector<GifBytes> blocks;
  bool ok = true;
  std::future<void> done;
};

// The entries handed to tasks, oldest first, until they are written.
using EncodingQueue = std::deque<std::unique_ptr<EncodedEntry>>;

class GifPipeline {
 public:
  GifPipeline(int fd, const std::string& shown, GifFrameSource& source, int rate, int playCount,
              const ProgressFn& progress, bool reportPalettePass, const GifPalette* palette)
      : file_(fd, shown),
        path_(shown),
        source_(source),
        rate_(std::max(rate, 1)),
        playCount_(playCount),
        progress_(progress),
        reportPalettePass_(reportPalettePass),
        given_(palette),
        threads_(WorkerThreads()),
        window_(Window(threads_)) {}

  MakeGifResult Run() {
    count_ = source_.Count();
    if (count_ < 1) return MakeGifResult::Failure("there are no frames to write");
    TaskPool pool(threads_);
    pool_ = &pool;
    if (given_) {
      palette_ = *given_;
    } else {
      std::string error;
      bool built = false;
      try {
        built = PalettePass(&error);
      } catch (const std::bad_alloc&) {
        error = "out of memory while building the palette";
      }
      if (!built) return stopped_ ? Stopped(path_) : MakeGifResult::Failure(error);
      palette_ = builder_.Settle();
    }
    SettleTiming();
    std::string writeError;
    if (!WritePass(&writeError)) {
      return stopped_ ? Stopped(path_) : MakeGifResult::Failure(writeError);
    }
    if (!opened_) {
      return MakeGifResult::Failure("none of the frames could be converted to the GIF's palette");
    }
    if (!WriteTail(&writeError)) return MakeGifResult::Failure(writeError);
    MakeGifResult result;
    result.framesWritten = blocksWritten_;
    return result;
  }

 private:
  // ---- the scheduler ----

  // False when the progress answered stop: the frames read ahead are dropped unprepared,
  // so that only the tasks already running are waited for.
  bool Report(int percent) {
    if (!progress_ || progress_(percent)) return true;
    stopped_ = true;
    pool_->DropQueued();
    return false;
  }

  // Reads the frames before limit into their slots, in order, and gives each one that is
  // not a repeat to a task: prepare, then a copy of then (on the same thread).
  template <typename Then>
  bool ReadAhead(int pass, std::vector<FrameSlot>& slots, int* read, int limit, const Then& then,
                 std::string* error) {
    for (; *read < count_ && *read < limit; ++*read) {
      const int i = *read;
      FrameSlot& slot = slots[static_cast<size_t>(i % window_)];
      if (!ReadFrame(pass, i, slot, error)) return false;
      if (slot.same) continue;
      slot.task = pool_->Submit([this, &slot, then, pass, i] {
        PrepareFrame(pass, i, slot);
        if (slot.ok) then(slot);
      });
    }
    return true;
  }

  // The slot's frame once its task is done: false with *error when the task failed.
  static bool TakePrepared(FrameSlot& slot, std::string* error) {
    slot.task.get();
    if (!slot.ok) *error = slot.error;
    return slot.ok;
  }

  bool PalettePass(std::string* error) {
    std::vector<FrameSlot> slots(static_cast<size_t>(window_));
    WaitForTasks wait(slots);
    const float step = 60.0f / static_cast<float>(count_);
    int read = 0;
    for (int i = 0; i < count_; ++i) {
      if (!ReadAhead(
              GifFrameSource::kPalettePass, slots, &read, i + window_, [](FrameSlot&) {}, error)) {
        return false;
      }
      FrameSlot& slot = slots[static_cast<size_t>(i % window_)];
      if (slot.same) {
        builder_.AddRepeat();
      } else {
        if (!TakePrepared(slot, error)) return false;
        if (slot.frame == &slot.buffer) {
          builder_.AddPicture(slot.buffer);
        } else {
          builder_.AddPicture(slot.frame);
        }
      }
      if (!KeepFrame(i, *builder_.Latest(), slot.same, error)) return false;
      if (reportPalettePass_) {
        const int percent = static_cast<int>(static_cast<float>(i) * step);
        if (percent < 60 && !Report(percent)) return false;
      }
    }
    builder_.Finish();
    return true;
  }

  bool WritePass(std::string* error) {
    // One mapper for every mapping task: each box of the colour cube is worked out once.
    ColorMapper mapper(palette_.table);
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

    std::optional<GifEntry> pending;  // the latest frame; its time may still grow
    PaletteImage previous;            // the frame written before it
    bool previousConverted = false;
    const float step = 35.0f / static_cast<float>(count_);
    int read = 0;
    for (int i = 0; i < count_; ++i) {
      const auto map = [this, &mapper](FrameSlot& slot) { MapFrame(slot, mapper); };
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
              if (!QueueEncoding(*pending, previous, &encoding, error)) return false;
              previous = std::move(pending->image);
            } else if (!WriteHead(*slot.image, error)) {
              return false;
            }
            pending = GifEntry{std::move(slot.image), frameDelay_};
          }
        }
        slot.image.reset();
      }
      const int percent = static_cast<int>(60.0f + static_cast<float>(i) * step);
      if (percent < 95 && !Report(percent)) return false;
      if (!Drain(&encoding, false, error)) return false;
    }
    if (!Report(95)) return false;
    if (pending && !QueueEncoding(*pending, previous, &encoding, error)) return false;
    return Drain(&encoding, true, error);
  }

  // Hands an entry whose time is settled to a task that encodes its blocks. Each block
  // depends only on its frame and the one before, so entries are encoded on all threads
  // and written in order as they come in.
  bool QueueEncoding(const GifEntry& entry, const PaletteImage& previous, EncodingQueue* encoding,
                     std::string* error) {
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
          EncodeEntry(blocks, *image, previous.get(), encoded);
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
      if (!WriteEntry(front, error)) return false;
      encoding->pop_front();
      --atLeast;
    }
    return true;
  }

  // ---- the stages ----

  // Read: frame i of the pass into its slot, from the source (or the frame it holds).
  bool ReadFrame(int pass, int i, FrameSlot& slot, std::string* error) {
    Frame* held = source_.Held(i);
    slot.frame = held ? held : &slot.buffer;
    slot.same = false;
    slot.ok = true;
    slot.error.clear();
    slot.image.reset();
    if (!source_.Read(pass, i, *slot.frame, &slot.same, error)) return false;
    if (i == 0) slot.same = false;
    return true;
  }

  // Prepare, on a worker thread: the source's decoding and scaling.
  void PrepareFrame(int pass, int i, FrameSlot& slot) {
    slot.ok = source_.Prepare(pass, i, *slot.frame, &slot.error);
  }

  // Keep: the source's chance to hold the prepared frame for the write pass.
  bool KeepFrame(int i, const Frame& frame, bool same, std::string* error) {
    return source_.Keep(i, frame, same, error);
  }

  // Between the passes: the frames' delay and the loop count.
  void SettleTiming() {
    frameDelay_ = static_cast<int>(100u / static_cast<unsigned>(rate_));
    // No loop extension plays the animation once; a count of n - 1 repeats plays it n times.
    if (playCount_ == 1) {
      loops_ = -1;
    } else if (playCount_ > 1) {
      loops_ = std::min(playCount_ - 1, 65535);
    }
  }

  // Map, on a worker thread after prepare: the frame onto the table, as a palette image.
  void MapFrame(FrameSlot& slot, ColorMapper& mapper) {
    slot.image =
        FrameToPaletteImage(*slot.frame, palette_.width, palette_.height, palette_.table, mapper);
  }

  // Encode, on a worker thread: the blocks of one entry.
  void EncodeEntry(const std::vector<GifBlock>& blocks, const gdImageStruct& image,
                   const gdImageStruct* previous, EncodedEntry* encoded) const {
    encoded->blocks.resize(blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
      GifBytes& out = encoded->blocks[b];
      out = blocks[b].repeat ? EncodeRepeat(image, blocks[b].delay, palette_.table)
                             : EncodeFrame(image, blocks[b].delay, previous);
      if (!out.data) {
        encoded->ok = false;
        return;
      }
    }
  }

  // Write: the file's head, which takes its size and palette from the first frame.
  bool WriteHead(const gdImageStruct& first, std::string* error) {
    opened_ = true;
    return file_.Write(EncodeHead(first, loops_), error);
  }

  // Write: the blocks of an encoded entry, in order.
  bool WriteEntry(EncodedEntry& entry, std::string* error) {
    for (GifBytes& out : entry.blocks) {
      if (!file_.Write(out, error)) return false;
      out.data.reset();
      ++blocksWritten_;
    }
    return true;
  }

  // Write: the trailer.
  bool WriteTail(std::string* error) { return file_.Write(EncodeTail(), error); }

  GifOutput file_;
  const std::string& path_;  // how messages name the file
  GifFrameSource& source_;
  const int rate_;
  const int playCount_;
  const ProgressFn& progress_;
  const bool reportPalettePass_;
  const GifPalette* const given_;  // a palette built elsewhere: no palette pass
  bool stopped_ = false;
  const int threads_;
  const int window_;
  TaskPool* pool_ = nullptr;
  int count_ = 0;

  // The shared palette over all frames in display order: the folding depends on it.
  PaletteBuilder builder_;
  // Its table, and the GIF's size (the first frame that has pixels).
  GifPalette palette_;
  int frameDelay_ = 0;
  int loops_ = 0;

  bool opened_ = false;
  int blocksWritten_ = 0;
};

}  // namespace

int GifFramesInFlight() {
  // A pass reads up to a window ahead; the write pass also holds up to a window of entries
  // being encoded, the entry whose time may still grow and the one written before it.
  return 2 * Window(WorkerThreads()) + 2;
}

MakeGifResult RunGifPipeline(int fd, const std::string& shown, GifFrameSource& source, int rate,
                             int playCount, const ProgressFn& progress, bool reportPalettePass,
                             const GifPalette* palette) {
  InstallGdMessageHandler();
  MakeGifResult result;
  try {
    result =
        GifPipeline(fd, shown, source, rate, playCount, progress, reportPalettePass, palette).Run();
  } catch (const std::bad_alloc&) {
    result = MakeGifResult::Failure("out of memory while making " + shown);
  } catch (const std::exception& e) {
    result = MakeGifResult::Failure("cannot make " + shown + ": " + e.what());
  }
  // Whoever answered stop has heard enough.
  if (progress && !result.stopped) progress(100);
  return result;
}

}  // namespace vimora
