#include "engine/frame_store.h"

#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "engine/frame_file.h"

namespace vimora {

namespace {

std::string SysText(int err) {
  return std::strerror(err);
}

// A frame is kept as its palette followed by its rows, exactly as the frame holds them
// after its header: one contiguous block whose length the size and depth determine.
size_t PayloadBytes(int width, int height, int bpp) {
  const uint64_t stride = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
  const uint64_t palette = bpp <= 8 ? (uint64_t{4} << bpp) : 0;
  return static_cast<size_t>(palette + stride * static_cast<uint64_t>(height));
}

int DefaultPaletteSize(int bpp) {
  return bpp <= 8 ? 1 << bpp : 0;
}

bool KnownDepth(int bpp) {
  return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24;
}

// The palette and the rows of a frame as one block, or nullptr when the frame is not laid
// out as the store expects.
uint8_t* Payload(Frame& frame) {
  if (!frame.IsValid() || !KnownDepth(frame.Bpp())) return nullptr;
  if (frame.PaletteSize() != DefaultPaletteSize(frame.Bpp())) return nullptr;
  // Rows are stored bottom-up, so the picture's last row starts the pixel block.
  uint8_t* rows = frame.Row(frame.Height() - 1);
  uint8_t* start = rows - 4 * static_cast<size_t>(frame.PaletteSize());
  if (frame.PaletteSize() > 0 && reinterpret_cast<uint8_t*>(frame.Palette()) != start)
    return nullptr;
  if (frame.PixelBytes() + 4 * static_cast<size_t>(frame.PaletteSize()) !=
      PayloadBytes(frame.Width(), frame.Height(), frame.Bpp()))
    return nullptr;
  return start;
}

// dst ^= src over n bytes; true when the result is all zeros (the frames were equal).
bool XorInto(uint8_t* dst, const uint8_t* src, size_t n) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, dst + i, 8);
    std::memcpy(&b, src + i, 8);
    a ^= b;
    any |= a;
    std::memcpy(dst + i, &a, 8);
  }
  for (; i < n; ++i) {
    dst[i] ^= src[i];
    any |= dst[i];
  }
  return any == 0;
}

StoreStatus Problem(StoreError error, int sysError, std::string message) {
  StoreStatus s;
  s.error = error;
  s.sysError = sysError;
  s.message = std::move(message);
  return s;
}

}  // namespace

uint64_t KeepFreeBytes(const DiskRoom& room) {
  // 5 % of the size, rounded up, so that the rule never keeps less than it says.
  const uint64_t share = room.totalBytes / 100 * kKeepFreePercent +
                         (room.totalBytes % 100 * kKeepFreePercent + 99) / 100;
  return std::max(kKeepFreeBytes, share);
}

bool KeepsRoom(const DiskRoom& room, uint64_t moreBytes) {
  const uint64_t keep = KeepFreeBytes(room);
  if (moreBytes > room.freeBytes) return false;
  return room.freeBytes - moreBytes >= keep;
}

bool FolderKeepsRoom(const std::string& folder, uint64_t moreBytes) {
  const std::optional<DiskRoom> room = ReadDiskRoom(folder);
  return room && KeepsRoom(*room, moreBytes);
}

void ZstdContextFree::operator()(ZSTD_CCtx_s* context) const {
  ZSTD_freeCCtx(context);
}

void ZstdContextFree::operator()(ZSTD_DCtx_s* context) const {
  ZSTD_freeDCtx(context);
}

// ---- FrameStore ----

std::unique_ptr<FrameStore> FrameStore::Create(const std::string& folder, const Options& options,
                                               std::string* error) {
  if (options.queueDepth == 0) {
    *error = "the frame queue needs at least one place";
    return nullptr;
  }
  std::string path;
  bool named = false;
  int err = 0;
  UniqueFd fd = CreateFrameFile(folder, options.unnamed, &path, &named, &err);
  if (!fd) {
    *error = "cannot create the frame file in " + folder + ": " + SysText(err);
    return nullptr;
  }
  std::unique_ptr<FrameStore> store;
  try {
    store.reset(new FrameStore(path, named, options));
    store->fd_ = std::move(fd);
    store->cctx_.reset(ZSTD_createCCtx());
    if (!store->cctx_) throw std::bad_alloc();
    store->worker_ = std::thread([s = store.get()] { s->Run(); });
  } catch (const std::exception& e) {
    *error = std::string("cannot start the frame store: ") + e.what();
    if (store) {
      store.reset();  // closes and unlinks
    } else {
      CloseFrameFile(std::move(fd), path, named);
    }
    return nullptr;
  }
  return store;
}

