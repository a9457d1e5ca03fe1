#include "engine/store_gif.h"

#include <new>
#include <utility>

namespace vimora {

KeptFramesSource::KeptFramesSource(std::string folder, int count)
    : folder_(std::move(folder)), count_(count) {}

KeptFramesSource::~KeptFramesSource() {
  // The reader belongs to the store and goes first.
  reader_.reset();
  kept_.reset();
}

bool KeptFramesSource::Read(int pass, int i, Frame& frame, bool* same, std::string* error) {
  if (pass == kPalettePass) return ReadFirst(i, frame, same, error);
  if (i == 0) {
    if (!kept_) {
      *error = "the frames were not prepared";
      return false;
    }
    const StoreStatus status = kept_->Flush();
    if (!status.ok()) {
      *error = "cannot keep the scaled frames: " + status.message;
      return false;
    }
    reader_ = std::make_unique<FrameStore::Reader>(*kept_);
  }
  const std::optional<FrameStore::Entry> entry = kept_->At(static_cast<size_t>(i));
  if (!entry) {
    *error = "scaled frame " + std::to_string(i) + " is missing";
    return false;
  }
  // A frame the store found equal to the one before need not be read at all.
  *same = i > 0 && entry->size == 0;
  return *same || reader_->Read(static_cast<size_t>(i), frame, error);
}

bool KeptFramesSource::Keep(int /*i*/, const Frame& frame, bool /*same*/, std::string* error) {
  if (!kept_) {
    FrameStore::Options options;
    kept_ = FrameStore::Create(folder_, options, error);
    if (!kept_) {
      *error = "cannot keep the scaled frames: " + *error;
      return false;
    }
  }
  std::unique_ptr<Frame> copy;
  try {
    copy = std::make_unique<Frame>(frame);
  } catch (const std::bad_alloc&) {
    *error = "out of memory while keeping the scaled frames";
    return false;
  }
  if (!kept_->Append(std::move(copy))) {
    *error = "cannot keep the scaled frames: " + kept_->Status().message;
    return false;
  }
  return true;
}

uint64_t KeptFramesSource::KeptBytes() const {
  return kept_ ? kept_->FileBytes() : 0;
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
  return *same || reader_.Read(static_cast<size_t>(i), frame, error);
}

bool RecordingGifSource::Prepare(int pass, int /*i*/, Frame& frame, std::string* /*error*/) {
  // The write pass reads frames that were scaled already.
  if (pass != kPalettePass) return true;
  // A refused size (not positive, or already right) leaves the frame as captured.
  frame.Resample(width_, height_);
  return true;
}

}  // namespace vimora
