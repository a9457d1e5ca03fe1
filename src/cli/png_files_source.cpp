#include "cli/png_files_source.h"

#include <new>
#include <utility>

namespace vimora::cli {
namespace {

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

std::string Size(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

PngFilesSource::PngFilesSource(const std::vector<std::string>& files, Frame first,
                               std::string folder, int gifWidth, int gifHeight)
    : KeptFramesSource(std::move(folder), static_cast<int>(files.size())),
      files_(files),
      width_(first.Width()),
      height_(first.Height()),
      gifWidth_(gifWidth),
      gifHeight_(gifHeight),
      first_(std::move(first)) {}

bool PngFilesSource::ReadFirst(int i, Frame& frame, bool* same, std::string* /*error*/) {
  // A frame that cannot be had is not reported here, ahead of the frames before it that
  // are still being decoded: Prepare reports it in its turn.
  Pending pending;
  try {
    if (i == 0) previous_.reset();  // the write pass reads the files again
    if (i == 0 && first_.IsValid()) {
      frame = std::move(first_);
      first_ = Frame();
    } else {
      const std::string& path = files_[static_cast<size_t>(i)];
      std::shared_ptr<PngBytes> bytes = TakeBytes();
      std::string why;
      if (!ReadFileBytes(path, bytes.get(), &why)) {
        previous_.reset();
        pending.error = Quoted(path) + " " + why;
      } else if (i > 0 && previous_ && *previous_ == *bytes) {
        // Still stretches of a clip are often saved as files with the same bytes.
        *same = true;
        return true;
      } else {
        previous_ = bytes;
        pending.bytes = std::move(bytes);
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pending_[i] = std::move(pending);
  } catch (const std::bad_alloc&) {
    previous_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    pending_[i] = Pending{nullptr, "out of memory while reading the frames"};
  }
  return true;
}

std::shared_ptr<PngBytes> PngFilesSource::TakeBytes() {
  std::unique_ptr<PngBytes> bytes;
  {
    std::lock_guard<std::mutex> lock(spareMutex_);
    if (!spare_.empty()) {
      bytes = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!bytes) bytes = std::make_unique<PngBytes>();
  // Should the shared pointer's own block fail, this runs at once and keeps the room.
  return std::shared_ptr<PngBytes>(bytes.release(), [this](PngBytes* done) {
    std::unique_ptr<PngBytes> owned(done);
    std::lock_guard<std::mutex> lock(spareMutex_);
    try {
      spare_.push_back(std::move(owned));
    } catch (const std::bad_alloc&) {
      // Not kept: the next file takes room of its own.
    }
  });
}

bool PngFilesSource::Prepare(int /*pass*/, int i, Frame& frame, std::string* error) {
  Pending pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = pending_.find(i);
    // Not read here: a frame the store kept, scaled already.
    if (it == pending_.end()) return true;
    pending = std::move(it->second);
    pending_.erase(it);
  }
  if (!pending.error.empty()) {
    *error = pending.error;
    return false;
  }
  const std::string& path = files_[static_cast<size_t>(i)];
  try {
    if (pending.bytes) {
      std::string why;
      const Shelf<PngScratch>::Lease decoder = decoders_.Take();
      if (!DecodePngFrameReusing(*pending.bytes, &frame, &*decoder, &why)) {
        *error = Quoted(path) + " " + why;
        return false;
      }
      pending.bytes.reset();
    }
    if (frame.Width() != width_ || frame.Height() != height_) {
      *error = Quoted(path) + " is " + Size(frame.Width(), frame.Height()) + " pixels, but " +
               Quoted(files_[0]) + " is " + Size(width_, height_) +
               ": all frames must have one size";
      return false;
    }
    const Shelf<ResampleScratch>::Lease scratch = scratch_.Take();
    if (!frame.Resample(gifWidth_, gifHeight_, *scratch) &&
        (frame.Width() != gifWidth_ || frame.Height() != gifHeight_)) {
      *error = "cannot scale " + Quoted(path) + " to " + Size(gifWidth_, gifHeight_) + " pixels";
      return false;
    }
  } catch (const std::bad_alloc&) {
    *error = "out of memory while reading the frames";
    return false;
  }
  return true;
}

}  // namespace vimora::cli
