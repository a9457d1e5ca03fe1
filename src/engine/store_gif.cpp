#include "engine/store_gif.h"

#include <new>
#include <utility>

namespace vimora {

KeptFrames::KeptFrames(std::string folder, bool spareRoom)
    : folder_(std::move(folder)), spareRoom_(spareRoom) {}

KeptFrames::~KeptFrames() = default;

void KeptFrames::Keep(const Frame& frame) {
  if (!notKept_.empty()) return;
  if (spareRoom_) {
    const std::optional<DiskRoom> room = ReadDiskRoom(folder_);
    if (!room || room->freeBytes / 2 < KeepFreeBytes(*room)) {
      Drop("the disk is kept for the recording");
      return;
    }
  }
  if (!store_) Open();
  if (!store_) return;
  std::unique_ptr<Frame> copy;
  try {
    copy = std::make_unique<Frame>(frame);
  } catch (const std::bad_alloc&) {
    Drop("out of memory");
    return;
  }
  if (!store_->Append(std::move(copy))) Drop(store_->Status().message);
}

void KeptFrames::Open() {
  if (store_ || !notKept_.empty()) return;
  std::string why;
  // These frames live for one GIF, so time counts more than room: one of zstd's fastest
  // modes, which stores video nearly as it is at a small part of level 1's cost, while
  // still frames, as differences, still shrink to almost nothing.
  FrameStore::Options options;
  options.level = -20;
  store_ = FrameStore::Create(folder_, options, &why);
  if (!store_) Drop(why);
}

bool KeptFrames::Flush(size_t count) {
  if (!store_) return false;
  const StoreStatus status = store_->Flush();
  if (status.ok() && store_->Count() == count) return true;
  Drop(status.ok() ? "frames are missing" : status.message);
  return false;
}

void KeptFrames::Drop(const std::string& why) {
  notKept_ = why.empty() ? "unknown failure" : why;
  store_.reset();
}

KeptFramesSource::KeptFramesSource(std::string folder, int count)
    : count_(count), own_(std::move(folder)) {}

KeptFramesSource::~KeptFramesSource() {
  // The reader belongs to the store and goes first.
  reader_.reset();
}

bool KeptFramesSource::Read(int pass, int i, Frame& frame, bool* same, std::string* error) {
  if (pass == kWritePass && i == 0 && kept_->Flush(static_cast<size_t>(count_))) {
    reader_ = std::make_unique<FrameStore::Reader>(*kept_->Store());
  }
  if (pass == kPalettePass || !reader_) return ReadFirst(i, frame, same, error);
  const std::optional<FrameStore::Entry> entry = kept_->Store()->At(static_cast<size_t>(i));
  if (!entry) {
    *error = "scaled frame " + std::to_string(i) + " is missing";
    return false;
  }
  // A frame the store found equal to the one before need not be read at all.
  *same = i > 0 && entry->size == 0;
  return *same || ReadStored(*reader_, *entry, i, frame, error);
}

bool KeptFramesSource::ReadStored(FrameStore::Reader& reader, const FrameStore::Entry& entry, int i,
                                  Frame& frame, std::string* error) {
  // The reader fills a frame of the stored shape as it is; a frame that was scaled since
  // has storage enough for that shape still, and keeps it.
  try {
    frame.Reshape(entry.width, entry.height, entry.bpp);
  } catch (const std::bad_alloc&) {
    *error = "no memory to read frame " + std::to_string(i);
    return false;
  }
  return reader.Read(static_cast<size_t>(i), frame, error);
}

bool KeptFramesSource::Keep(int /*i*/, const Frame& frame, bool /*same*/, std::string* /*error*/) {
  kept_->Keep(frame);
  return true;
}

RecordingGifSource::RecordingGifSource(const FrameStore& recording, std::string folder, int width,
                                       int height)
    : KeptFramesSource(std::move(folder), static_cast<int>(recording.Count())),
      recording_(recording),
      reader_(recording),
      width_(width),
      height_(height) {}

bool RecordingGifSource::ReadFirst(int i, Frame& frame, bool* same, std::string* error) {
  const std::optional<FrameStore::Entry> entry = recording_.At(static_cast<size_t>(i));
  if (!entry) {
    *error = "frame " + std::to_string(i) + " of the recording is missing";
    return false;
  }
  *same = i > 0 && entry->size == 0;
  return *same || ReadStored(reader_, *entry, i, frame, error);
}

bool RecordingGifSource::Prepare(int /*pass*/, int /*i*/, Frame& frame, std::string* /*error*/) {
  // A frame scaled already is left as it is, and so is one whose size is refused (a side
  // that is not positive): it keeps the captured size.
  const Shelf<ResampleScratch>::Lease scratch = scratch_.Take();
  frame.Resample(width_, height_, *scratch);
  return true;
}

}  // namespace vimora
