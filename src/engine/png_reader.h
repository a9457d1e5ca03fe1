#pragma once

#include <string>

#include "engine/frame.h"

namespace vimora {

// Reads a PNG file (any depth or colour type libgd reads) into a 24-bit frame; an
// alpha channel is dropped, the colour under it kept. On failure returns false, leaves
// *frame untouched and says why in *error (without the file name).
bool ReadPngFrame(const std::string& path, Frame* frame, std::string* error);

}  // namespace vimora
