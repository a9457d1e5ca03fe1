// vimora-gif's English sentences for the engine's typed reports: each names what the
// user must know (the folder, the sizes, the frames kept) from the report's details.
#include "cli/report_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frame_store.h"

namespace vimora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

EngineReport Make(ReportCode code, const std::string& text = {}, const std::string& path = {}) {
  EngineReport r;
  r.code = code;
  r.text = text;
  r.path = path;
  return r;
}

TEST(EnglishReport, NoReportIsNoSentence) {
  EXPECT_EQ(cli::EnglishReport(EngineReport{}), "");
}

// A stopped recording says why, where and what is left of it.
TEST(EnglishReport, AStoreThatStoppedNamesTheFolderTheReasonAndTheFramesKept) {
  const uint64_t kGiB = uint64_t{1} << 30;
  struct Case {
    const char* what;
    EngineReport report;
    std::vector<std::string> parts;  // each found in the sentence
    std::vector<std::string> absent;
  };
  EngineReport low = Make(ReportCode::kDiskLow, "", "/media/disk/vimora-abc");
  low.sizes[0] = kGiB + kGiB / 2;
  low.sizes[1] = 40 * kGiB;
  low.sizes[2] = 2 * kGiB;
  low.framesKept = 37;
  EngineReport lowUnknown = Make(ReportCode::kDiskLow, "", "/tmp/vimora-x");
  lowUnknown.framesKept = 1;
  EngineReport written = Make(ReportCode::kStoreWriteFailed, "No space left on device", "/w");
  written.framesKept = 0;
  EngineReport failed = Make(ReportCode::kStoreFailed, "the frame file was replaced");
  failed.framesKept = 2;
  const Case cases[] = {
      {"a disk nearly full",
       low,
       {"/media/disk/vimora-abc", "nearly full", "1.5 GB free of 40.0 GB",
        // The rule in force, and what it keeps free on this disk.
        "1.0 GB", "5 %", "(2.0 GB here)", "The 37 frames taken until then are kept."},
       {}},
      {"a disk whose size is not known",
       lowUnknown,
       {"/tmp/vimora-x", "1.0 GB", "5 %", "The one frame taken until then is kept."},
       {"free of", "here"}},
      // Whoever says that nothing was recorded says it; this sentence does not.
      {"a write that failed before any frame",
       written,
       {"/w", "No space left on device"},
       {"kept"}},
      {"a store that failed", failed, {"the frame file was replaced", "The 2 frames"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = cli::EnglishReport(c.report);
    for (const std::string& part : c.parts) EXPECT_THAT(line, HasSubstr(part));
    for (const std::string& part : c.absent) EXPECT_THAT(line, Not(HasSubstr(part)));
  }
}

// The other reports: the source's or system's own words where there are any, and a
// sentence of ours that stands alone where there are none.
TEST(EnglishReport, EachReportSaysWhatHappenedWithItsDetails) {
  struct Case {
    const char* what;
    EngineReport report;
    std::string part;
  };
  EngineReport memory = Make(ReportCode::kOutOfMemory);
  memory.step = ReportStep::kMakingGif;
  EngineReport unexpected = Make(ReportCode::kUnexpected, "vector::_M_range_check");
  unexpected.step = ReportStep::kGrabbing;
  EngineReport tooLarge = Make(ReportCode::kGifTooLarge);
  tooLarge.sizes[0] = 65536;
  tooLarge.sizes[1] = 2;
  tooLarge.sizes[2] = 65535;
  EngineReport frameTooLarge = Make(ReportCode::kGifFrameTooLarge);
  frameTooLarge.sizes[0] = 65535;
  frameTooLarge.sizes[1] = 65535;
  EngineReport needs = Make(ReportCode::kGifNeedsMemory);
  needs.sizes[0] = 3 * 1024 * 1024;
  needs.sizes[1] = 1024 * 1024 + 1024 * 1024 / 2;
  const Case cases[] = {
      {"no source, with its reason", Make(ReportCode::kNoSource, "no screen"),
       "No screen source could be opened: no screen."},
      {"no source, no reason given", Make(ReportCode::kNoSource),
       "No screen source could be opened."},
      {"the source lost", Make(ReportCode::kSourceLost, "lost the connection to the X display"),
       "lost the connection to the X display"},
      {"no working folder", Make(ReportCode::kNoWorkFolder, "/nonexistent: No such file"),
       "/nonexistent: No such file"},
      {"out of memory making the GIF", memory, "Out of memory while making the GIF."},
      {"a failure while grabbing", unexpected, "while grabbing a frame: vector::_M_range_check"},
      {"GIF sides too long", tooLarge, "65536 x 2 pixels, but a GIF's sides can be at most 65535"},
      {"a frame too large", frameTooLarge, "(65535 x 65535 pixels) is too large"},
      {"a GIF that needs more memory", needs, "needs 3.0 MB"},
      {"a GIF that needs more memory", needs, "than the 1.5 MB"},
      {"a GIF not written, in the writer's words", Make(ReportCode::kGifNotWritten, "disk full"),
       "disk full"},
      {"a GIF not written, no words", Make(ReportCode::kGifNotWritten),
       "The GIF could not be written."},
      {"every frame black", Make(ReportCode::kAllBlack), "entirely black"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(cli::EnglishReport(c.report), HasSubstr(c.part));
  }
}

}  // namespace
}  // namespace vimora
