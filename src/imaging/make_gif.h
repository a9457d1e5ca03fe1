#pragma once

#include <functional>
#include <memory>
#include <string>

#include "imaging/frame.h"

namespace vimora {

// Receives progress in percent (60 ... 95, then 100) and answers whether to go on: false
// stops the GIF at once, between two frames. The answer to 100 comes too late to stop
// anything and is not heard.
using ProgressFn = std::function<bool(int percent)>;

struct MakeGifResult {
  bool ok = true;        // false when the file could not be written completely
  bool stopped = false;  // the progress answered stop (then ok is false too)
  std::string error;     // why, for the user; empty when ok
  int framesWritten = 0;

  static MakeGifResult Failure(const std::string& error) {
    MakeGifResult result;
    result.ok = false;
    result.error = error;
    return result;
  }
};

// The frames of one GIF, handed to MakeGif one at a time in display order, twice: the
// palette pass builds the shared palette over all of them, the write pass maps each onto
// it and writes it. MakeGif holds only a few frames at a time, so a clip of any length
// takes the same memory; a source may keep its frames wherever it likes (a file, say).
class GifFrameSource {
 public:
  static constexpr int kPalettePass = 0;
  static constexpr int kWritePass = 1;

  virtual ~GifFrameSource() = default;

  // Frames in the GIF, the same in both passes.
  virtual int Count() const = 0;

  // Frame i of the pass into frame (whose buffer may be reused). Called for i = 0, 1, ...
  // Count() - 1 in order, one call at a time. Sets *same when frame i is known to have
  // exactly the pixels of frame i - 1; frame is then left alone and the frame before
  // stands for it. False with *error when the frame cannot be had: no GIF is made.
  virtual bool Read(int pass, int i, Frame& frame, bool* same, std::string* error) = 0;

  // Work on a frame that Read gave (not on a same one): decoding, scaling. Runs on
  // several threads at once, one call per frame. False with *error stops the GIF.
  virtual bool Prepare(int /*pass*/, int /*i*/, Frame& /*frame*/, std::string* /*error*/) {
    return true;
  }

  // Palette pass only, in order, one call at a time, once frame i is prepared (a run of
  // frames that show one picture goes into the palette once, when the run ends): frame
  // holds its prepared pixels (those of the frame it repeats when same).
  // The place to keep it for the write pass. False with *error stops the GIF.
  virtual bool Keep(int /*i*/, const Frame& /*frame*/, bool /*same*/, std::string* /*error*/) {
    return true;
  }

  // A frame the source holds itself, to be used (and in the write pass mapped to 8 bits
  // in place) instead of being read into a buffer; null (the default) reads it.
  virtual Frame* Held(int /*i*/) { return nullptr; }
};

// How many frames MakeGif with a source holds at most at once, of each kind (a frame as
// read, the frame prepared from it, its 8-bit image): those read ahead for the worker
// threads, those whose blocks are being encoded, and the ones before. It depends on the
// machine's threads, not on the clip, so this times the bytes of one frame of each kind
// bounds the memory a GIF of any length takes.
int GifFramesInFlight();

// Makes the GIF of the source's frames, as MakeGif below does for frames in memory, with
// the same bytes, and writes it to fd from where it stands; the descriptor stays open
// and the caller's (who also removes what a failed GIF left there). shown names the file
// in messages. Progress runs i * (60 / n) through the palette pass (while below 60), then
// as MakeGif's. A frame that cannot be converted for lack of memory fails the GIF: no
// frame is ever left out of it silently. A stop fails it the same way: no frame is read
// after it, nothing more is written, and the progress is not called again.
MakeGifResult MakeGif(int fd, const std::string& shown, GifFrameSource& frames, int rate,
                      int playCount, const ProgressFn& progress);

// The same into the file at path, created or emptied (never through a symbolic link in
// its last part) and removed again when the GIF fails.
MakeGifResult MakeGif(const std::string& path, GifFrameSource& frames, int rate, int playCount,
                      const ProgressFn& progress);

// Builds one shared 256-colour palette over all frames, maps every frame onto it
// (the frames become 8 bits), joins runs of identical consecutive frames and writes
// an animated GIF to path. playCount 0 loops for ever, 1 plays once, n > 1 writes a
// loop count of n - 1. rate is the GIF frame rate (below 1 counts as 1). A file that
// could not be written completely is removed. Progress 100 is reported in every case
// but a stop; a stopped GIF is removed as a failed one is.
MakeGifResult MakeGif(const std::string& path, Frame* const* frames, int count, int rate,
                      int playCount, const ProgressFn& progress);

// MakeGif in two steps, so that the palette grows while later frames are still being
// read: AddFrame each frame in display order (null is allowed and left out), then Make
// once. A frame must stay alive and unchanged from AddFrame until Make returns; Make
// maps it to 8 bits as MakeGif does. Adding a frame again right after itself shows it
// for longer without a copy.
class GifMaker {
 public:
  GifMaker();
  ~GifMaker();
  GifMaker(const GifMaker&) = delete;
  GifMaker& operator=(const GifMaker&) = delete;

  void AddFrame(Frame* frame);
  MakeGifResult Make(const std::string& path, int rate, int playCount, const ProgressFn& progress);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vimora
