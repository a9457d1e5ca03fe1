// GIFs of frames the caller holds in memory: a GifFrameSource over frame pointers.

#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "imaging/gif_pipeline.h"
#include "imaging/gif_to_path.h"
#include "imaging/make_gif.h"

namespace vimora {
namespace {

bool SameInput(const Frame* a, const Frame* b) {
  if (a != nullptr && a == b) return true;
  return a != nullptr && b != nullptr && a->IsValid() && b->IsValid() && a->Bpp() == 24 &&
         b->Bpp() == 24 && a->DibSize() == b->DibSize() &&
         std::memcmp(a->Dib(), b->Dib(), a->DibSize()) == 0;
}

}  // namespace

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
    return MakeGifResult::Failure(wasUsed ? "the GIF was already made"
                                          : "out of memory while building the palette");
  }
  impl.used = true;
  MakeGifResult result = ToPath(path, progress, [&](int fd) {
    return RunGifPipeline(fd, path, impl, rate, playCount, progress, /*reportPalettePass=*/false);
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