FrameStore::FrameStore(std::string path, bool named, const Options& options)
    : path_(std::move(path)), named_(named), options_(options) {
  queue_.resize(options_.queueDepth);
}

FrameStore::~FrameStore() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  cctx_.reset();
  CloseFrameFile(std::move(fd_), path_, named_);
}

bool FrameStore::Append(std::unique_ptr<Frame> frame) {
  if (!frame) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  drained_.wait(lock, [this] { return queued_ < queue_.size() || !status_.ok(); });
  if (!status_.ok()) return false;
  queue_[(head_ + queued_) % queue_.size()] = std::move(frame);
  ++queued_;
  lock.unlock();
  wake_.notify_one();
  return true;
}

FrameStore::TryResult FrameStore::TryAppend(std::unique_ptr<Frame>& frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!status_.ok() || !frame) return TryResult::Failed;
  if (queued_ == queue_.size()) return TryResult::Full;
  queue_[(head_ + queued_) % queue_.size()] = std::move(frame);
  ++queued_;
  lock.unlock();
  wake_.notify_one();
  return TryResult::Queued;
}

StoreStatus FrameStore::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  drained_.wait(lock, [this] { return queued_ == 0 && !busy_; });
  return status_;
}

size_t FrameStore::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_.size();
}

std::optional<FrameStore::Entry> FrameStore::At(size_t i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (i >= index_.size()) return std::nullopt;
  return index_[i];
}

uint64_t FrameStore::FileBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_;
}

StoreStatus FrameStore::Status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::string FrameStore::Path() const {
  return path_;
}

void FrameStore::Fail(StoreStatus status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (status_.ok()) status_ = std::move(status);
}

void FrameStore::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return queued_ > 0 || closing_; });
    if (closing_) break;
    std::unique_ptr<Frame> frame = std::move(queue_[head_]);
    head_ = (head_ + 1) % queue_.size();
    --queued_;
    busy_ = true;
    const bool failed = !status_.ok();
    lock.unlock();
    // A slot is free: the producer may go on while this frame is compressed.
    drained_.notify_all();

    if (!failed) {
      StoreStatus problem;
      if (!Store(std::move(frame), &problem)) {
        Fail(std::move(problem));
        previous_.reset();
      }
    }
    frame.reset();
    if (options_.afterEach) options_.afterEach();

    lock.lock();
    busy_ = false;
    if (!status_.ok()) {
      // Nothing queued after a failure will be stored; let it go now.
      while (queued_ > 0) {
        queue_[head_].reset();
        head_ = (head_ + 1) % queue_.size();
        --queued_;
      }
    }
    drained_.notify_all();
  }
}

bool FrameStore::Store(std::unique_ptr<Frame> frame, StoreStatus* status) {
  uint8_t* payload = Payload(*frame);
  if (!payload) {
    *status = Problem(StoreError::BadFrame, 0, "a frame without pixels or of an unknown layout");
    return false;
  }
  Entry entry;
  entry.width = frame->Width();
  entry.height = frame->Height();
  entry.bpp = frame->Bpp();
  const size_t raw = PayloadBytes(entry.width, entry.height, entry.bpp);

  const bool sameShape = previous_ && previous_->Width() == entry.width &&
                         previous_->Height() == entry.height && previous_->Bpp() == entry.bpp;
  entry.key = !sameShape || (options_.keyInterval > 0 && sinceKey_ + 1 >= options_.keyInterval);

  const uint8_t* source = payload;
  bool repeat = false;
  if (!entry.key) {
    // The previous frame is not needed once its difference is taken, so the difference
    // goes into its buffer rather than a new one.
    uint8_t* delta = Payload(*previous_);
    repeat = XorInto(delta, payload, raw);
    source = delta;
  }

  size_t packedBytes = 0;
  if (!repeat) {
    try {
      const size_t bound = ZSTD_compressBound(raw);
      if (packed_.size() < bound) packed_.resize(bound);
    } catch (const std::bad_alloc&) {
      *status = Problem(StoreError::Memory, ENOMEM, "no memory to compress a frame");
      return false;
    }
    ZSTD_CCtx* cctx = cctx_.get();
    packedBytes =
        ZSTD_compressCCtx(cctx, packed_.data(), packed_.size(), source, raw, options_.level);
    if (ZSTD_isError(packedBytes)) {
      *status = Problem(StoreError::Codec, 0,
                        std::string("cannot compress a frame: ") + ZSTD_getErrorName(packedBytes));
      return false;
    }
  }

  uint64_t offset;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    offset = end_;
  }
  if (packedBytes > 0) {
    if (options_.keepRoom) {
      int err = 0;
      const std::optional<DiskRoom> room = FrameFileRoom(fd_.get(), path_, &err);
      if (!room) {
        *status = Problem(StoreError::Write, err,
                          "cannot read the room of the frame file's disk: " + SysText(err));
        return false;
      }
      if (!KeepsRoom(*room, packedBytes)) {
        *status =
            Problem(StoreError::LowRoom, ENOSPC, "the disk of the working folder is nearly full");
        return false;
      }
    }
    int err = 0;
    if (!WriteAt(fd_.get(), packed_.data(), packedBytes, offset, &err)) {
      // Give back whatever part of the frame reached the disk: it is of no use. Should
      // that fail, the index ends before it, so the stored frames stay readable all the
      // same.
      TruncateFrameFile(fd_.get(), offset);
      *status = Problem(StoreError::Write, err, "cannot write the frame file: " + SysText(err));
      return false;
    }
  }
  entry.offset = offset;
  entry.size = static_cast<uint32_t>(packedBytes);

  try {
    std::lock_guard<std::mutex> lock(mutex_);
    index_.push_back(entry);
    end_ = offset + packedBytes;
  } catch (const std::bad_alloc&) {
    *status = Problem(StoreError::Memory, ENOMEM, "no memory for the frame index");
    return false;
  }
  sinceKey_ = entry.key ? 0 : sinceKey_ + 1;
  previous_ = std::move(frame);
  return true;
}

