#pragma once

#include <string>

#include "cli/cli_options.h"

namespace vimora::cli {

// Exit status of a run that could not make the GIF.
constexpr int kExitFailed = 1;

// Prints "vimora-gif: " and the message on a line of its own on stderr.
void PrintError(const std::string& message);

// The side of the GIF for a frame side at the given percent; false with a message when
// the GIF would have no pixels or more than a GIF can hold.
bool GifSize(int width, int height, int scale, int* gifWidth, int* gifHeight, std::string* error);

// The writer's message with the hidden working file replaced by the target's name.
std::string InTermsOfTarget(std::string message, const std::string& pending,
                            const std::string& target);

// Makes the GIF from the PNG files. Returns the exit status.
int RunFrames(const CliOptions& options);

// Records the rectangle of the X display and makes the GIF. Returns the exit status.
int RunRecord(const CliOptions& options, int& argc, char** argv);

}  // namespace vimora::cli
