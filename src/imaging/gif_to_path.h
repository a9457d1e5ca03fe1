#pragma once

#include <functional>
#include <string>

#include "imaging/make_gif.h"

namespace vimora {

// Runs write on a descriptor of the file at path, created or emptied, never through a
// symbolic link in its last part, and closes it. A GIF that fails is removed, so that an
// incomplete one cannot be mistaken for a good one: only the regular file this call wrote,
// never a device or pipe, nor a file that took its name meanwhile. Progress 100 is
// reported when the file cannot be created; otherwise write reports it.
MakeGifResult ToPath(const std::string& path, const ProgressFn& progress,
                     const std::function<MakeGifResult(int fd)>& write);

}  // namespace vimora