// ---- Reader ----

FrameStore::Reader::~Reader() = default;

bool FrameStore::Reader::Decode(size_t i, const Entry& entry, std::string* error) {
  const size_t raw = PayloadBytes(entry.width, entry.height, entry.bpp);
  if (entry.size == 0) {
    // Equal to the frame before, which last_ holds.
    at_ = i;
    return true;
  }
  packed_.resize(entry.size);
  int err = 0;
  if (!ReadAt(store_->fd_.get(), packed_.data(), entry.size, entry.offset, &err)) {
    *error = "cannot read the frame file: " + SysText(err);
    return false;
  }
  std::vector<uint8_t>& target = entry.key ? last_ : delta_;
  target.resize(raw);
  if (!dctx_) {
    dctx_.reset(ZSTD_createDCtx());
    if (!dctx_) throw std::bad_alloc();
  }
  const size_t n = ZSTD_decompressDCtx(dctx_.get(), target.data(), raw, packed_.data(), entry.size);
  if (ZSTD_isError(n) || n != raw) {
    *error = std::string("frame ") + std::to_string(i) +
             " is damaged: " + (ZSTD_isError(n) ? ZSTD_getErrorName(n) : "wrong size");
    return false;
  }
  if (!entry.key) XorInto(last_.data(), delta_.data(), raw);
  at_ = i;
  return true;
}

bool FrameStore::Reader::Read(size_t i, Frame& frame, std::string* error) {
  const std::optional<Entry> entry = store_->At(i);
  if (!entry) {
    *error = "no frame " + std::to_string(i) + " in the store";
    return false;
  }
  try {
    if (at_ != i) {
      // Go on from the frame held when it lies before i (a whole frame on the way simply
      // replaces it); otherwise start again at the last whole frame at or before i.
      size_t from = i;
      if (at_ != SIZE_MAX && at_ < i) {
        from = at_ + 1;
      } else {
        while (from > 0 && !store_->At(from)->key) --from;
      }
      for (size_t j = from; j <= i; ++j) {
        at_ = SIZE_MAX;  // last_ is in between frames until Decode succeeds
        const Entry e = j == i ? *entry : *store_->At(j);
        if (!Decode(j, e, error)) return false;
      }
    }
    if (frame.Width() != entry->width || frame.Height() != entry->height ||
        frame.Bpp() != entry->bpp || !Payload(frame))
      frame = Frame(entry->width, entry->height, entry->bpp);
    uint8_t* payload = Payload(frame);
    if (!payload) {
      *error = "cannot make a frame of that size";
      return false;
    }
    std::memcpy(payload, last_.data(), last_.size());
    return true;
  } catch (const std::bad_alloc&) {
    *error = "no memory to read frame " + std::to_string(i);
    return false;
  }
}

}  // namespace vimora
