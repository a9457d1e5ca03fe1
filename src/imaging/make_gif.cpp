// MakeGif for a source: the pipeline, on a descriptor or on a file of its own.

#include "imaging/make_gif.h"

#include "imaging/gif_pipeline.h"
#include "imaging/gif_to_path.h"

namespace vimora {

MakeGifResult MakeGif(int fd, const std::string& shown, GifFrameSource& frames, int rate,
                      int playCount, const ProgressFn& progress) {
  return RunGifPipeline(fd, shown, frames, rate, playCount, progress, /*reportPalettePass=*/true);
}

MakeGifResult MakeGif(const std::string& path, GifFrameSource& frames, int rate, int playCount,
                      const ProgressFn& progress) {
  return ToPath(path, progress,
                [&](int fd) { return MakeGif(fd, path, frames, rate, playCount, progress); });
}

}  // namespace vimora
