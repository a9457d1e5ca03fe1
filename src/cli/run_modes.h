#pragma once

#include <string>

#include "cli/cli_options.h"

namespace vimora::cli {

// Exit statuses: no GIF was made; the command line was wrong; a recording ended early
// by itself (the GIF of what was captured was written). 0 is a GIF as asked.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStoppedEarly = 3;

// Prints "vimora-gif: " and the message on a line of its own on stderr.
void PrintError(const std::string& message);

// The size of the GIF for frames of the given size at the given percent; false with a
// message when a GIF cannot have it (CheckGifSize).
[[nodiscard]] bool GifSize(int width, int height, int scale, int* gifWidth, int* gifHeight,
                           std::string* error);

// Makes the GIF from the PNG files. Returns the exit status.
int RunFrames(const CliOptions& options);

// Records the rectangle of the screen and makes the GIF. Returns the exit status.
int RunRecord(const CliOptions& options, int& argc, char** argv);

}  // namespace vimora::cli
