#pragma once

#include <string>
#include <vector>

namespace vimora::cli {

struct CliOptions {
  int gifRate = 20;                 // GIF frames per second
  int scale = 50;                   // percent of the frames' size
  std::string output;               // -o
  std::vector<std::string> frames;  // PNG files in display order

  bool record = false;  // --record X,Y,W,H
  int left = 0, top = 0, width = 0, height = 0;
  double seconds = 0;    // --seconds; 0: until SIGINT
  int captureRate = 20;  // --capture-rate
  // --dialog-seconds: how long a Wayland desktop's screen-sharing dialog may stay
  // unanswered before the run gives up.
  double dialogSeconds = 120;
};

enum class ParseOutcome { kRun, kHelp, kVersion, kError };

// Reads the command line. On kError, *error holds one line naming the option or value
// at fault.
ParseOutcome ParseCli(const std::vector<std::string>& args, CliOptions* options,
                      std::string* error);

// The --help text.
std::string UsageText();

}  // namespace vimora::cli
