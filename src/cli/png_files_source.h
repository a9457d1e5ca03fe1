#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/store_gif.h"
#include "imaging/frame.h"
#include "imaging/parallel_for.h"
#include "imaging/png_reader.h"

namespace vimora::cli {

// The PNG files of a frames run as the GIF's frames. Each file's bytes are read in display
// order; a file with the bytes of the one before is that frame shown again and is neither
// decoded nor scaled. The others are decoded and scaled on the GIF's worker threads, and
// only the files in flight are held. The frames the palette pass scaled are kept in a store
// in the working folder for the write pass (see KeptFramesSource).
//
// A file that cannot be read or decoded, has another size than the first, or cannot be
// scaled stops the GIF with a message that names it; of several, the first in display
// order is the one reported.
class PngFilesSource final : public KeptFramesSource {
 public:
  // files: the frames in display order. first: files[0], decoded already; its size is the
  // one every frame must have. gifWidth x gifHeight: the size every frame is scaled to.
  // folder: the working folder (KeptFramesSource).
  PngFilesSource(const std::vector<std::string>& files, Frame first, std::string folder,
                 int gifWidth, int gifHeight);

  bool Prepare(int pass, int i, Frame& frame, std::string* error) override;

 protected:
  [[nodiscard]] bool ReadFirst(int i, Frame& frame, bool* same, std::string* error) override;

 private:
  // A file read and not yet decoded, or why it could not be read.
  struct Pending {
    std::shared_ptr<const PngBytes> bytes;  // null: the frame is decoded already
    std::string error;
  };

  // Room for a file's bytes, from the files read before when one is done with: reading
  // file after file then takes memory once. Declared before all that holds bytes, which
  // hand theirs back here as they go.
  std::shared_ptr<PngBytes> TakeBytes();
  std::mutex spareMutex_;
  std::vector<std::unique_ptr<PngBytes>> spare_;

  const std::vector<std::string>& files_;
  const int width_;
  const int height_;
  const int gifWidth_;
  const int gifHeight_;
  Frame first_;                               // until the palette pass takes it
  std::shared_ptr<const PngBytes> previous_;  // the bytes of the file read last

  std::mutex mutex_;
  std::map<int, Pending> pending_;  // by frame, between ReadFirst and Prepare

  Shelf<ResampleScratch> scratch_;  // one for each frame being scaled at once
  Shelf<PngScratch> decoders_;      // one for each file being decoded at once
};

}  // namespace vimora::cli
