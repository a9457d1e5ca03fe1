// Any command line through vimora-gif's parser (arguments separated by NUL bytes): an
// accepted one holds values the program can use, a refused one says why in one line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "cli/cli_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) args.push_back(current);

  vimora::cli::CliOptions options;
  std::string error;
  switch (vimora::cli::ParseCli(args, &options, &error)) {
    case vimora::cli::ParseOutcome::kRun: {
      if (options.output.empty() || options.gifRate < 1 || options.scale < 1) abort();
      if (options.record) {
        if (!options.frames.empty() || options.width < 1 || options.height < 1) abort();
        if (static_cast<long long>(options.left) + options.width >
                std::numeric_limits<int>::max() ||
            static_cast<long long>(options.top) + options.height > std::numeric_limits<int>::max())
          abort();
        if (options.captureRate < 1 || options.captureRate > 1000) abort();
        if (!(options.seconds >= 0) || !std::isfinite(options.seconds)) abort();
      } else if (options.frames.empty()) {
        abort();
      }
      break;
    }
    case vimora::cli::ParseOutcome::kError:
      if (error.empty()) abort();
      // The message is one line a terminal shows as it stands.
      for (unsigned char c : error)
        if (c < 0x20 || c == 0x7f) abort();
      break;
    case vimora::cli::ParseOutcome::kHelp:
    case vimora::cli::ParseOutcome::kVersion:
      break;
  }
  return 0;
}
