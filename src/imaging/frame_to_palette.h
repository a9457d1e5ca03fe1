#pragma once

#include "imaging/color_mapper.h"
#include "imaging/frame.h"
#include "imaging/gif_writer.h"

namespace vimora {

// Maps one frame onto the table and returns it as a palette image of the GIF's size; null
// when the frame has nothing to convert (empty, of another size than the GIF), which
// leaves it out. A 24-bit frame is left mapped to 8 bits. Lack of memory throws: a GIF
// without one of its frames would be a wrong GIF.
PaletteImage FrameToPaletteImage(Frame& frame, int width, int height, const ColorTable& table,
                                 ColorMapper& mapper);

}  // namespace vimora
