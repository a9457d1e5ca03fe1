#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "cli/pending_output.h"
#include "cli/progress_bar.h"
#include "cli/run_modes.h"
#include "imaging/frame.h"
#include "imaging/make_gif.h"
#include "imaging/parallel_for.h"
#include "imaging/png_reader.h"
#include "imaging/scaled_size.h"

namespace vimora::cli {
namespace {

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

// Still stretches of a clip are often saved as files with the same bytes; such a file
// need not be decoded and scaled again.
bool SameFileAs(const std::string& path, const PngBytes& bytes) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || static_cast<size_t>(info.st_size) != bytes.size) {
    return false;
  }
  PngBytes other;
  std::string ignored;
  return ReadFileBytes(path, &other, &ignored) && other == bytes;
}

}  // namespace

// Messages from the writer name the file it wrote, which is the hidden one beside the
// target; the user knows the target.
std::string InTermsOfTarget(std::string message, const std::string& pending,
                            const std::string& shownTarget) {
  if (pending.empty()) return message;
  const std::string& named = shownTarget;
  for (size_t at = message.find(pending); at != std::string::npos;
       at = message.find(pending, at + named.size())) {
    message.replace(at, pending.size(), named);
  }
  return message;
}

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

  const int count = static_cast<int>(options.frames.size());
  std::vector<Frame> frames(static_cast<size_t>(count));
  // The first frame sets the size every other frame must have.
  if (!ReadPngFrame(options.frames[0], &frames[0], &error)) {
    return fail(Quoted(options.frames[0]) + " " + error);
  }
  const int width = frames[0].Width();
  const int height = frames[0].Height();
  int gifWidth = 0, gifHeight = 0;
  if (!GifSize(width, height, options.scale, &gifWidth, &gifHeight, &error)) return fail(error);

  // Decoding and scaling are independent per frame, so they use every core; the first
  // bad file in display order is the one reported. Meanwhile the calling thread adds each
  // finished frame, in order, to the palette. This takes the first 60 percent, as in the
  // program.
  GifMaker maker;
  std::vector<std::string> errors(static_cast<size_t>(count));
  std::vector<char> repeats(static_cast<size_t>(count), 0);
  size_t shown = 0;  // the frame that the latest file shows
  const float step = 60.0f / static_cast<float>(count);
  const bool read = ParallelFor(
      count, WorkerThreads(),
      [&](int i, int /*worker*/) {
        const std::string& path = options.frames[static_cast<size_t>(i)];
        Frame& frame = frames[static_cast<size_t>(i)];
        std::string& why = errors[static_cast<size_t>(i)];
        if (i > 0) {
          PngBytes bytes;
          if (!ReadFileBytes(path, &bytes, &why)) {
            why = Quoted(path) + " " + why;
            return;
          }
          if (SameFileAs(options.frames[static_cast<size_t>(i) - 1], bytes)) {
            repeats[static_cast<size_t>(i)] = 1;
            return;
          }
          if (!DecodePngFrame(bytes, &frame, &why)) {
            why = Quoted(path) + " " + why;
            return;
          }
        }
        if (frame.Width() != width || frame.Height() != height) {
          why = Quoted(path) + " is " + std::to_string(frame.Width()) + "x" +
                std::to_string(frame.Height()) + " pixels, but " + Quoted(options.frames[0]) +
                " is " + std::to_string(width) + "x" + std::to_string(height) +
                ": all frames must have one size";
          return;
        }
        if (!frame.Resample(gifWidth, gifHeight) &&
            (frame.Width() != gifWidth || frame.Height() != gifHeight)) {
          why = "cannot scale " + Quoted(path) + " to " + std::to_string(gifWidth) + "x" +
                std::to_string(gifHeight) + " pixels";
        }
      },
      [&](int i) {
        if (!errors[static_cast<size_t>(i)].empty()) {
          error = errors[static_cast<size_t>(i)];
          return false;
        }
        // A repeated file is the frame before shown once more; the maker takes the same
        // frame again without a copy.
        if (!repeats[static_cast<size_t>(i)]) shown = static_cast<size_t>(i);
        try {
          maker.AddFrame(&frames[shown]);
        } catch (const std::bad_alloc&) {
          // Thrown here it would pass the workers still running; stop them instead.
          error = "out of memory while reading the frames";
          return false;
        }
        bar.Percent(static_cast<int>(static_cast<float>(i) * step));
        return true;
      });
  if (!read) return fail(error.empty() ? "out of memory while reading the frames" : error);

  const MakeGifResult result = maker.Make(output.path(), options.gifRate, /*playCount=*/0,
                                          [&](int percent) { bar.Percent(percent); });
  if (!result.ok) return fail(InTermsOfTarget(result.error, output.path(), output.Shown()));
  if (!output.Commit(&error)) return fail(error);
  return 0;
}

}  // namespace vimora::cli
