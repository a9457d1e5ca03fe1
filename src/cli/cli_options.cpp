#include "cli/cli_options.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vimora::cli {
namespace {

bool ParseInt(const std::string& text, int* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && !text.empty();
}

bool ParseSeconds(const std::string& text, double* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value, std::chars_format::fixed);
  return ec == std::errc() && ptr == end && !text.empty() && std::isfinite(*value);
}

// X,Y,W,H with a positive width and height and a rectangle that fits in 32-bit
// coordinates.
bool ParseRegion(const std::string& text, CliOptions* options) {
  int parts[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = text.find(',', start);
    if ((i < 3) == (comma == std::string::npos)) return false;
    const std::string part = text.substr(start, i < 3 ? comma - start : std::string::npos);
    if (!ParseInt(part, &parts[i])) return false;
    start = comma + 1;
  }
  if (parts[2] < 1 || parts[3] < 1) return false;
  const long long right = static_cast<long long>(parts[0]) + parts[2];
  const long long bottom = static_cast<long long>(parts[1]) + parts[3];
  if (right > std::numeric_limits<int>::max() || bottom > std::numeric_limits<int>::max()) {
    return false;
  }
  options->left = parts[0];
  options->top = parts[1];
  options->width = parts[2];
  options->height = parts[3];
  return true;
}

}  // namespace

std::string UsageText() {
  return "Usage: vimora-gif [--rate N] [--scale PERCENT] -o OUT.gif FRAME.png [FRAME.png ...]\n"
         "       vimora-gif --record X,Y,W,H --seconds S [--capture-rate N] [--rate N]\n"
         "                  [--scale PERCENT] -o OUT.gif\n"
         "\n"
         "Turns PNG frames of one size, in display order, or a recording of a rectangle of\n"
         "the X display named by DISPLAY, into an animated GIF that loops for ever: one\n"
         "shared palette of 256 colours, identical neighbouring frames joined.\n"
         "\n"
         "  -o OUT.gif            the GIF to write; replaced only when it is complete\n"
         "  --rate N              GIF frames per second (default 20); each frame shows\n"
         "                        for 100/N hundredths of a second\n"
         "  --scale PERCENT       size of the GIF relative to the frames (default 50)\n"
         "  --record X,Y,W,H      record this screen rectangle instead of reading frames\n"
         "  --seconds S           how long to record\n"
         "  --capture-rate N      frames grabbed per second while recording (default 20,\n"
         "                        at most 1000)\n"
         "  --help                show this text\n"
         "  --version             show the version\n"
         "\n"
         "Exit status: 0 when the GIF was written, 1 when it could not be made, 2 for a\n"
         "bad command line.\n";
}

ParseOutcome ParseCli(const std::vector<std::string>& args, CliOptions* options,
                      std::string* error) {
  bool haveSeconds = false;
  bool haveCaptureRate = false;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      options->frames.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") return ParseOutcome::kHelp;
    if (arg == "--version") return ParseOutcome::kVersion;

    // Options with a value: "--name VALUE" or "--name=VALUE".
    std::string value;
    const size_t equals = arg.find('=');
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      inlineValue = true;
    }
    const bool takesValue = arg == "-o" || arg == "--output" || arg == "--rate" ||
                            arg == "--scale" || arg == "--record" || arg == "--seconds" ||
                            arg == "--capture-rate";
    if (!takesValue) {
      *error = "unknown option '" + args[i] + "' (see --help)";
      return ParseOutcome::kError;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        *error = "option '" + arg + "' needs a value";
        return ParseOutcome::kError;
      }
      value = args[++i];
    }

    if (arg == "-o" || arg == "--output") {
      if (value.empty()) {
        *error = "option '-o' needs a file name";
        return ParseOutcome::kError;
      }
      options->output = value;
    } else if (arg == "--rate") {
      if (!ParseInt(value, &options->gifRate) || options->gifRate < 1) {
        *error = "--rate must be a whole number of frames per second, at least 1: '" + value + "'";
        return ParseOutcome::kError;
      }
    } else if (arg == "--scale") {
      if (!ParseInt(value, &options->scale) || options->scale < 1) {
        *error = "--scale must be a whole number of percent, at least 1: '" + value + "'";
        return ParseOutcome::kError;
      }
    } else if (arg == "--record") {
      if (!ParseRegion(value, options)) {
        *error = "--record needs X,Y,W,H with a width and height of at least 1: '" + value + "'";
        return ParseOutcome::kError;
      }
      options->record = true;
    } else if (arg == "--seconds") {
      if (!ParseSeconds(value, &options->seconds) || options->seconds <= 0 ||
          options->seconds > 24 * 3600) {
        *error = "--seconds must be a number of seconds above 0, at most 86400: '" + value + "'";
        return ParseOutcome::kError;
      }
      haveSeconds = true;
    } else if (arg == "--capture-rate") {
      // 1000 / rate is the timer period in milliseconds; above 1000 it would be 0,
      // which records nothing.
      if (!ParseInt(value, &options->captureRate) || options->captureRate < 1 ||
          options->captureRate > 1000) {
        *error = "--capture-rate must be a whole number from 1 to 1000: '" + value + "'";
        return ParseOutcome::kError;
      }
      haveCaptureRate = true;
    }
  }

  if (options->output.empty()) {
    *error = "no output file: name the GIF with -o OUT.gif";
    return ParseOutcome::kError;
  }
  if (options->record) {
    if (!options->frames.empty()) {
      *error = "--record takes no frame files, but got '" + options->frames.front() + "'";
      return ParseOutcome::kError;
    }
    if (!haveSeconds) {
      *error = "--record needs --seconds S";
      return ParseOutcome::kError;
    }
  } else {
    if (haveSeconds || haveCaptureRate) {
      *error = std::string(haveSeconds ? "--seconds" : "--capture-rate") + " is for --record only";
      return ParseOutcome::kError;
    }
    if (options->frames.empty()) {
      *error = "no frames: give the PNG files in display order after the options";
      return ParseOutcome::kError;
    }
  }
  return ParseOutcome::kRun;
}

}  // namespace vimora::cli
