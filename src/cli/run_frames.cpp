#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "cli/pending_output.h"
#include "cli/png_files_source.h"
#include "cli/progress_bar.h"
#include "cli/run_modes.h"
#include "engine/work_folder.h"
#include "imaging/frame.h"
#include "imaging/gif_limits.h"
#include "imaging/make_gif.h"
#include "imaging/png_reader.h"

namespace vimora::cli {
namespace {

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

}  // namespace

void PrintError(const std::string& message) {
  std::fprintf(stderr, "vimora-gif: %s\n", message.c_str());
}

bool GifSize(int width, int height, int scale, int* gifWidth, int* gifHeight, std::string* error) {
  const GifSizeCheck size = CheckGifSize(width, height, static_cast<float>(scale) / 100.0f);
  if (size.verdict != GifSizeVerdict::kFits) {
    *error = "--scale " + std::to_string(scale) + " of " + std::to_string(width) + "x" +
             std::to_string(height) + " frames " + GifSizeProblem(size);
    return false;
  }
  *gifWidth = size.width;
  *gifHeight = size.height;
  return true;
}

int RunFrames(const CliOptions& options) {
  std::string error;
  PendingOutput output;
  if (!output.Create(options.output, &error)) {
    PrintError(error);
    return kExitFailed;
  }
  ProgressBar bar;
  auto fail = [&](const std::string& message) {
    bar.Finish();
    output.Discard();
    PrintError(message);
    return kExitFailed;
  };
  // The GIF would take the place of a frame it is made from.
  for (const std::string& path : options.frames) {
    if (output.Replaces(path)) {
      return fail("-o " + Quoted(options.output) + " is the frame " + Quoted(path) +
                  ", which it would replace: write the GIF to another file");
    }
  }

  // The first frame sets the size every other frame must have.
  Frame first;
  if (!ReadPngFrame(options.frames[0], &first, &error)) {
    return fail(Quoted(options.frames[0]) + " " + error);
  }
  int gifWidth = 0, gifHeight = 0;
  if (!GifSize(first.Width(), first.Height(), options.scale, &gifWidth, &gifHeight, &error)) {
    return fail(error);
  }

  // The scaled frames wait there between the palette pass and the write pass, so that
  // memory does not grow with the clip. Without it they are read and scaled once more for
  // the write pass: slower, but the same GIF.
  WorkFolder work;
  std::string ignored;
  (void)work.Create(&ignored);
  MakeGifResult result;
  {
    // Decoding and scaling use every core; the palette pass takes the first 60 percent,
    // as scaling does in the program.
    PngFilesSource source(options.frames, std::move(first), work.path(), gifWidth, gifHeight);
    result = MakeGif(output.fd(), output.Shown(), source, options.gifRate, /*playCount=*/0,
                     [&](int percent) {
                       bar.Percent(percent);
                       return true;
                     });
  }
  work.Remove();
  if (!result.ok) return fail(result.error);
  if (!output.Commit(&error)) return fail(error);
  return 0;
}

}  // namespace vimora::cli
