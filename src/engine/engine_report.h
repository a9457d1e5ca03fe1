#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vimora {

// What the engine tells its owner when a recording could not begin or ended by itself,
// or when a GIF could not be made or was made with something the user should know: one
// code for each case and the details its sentence needs. Each front end writes its own
// sentences from them (the toolbar in Chinese, vimora-gif in English); nothing compares
// the texts.
enum class ReportCode {
  kNone,
  // A recording that could not begin, or ended by itself.
  kNoWorkFolder,      // text: each folder tried and the system's reason
  kStoreNotMade,      // path: the working folder; text: why, in the store's words
  kNoSource,          // no screen source could be opened; text: the source's words
  kShareCancelled,    // the user declined in the desktop's screen-sharing dialog
  kShareNotAnswered,  // nobody answered that dialog in time
  kNoScreenCast,      // the desktop offers no screen-cast portal
  kSourceLost,        // the screen being recorded went away for good; text: how
  kSourceNotBegun,    // the source could not begin a recording; text: its words
  kGrabFailed,        // the screen could not be grabbed; text: the source's words
  kDiskLow,           // path: the working folder; sizes: free, total, kept free (0: unknown)
  kStoreWriteFailed,  // path: the working folder; text: the system's reason
  kStoreFailed,       // text: the store's words
  kOutOfMemory,       // step: what the engine was doing
  kUnexpected,        // step; text: what the failure said
  // make GIF.
  kGifTooLarge,       // sizes: the GIF's width and height, the largest side allowed
  kGifFrameTooLarge,  // sizes: the GIF's width and height
  kGifNeedsMemory,    // sizes: bytes needed, bytes available
  kGifNotWritten,     // text: why, in the writer's words
  kGifStopped,        // the owner asked the engine to give the GIF up (CancelGif)
  kAllBlack,          // a warning: every frame of the recording is entirely black
};

// What the engine was doing when it ran out of memory or met an unexpected failure.
enum class ReportStep { kNone, kGrabbing, kMakingGif, kHandlingCommand };

struct EngineReport {
  ReportCode code = ReportCode::kNone;
  ReportStep step = ReportStep::kNone;
  std::string path;
  std::string text;
  uint64_t sizes[3] = {0, 0, 0};
  // kDiskLow, kStoreWriteFailed, kStoreFailed: the frames taken until then, all kept.
  size_t framesKept = 0;

  bool empty() const { return code == ReportCode::kNone; }
  // The store stopped the recording before it kept a single frame: whatever frames were
  // announced, there is nothing to make a GIF from.
  bool KeptNoFrame() const {
    return (code == ReportCode::kDiskLow || code == ReportCode::kStoreWriteFailed ||
            code == ReportCode::kStoreFailed) &&
           framesKept == 0;
  }
};

// Sizes in the reports' sentences, the same in every language: "812.3 MB", and for a
// disk "1.0 GB" once it reaches a gigabyte.
inline std::string ReportMegaBytes(uint64_t bytes) {
  char text[40];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

inline std::string ReportDiskBytes(uint64_t bytes) {
  if (bytes < (uint64_t{1} << 30)) return ReportMegaBytes(bytes);
  char text[40];
  std::snprintf(text, sizeof text, "%.1f GB",
                static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
  return text;
}

}  // namespace vimora
