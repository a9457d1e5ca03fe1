#pragma once

#include <string>

#include "imaging/make_gif.h"
#include "imaging/palette_builder.h"

namespace vimora {

// Makes the GIF of the source's frames in two passes and writes it to fd from where it
// stands; fd stays open and the caller's. shown names the file in messages.
// reportPalettePass: the palette pass reports i * (60 / n) while below 60 (a source whose
// frames still have to be decoded or scaled); otherwise progress starts at 60.
// Reports 100 at the end unless stopped. palette: one built already over the same frames
// (a PaletteBuilder fed with them in order), so that only the write pass runs and the
// source's Keep is never called; progress then starts at 60.
MakeGifResult RunGifPipeline(int fd, const std::string& shown, GifFrameSource& source, int rate,
                             int playCount, const ProgressFn& progress, bool reportPalettePass,
                             const GifPalette* palette = nullptr);

}  // namespace vimora
