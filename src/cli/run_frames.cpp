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
#include "cli/working_folder.h"
#include "imaging/frame.h"
#include "imaging/make_gif.h"
#include "imaging/png_reader.h"
#include "imaging/scaled_size.h"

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
  // The engine's own rule: a single-precision ratio, the product in double precision,
  // truncated, so that 70 % of 400 is 279.
  const float ratio = static_cast<float>(scale) / 100.0f;
  const double w = static_cast<double>(width) * static_cast<double>(ratio);
  const double h = static_cast<double>(height) * static_cast<double>(ratio);
  const std::string frames = std::to_string(width) + "x" + std::to_string(height);
  if (w < 1 || h < 1) {
    *error = "--scale " + std::to_string(scale) + " of " + frames +
             " frames leaves the GIF without pixels";
    return false;
  }
  if (w > 65535 || h > 65535) {
    *error = "--scale " + std::to_string(scale) + " of " + frames +
             " frames is larger than a GIF can be (65535 pixels a side)";
    return false;
  }
  // A frame's rows, 3 bytes a pixel padded to 4, must fit the 32-bit size of its header.
  const int outWidth = ScaledSide(width, ratio);
  const int outHeight = ScaledSide(height, ratio);
  const long long bytes = (static_cast<long long>(outWidth) * 3 + 3) / 4 * 4 * outHeight;
  if (bytes > std::numeric_limits<int32_t>::max()) {
    *error = "--scale " + std::to_string(scale) + " of " + frames + " frames makes frames of " +
             std::to_string(outWidth) + "x" + std::to_string(outHeight) +
             " pixels, more than one frame can hold (2 GB)";
    return false;
  }
  *gifWidth = outWidth;
  *gifHeight = outHeight;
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
  WorkingFolder work;
  std::string ignored;
  work.Create(WorkingFolder::Parents(), &ignored);
  MakeGifResult result;
  {
    // Decoding and scaling use every core; the palette pass takes the first 60 percent,
    // as scaling does in the program.
    PngFilesSource source(options.frames, std::move(first), work.path(), gifWidth, gifHeight);
    result = MakeGif(output.fd(), output.Shown(), source, options.gifRate, /*playCount=*/0,
                     [&](int percent) { bar.Percent(percent); });
  }
  work.Remove();
  if (!result.ok) return fail(result.error);
  if (!output.Commit(&error)) return fail(error);
  return 0;
}

}  // namespace vimora::cli
