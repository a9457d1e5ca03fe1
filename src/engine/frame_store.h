#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/frame.h"
#include "platform/unique_fd.h"

// zstd's contexts, whose header stays out of ours.
struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace vimora {

// Frees a zstd context with the call its library gives for it.
struct ZstdContextFree {
  void operator()(ZSTD_CCtx_s* context) const;
  void operator()(ZSTD_DCtx_s* context) const;
};

// ---- room on the disk ----

// What a file system offers: bytes an unprivileged writer may still use, and its size.
struct DiskRoom {
  uint64_t freeBytes = 0;
  uint64_t totalBytes = 0;
};

// A recording must leave the larger of these free on the working folder's file system,
// so that the rest of the desktop keeps working while frames pile up.
inline constexpr uint64_t kKeepFreeBytes = uint64_t{1} << 30;
inline constexpr int kKeepFreePercent = 5;

// What the file system must keep free: max(1 GiB, 5 % of its size).
uint64_t KeepFreeBytes(const DiskRoom& room);

// True when the file system still keeps at least max(1 GiB, 5 % of its size) free
// after moreBytes more are written.
bool KeepsRoom(const DiskRoom& room, uint64_t moreBytes);

// The room of the file system that holds path (statvfs); nothing when it cannot be read.
std::optional<DiskRoom> ReadDiskRoom(const std::string& path);

// KeepsRoom for the file system of folder; false when its room cannot be read.
bool FolderKeepsRoom(const std::string& folder, uint64_t moreBytes);

// ---- the store ----

// Why a store stopped taking frames. The frames stored before stay readable.
enum class StoreError {
  None,
  LowRoom,   // the next frame would have left less free than KeepsRoom allows
  Write,     // the file could not be written (disk full, file-size limit, I/O error)
  Memory,    // a buffer for the work could not be allocated
  BadFrame,  // a frame without pixels, or one whose layout the store does not know
  Codec,     // the compressor failed
};

struct StoreStatus {
  StoreError error = StoreError::None;
  int sysError = 0;     // errno, where the system said why
  std::string message;  // English, for a log or a message box
  bool ok() const { return error == StoreError::None; }
};

// Captured frames on disk, compressed, with a small index in memory.
//
// Frames are handed over with Append and stored by a worker thread of the store, so the
// thread that grabs keeps its cadence: each frame is XORed with the one before it when
// both have the same size (a still screen then becomes zeros, and an unchanged frame is
// stored as no bytes at all) and compressed with zstd into one file in the given folder.
// That file is owner-only, created exclusively, and gone when the store is destroyed (it
// has no name at all where the file system offers O_TMPFILE).
//
// After the first failure (see StoreError) the store takes no more frames; Status() says
// why, and every frame stored until then stays readable. No call throws.
//
// Threads: Append, TryAppend and Flush belong to one producer thread; Count, At, Status
// and Readers may be used from any thread, also while frames are being appended.
class FrameStore {
 public:
  struct Options {
    // Frames waiting for the worker. Append blocks while this many wait; so this bounds
    // the memory the queue holds and the grabbing thread waits only when the disk or the
    // compressor falls behind for that long.
    size_t queueDepth = 3;
    // zstd level; negative levels are zstd's fast modes.
    int level = 1;
    // Refuse (LowRoom) a frame that would leave the file system less free room than
    // KeepsRoom allows; the check is a statvfs per frame on the worker.
    bool keepRoom = true;
    // Every n-th frame is stored whole rather than as a difference, so that reading
    // frame i out of order decodes at most n frames; 0: only where the size changes.
    size_t keyInterval = 0;
    // Open the file with O_TMPFILE (no name ever) where the file system allows it;
    // false always gives it a random name in the folder, unlinked on destruction.
    bool unnamed = true;
    // Called on the worker after each frame it has stored or refused, outside the
    // store's lock: the place to learn of progress or of a failure as it happens.
    std::function<void()> afterEach;
  };

  // Where frame i lies in the file. size 0 is a frame equal to the one before it.
  struct Entry {
    uint64_t offset = 0;
    uint32_t size = 0;
    int width = 0;
    int height = 0;
    int bpp = 0;
    bool key = false;  // stored whole, decodable without the frames before it
  };

  // Creates the file in folder and starts the worker; nullptr with *error set when either
  // fails.
  static std::unique_ptr<FrameStore> Create(const std::string& folder, const Options& options,
                                            std::string* error);
  static std::unique_ptr<FrameStore> Create(const std::string& folder, std::string* error) {
    return Create(folder, Options(), error);
  }

  // Frames still queued are dropped; the file goes with the store.
  ~FrameStore();
  FrameStore(const FrameStore&) = delete;
  FrameStore& operator=(const FrameStore&) = delete;

  // Queues the frame for the worker; blocks while the queue is full. Takes no memory of
  // its own. False (and the frame is dropped) once the store has failed, or for a null
  // frame.
  bool Append(std::unique_ptr<Frame> frame);

  enum class TryResult { Queued, Full, Failed };
  // Like Append but never waits: with Full or Failed the frame stays with the caller.
  TryResult TryAppend(std::unique_ptr<Frame>& frame);

  // Waits until every queued frame has been stored or refused, then returns Status().
  StoreStatus Flush();

  // Frames stored so far; frames 0 to Count() - 1 can be read.
  size_t Count() const;
  // The index entry of frame i; nothing when i >= Count().
  std::optional<Entry> At(size_t i) const;
  // Bytes in the file: what the stored frames take on disk.
  uint64_t FileBytes() const;
  StoreStatus Status() const;
  // A path that reaches the file while the store lives: its name in the folder, or a
  // /proc/self/fd link for an unnamed one.
  std::string Path() const;

  // Decodes frames. Reading frame i right after frame i - 1 costs one decompression and
  // one pass over the pixels; any other order decodes from the nearest whole frame at or
  // before i. One reader per thread; each keeps a copy of the last frame it decoded and
  // must not outlive its store.
  class Reader {
   public:
    explicit Reader(const FrameStore& store) : store_(&store) {}
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Frame i into frame: its buffer is reused when it already has that size and depth.
    // False with *error set (frame then undefined) when i >= Count() or reading fails.
    [[nodiscard]] bool Read(size_t i, Frame& frame, std::string* error);

   private:
    [[nodiscard]] bool Decode(size_t i, const Entry& entry, std::string* error);

    const FrameStore* store_;
    std::unique_ptr<ZSTD_DCtx_s, ZstdContextFree> dctx_;  // made on first use
    std::vector<uint8_t> last_;                           // the raw layout of frame at_
    std::vector<uint8_t> delta_;  // a decompressed frame before it is applied
    std::vector<uint8_t> packed_;
    size_t at_ = SIZE_MAX;  // the frame held in last_
  };

 private:
  FrameStore(std::string path, bool named, const Options& options);
  void Run();
  // Stores one frame; fills *status and returns false when it cannot.
  bool Store(std::unique_ptr<Frame> frame, StoreStatus* status);
  void Fail(StoreStatus status);

  UniqueFd fd_;  // closed and removed by the destructor (CloseFrameFile)
  const std::string path_;
  const bool named_;
  const Options options_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;               // the worker: a frame arrived or the store closes
  std::condition_variable drained_;            // the producer: room in the queue, or idle
  std::vector<std::unique_ptr<Frame>> queue_;  // ring of queueDepth slots, made once
  size_t head_ = 0;
  size_t queued_ = 0;
  bool busy_ = false;  // the worker holds a frame taken from the queue
  bool closing_ = false;
  StoreStatus status_;
  std::vector<Entry> index_;
  uint64_t end_ = 0;

  // Worker-only state.
  std::unique_ptr<Frame> previous_;
  std::vector<uint8_t> packed_;
  std::unique_ptr<ZSTD_CCtx_s, ZstdContextFree> cctx_;
  size_t sinceKey_ = 0;

  std::thread worker_;
};

}  // namespace vimora
