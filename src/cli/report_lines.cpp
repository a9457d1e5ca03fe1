/*
 * Turns an engine report into the English text shown for it. The report's code picks the wording,
 * and its text, path, step, sizes and count of kept frames fill the gaps. What the entries of
 * sizes mean depends on the code, so each case reads them in its own way. An empty result means
 * that there is nothing to say.
 */
#include "cli/report_lines.h"

#include "engine/frame_store.h"

namespace vimora::cli {
namespace {

std::string Doing(ReportStep step) {
  switch (step) {
    case ReportStep::kGrabbing:
      return "grabbing a frame";
    case ReportStep::kMakingGif:
      return "making the GIF";
    case ReportStep::kHandlingCommand:
    case ReportStep::kNone:
      break;
  }
  // Reached for kHandlingCommand and kNone, and for a value outside the enumeration.
  return "handling a command";
}

// "What: detail." where the detail is known.
std::string WithDetail(const std::string& what, const std::string& detail) {
  // The full stop is added here, so the detail should come without one.
  return detail.empty() ? what + "." : what + ": " + detail + ".";
}

// Begins with a space, since it is appended after a finished sentence: 2 gives " The 2 frames
// taken until then are kept."
std::string Kept(size_t kept) {
  // Said once, by whoever tells the user that nothing was recorded.
  if (kept == 0) return "";
  if (kept == 1) return " The one frame taken until then is kept.";
  return " The " + std::to_string(kept) + " frames taken until then are kept.";
}

std::string Size(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

std::string EnglishReport(const EngineReport& r) {
  switch (r.code) {
    case ReportCode::kNone:
      return {};
    case ReportCode::kNoWorkFolder:
      return WithDetail("No working folder for the recording could be made", r.text);
    case ReportCode::kStoreNotMade:
      return WithDetail("The recording could not begin", r.text);
    case ReportCode::kNoSource:
      return WithDetail("No screen source could be opened", r.text);
    case ReportCode::kShareCancelled:
    case ReportCode::kShareNotAnswered:
    case ReportCode::kNoScreenCast:
    case ReportCode::kSourceNotBegun:
      return WithDetail("The screen source could not begin a recording", r.text);
    case ReportCode::kSourceLost:
      return WithDetail("The screen source was lost", r.text);
    case ReportCode::kGrabFailed:
      return WithDetail("The screen could not be grabbed", r.text);
    case ReportCode::kDiskLow: {
      std::string text = "The disk of the working folder " + r.path + " is nearly full";
      // sizes holds the free bytes, the disk's total and the reserve that applies to it. A total
      // of 0 means the figures are not known: then both they and the "here" part below are left
      // out, and only the general rule is told.
      if (r.sizes[1] > 0)
        text += ": " + ReportDiskBytes(r.sizes[0]) + " free of " + ReportDiskBytes(r.sizes[1]);
      text += ". A recording stops before it leaves less free than the larger of " +
              ReportDiskBytes(kKeepFreeBytes) + " and " + std::to_string(kKeepFreePercent) +
              " % of the disk";
      if (r.sizes[1] > 0) text += " (" + ReportDiskBytes(r.sizes[2]) + " here)";
      return text + "." + Kept(r.framesKept);
    }
    case ReportCode::kStoreWriteFailed:
      return "The recording could not be written to the working folder " + r.path + ": " + r.text +
             "." + Kept(r.framesKept);
    case ReportCode::kStoreFailed:
      return "The recording could not be stored: " + r.text + "." + Kept(r.framesKept);
    case ReportCode::kOutOfMemory:
      return "Out of memory while " + Doing(r.step) + ".";
    case ReportCode::kUnexpected:
      // Unlike the cases above, this adds no full stop: the text ends the message as it came.
      return "Failed while " + Doing(r.step) + ": " + r.text;
    case ReportCode::kGifTooLarge:
      // Here sizes holds the width, the height and the longest side allowed.
      return "At this scale the GIF would be " + Size(r.sizes[0], r.sizes[1]) +
             " pixels, but a GIF's sides can be at most " + std::to_string(r.sizes[2]) + " pixels.";
    case ReportCode::kGifFrameTooLarge:
      return "At this scale a frame of the GIF (" + Size(r.sizes[0], r.sizes[1]) +
             " pixels) is too large to hold.";
    case ReportCode::kGifNeedsMemory:
      return "Making this GIF needs " + ReportMegaBytes(r.sizes[0]) +
             " for the frames it works on at this scale, more than the " +
             ReportMegaBytes(r.sizes[1]) + " of memory available; a smaller scale needs less.";
    case ReportCode::kGifNotWritten:
      // The text is a whole message by itself, so it gets no lead-in; the fixed sentence stands in
      // when it is empty.
      return r.text.empty() ? std::string("The GIF could not be written.") : r.text;
    case ReportCode::kGifStopped:
      return "Making the GIF was stopped.";
    case ReportCode::kAllBlack:
      return "Every frame of the recording is entirely black.";
  }
  // Only a code that no case names gets here; it reads as nothing to report.
  return {};
}

}  // namespace vimora::cli
