#pragma once

#include <string>

// The names a working folder and what our programs make in it have, the same on every
// system: the sweep touches nothing else.

namespace vimora {

// "vimora-" and six letters or digits, as a working folder is named.
bool LooksLikeWorkFolder(const std::string& name);

// The files our programs make in a working folder: the recording's and the scaled
// frames' stores ("frames-" and six characters), the toolbar's GIFs ("h-m-s M-D-Y r.gif")
// and the copies kept aside for the clipboard ("copy-<digits>.gif").
bool IsWorkFileName(const std::string& name);

}  // namespace vimora
