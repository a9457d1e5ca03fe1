/*
 * Turns the argument list into a filled CliOptions and an outcome, and supplies the help text.
 * Arguments are walked once from left to right, and the walk stops at the first fault or at a
 * request for help or the version. Values are checked on their own as they are met, while rules
 * that span several options wait until the walk is over, so options may come in any order. Number
 * parsing demands that the whole text be consumed, so trailing characters are refused. Error
 * messages are built from the raw arguments and made printable at the single public exit.
 */
#include "cli/cli_options.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "imaging/gif_limits.h"

namespace vimora::cli {
namespace {

// Accepts a decimal integer with an optional minus sign; std::from_chars skips no spaces and takes
// no plus sign, so " 5" and "+5" fail. *value may be overwritten even when the result is false:
// "12x" stores 12 before the end check fails. *outOfRange is set just for text that is a number
// throughout, so "99999999999" sets it and "99999999999x" does not.
bool ParseInt(const std::string& text, int* value, bool* outOfRange = nullptr) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  if (outOfRange) *outOfRange = ec == std::errc::result_out_of_range && ptr == end;
  return ec == std::errc() && ptr == end && !text.empty();
}

// The fixed format leaves an exponent unread, so "1e3" stops at the "e" and fails the end check.
// from_chars does accept "inf" and "nan", which is why the finiteness test is needed. The sign and
// the upper limit are left to the caller.
bool ParseSeconds(const std::string& text, double* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value, std::chars_format::fixed);
  return ec == std::errc() && ptr == end && !text.empty() && std::isfinite(*value);
}

// X,Y,W,H with a positive width and height and a rectangle that fits in 32-bit
// coordinates. Empty when it is fine, else the message.
std::string ParseRegion(const std::string& text, CliOptions* options) {
  const std::string usage =
      "--record needs X,Y,W,H with a width and height of at least 1: '" + text + "'";
  int parts[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = text.find(',', start);
    // The first three numbers must be followed by a comma and the fourth must not be: "1,2,3"
    // fails at i = 2, and "1,2,3,4,5" at i = 3.
    if ((i < 3) == (comma == std::string::npos)) return usage;
    const std::string part = text.substr(start, i < 3 ? comma - start : std::string::npos);
    bool outOfRange = false;
    if (!ParseInt(part, &parts[i], &outOfRange)) {
      // A number that is well formed but too large gets its own message, since the usage text
      // would not tell the user what is wrong with it.
      if (!outOfRange) return usage;
      return "--record: " + part + " is out of range; each of X,Y,W,H must lie between " +
             std::to_string(std::numeric_limits<int>::min()) + " and " +
             std::to_string(std::numeric_limits<int>::max()) + ": '" + text + "'";
    }
    // On the last pass comma is npos and this wraps to 0, which is harmless because the loop ends
    // there.
    start = comma + 1;
  }
  if (parts[2] < 1 || parts[3] < 1) return usage;
  // Summed in 64 bits because the int sum could overflow: 2147483647,0,1,1 gives a right edge of
  // 2147483648, which is refused. Negative X and Y are allowed, so -1920,0,1920,1080 passes with a
  // right edge of 0.
  const long long right = static_cast<long long>(parts[0]) + parts[2];
  const long long bottom = static_cast<long long>(parts[1]) + parts[3];
  if (right > std::numeric_limits<int>::max() || bottom > std::numeric_limits<int>::max()) {
    return "--record: the rectangle ends beyond the largest coordinate, " +
           std::to_string(std::numeric_limits<int>::max()) + " (X + W and Y + H must not " +
           "exceed it): '" + text + "'";
  }
  // Stored only after every check has passed, so a refused rectangle leaves the options as they
  // were.
  options->left = parts[0];
  options->top = parts[1];
  options->width = parts[2];
  options->height = parts[3];
  return {};
}

}  // namespace

// The defaults and limits quoted here are typed by hand and must be kept in step with CliOptions
// and the checks in ParseArguments. The preprocessor picks one paragraph about the screen, and the
// compiler joins the adjacent literals into one string.
std::string UsageText() {
  return "Usage: vimora-gif [--rate N] [--scale PERCENT] -o OUT.gif FRAME.png [FRAME.png ...]\n"
         "       vimora-gif --record X,Y,W,H [--seconds S] [--capture-rate N] [--rate N]\n"
         "                  [--scale PERCENT] [--dialog-seconds S] -o OUT.gif\n"
         "\n"
         "Turns PNG frames of one size, in display order, or a recording of a rectangle of\n"
         "the screen, into an animated GIF that loops for ever: one shared palette of 256\n"
         "colours, identical neighbouring frames joined. A frame may be at most 16384\n"
         "pixels a side; a larger PNG is refused from its header.\n"
         "\n"
#ifdef _WIN32
         "The screen is the Windows desktop: every monitor, in physical pixels, with the\n"
         "primary monitor's top left corner at 0,0.\n"
#else
         "The screen is the X display named by DISPLAY, or, in a Wayland session\n"
         "(WAYLAND_DISPLAY set), the desktop's screen-cast portal. There the desktop asks\n"
         "once which screen may be recorded; the permission is kept in pelasi.ini in the\n"
         "configuration folder ($APPDATA, else $XDG_CONFIG_HOME, else ~/.config; section\n"
         "[Portal], key RestoreToken; the file is then readable by its owner only), which\n"
         "the desktop program Vimora shares, so later runs do not ask. --seconds counts\n"
         "from the first frame, not from the question. VIMORA_CAPTURE=x11 or portal\n"
         "chooses the path by hand.\n"
#endif
         "\n"
         "  -o OUT.gif            the GIF to write; replaced only when it is complete, keeping\n"
         "                        the old file's permissions; a symbolic link gets the GIF\n"
         "                        in the file it points to; - writes to standard output\n"
         "  --rate N              GIF frames per second, 1 to 50 (default 20); each frame\n"
         "                        shows for 100/N hundredths of a second\n"
         "  --scale PERCENT       size of the GIF relative to the frames (default 50)\n"
         "  --record X,Y,W,H      record this screen rectangle instead of reading frames\n"
         "  --seconds S           how long to record; without it, until Ctrl-C\n"
         "  --capture-rate N      frames grabbed per second while recording (default 20,\n"
         "                        at most 1000)\n"
         "  --dialog-seconds S    how long to wait for an answer to the desktop's\n"
         "                        screen-sharing dialog (Wayland; default 120)\n"
         "  --help                show this text\n"
         "  --version             show the version\n"
         "\n"
         "Ctrl-C while recording ends the recording and makes the GIF of what was captured;\n"
         "Ctrl-C at any other time, or a second one, abandons the run and leaves no file.\n"
         "\n"
         "Exit status:\n"
         "  0  the GIF was written\n"
         "  1  no GIF was written (the message says why)\n"
         "  2  bad command line\n"
         "  3  the recording stopped early by itself (the display went away, the screen\n"
         "     cast ended, the disk of the working folder filled up, memory ran out): the\n"
         "     GIF of what was captured was written, and a line says why\n";
}

namespace {

// Writes into *options as it goes, so after an error some fields may already have changed. A
// repeated option overrides the earlier one, while frame names accumulate.
ParseOutcome ParseArguments(const std::vector<std::string>& args, CliOptions* options,
                            std::string* error) {
  // These record that an option was given, which its value cannot show: --capture-rate 20 equals
  // the default, yet must still be refused without --record.
  bool haveSeconds = false;
  bool haveCaptureRate = false;
  bool haveDialogSeconds = false;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" counts as a frame name, as does anything after "--", even if it starts with a
    // dash.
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
    // Splits at the first "=", so --output=a=b.gif names a=b.gif. The short form is not split:
    // -o=x stays whole and is reported as unknown.
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      inlineValue = true;
    }
    const bool takesValue = arg == "-o" || arg == "--output" || arg == "--rate" ||
                            arg == "--scale" || arg == "--record" || arg == "--seconds" ||
                            arg == "--capture-rate" || arg == "--dialog-seconds";
    if (!takesValue) {
      *error = "unknown option '" + args[i] + "' (see --help)";
      return ParseOutcome::kError;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        *error = "option '" + arg + "' needs a value";
        return ParseOutcome::kError;
      }
      // The next argument is taken whatever it looks like, which lets "-o -" and "--record
      // -10,0,5,5" work. Advancing i keeps it from being read again as an option or a frame.
      value = args[++i];
    }

    if (arg == "-o" || arg == "--output") {
      if (value.empty()) {
        *error = "option '-o' needs a file name";
        return ParseOutcome::kError;
      }
      options->output = value;
    } else if (arg == "--rate") {
      // A frame shows for 100 / rate hundredths: above 50 that is under 2, which viewers
      // stretch to 10, and above 100 it is 0.
      if (!ParseInt(value, &options->gifRate) || options->gifRate < 1 ||
          options->gifRate > kMaxGifRate) {
        *error = "--rate must be a whole number of frames per second from 1 to " +
                 std::to_string(kMaxGifRate) + ": '" + value + "'";
        return ParseOutcome::kError;
      }
    } else if (arg == "--scale") {
      if (!ParseInt(value, &options->scale) || options->scale < 1) {
        *error = "--scale must be a whole number of percent, at least 1: '" + value + "'";
        return ParseOutcome::kError;
      }
    } else if (arg == "--record") {
      *error = ParseRegion(value, options);
      // An empty message means success here, so *error is left empty when the rectangle is
      // accepted.
      if (!error->empty()) return ParseOutcome::kError;
      options->record = true;
    } else if (arg == "--seconds") {
      // Zero must be refused because a stored 0 means recording until SIGINT.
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
    } else if (arg == "--dialog-seconds") {
      if (!ParseSeconds(value, &options->dialogSeconds) || options->dialogSeconds <= 0 ||
          options->dialogSeconds > 24 * 3600) {
        *error =
            "--dialog-seconds must be a number of seconds above 0, at most 86400: '" + value + "'";
        return ParseOutcome::kError;
      }
      haveDialogSeconds = true;
    }
  }

  // From here on the checks need the whole command line, since --record may come after the options
  // that depend on it.
  if (options->output.empty()) {
    *error = "no output file: name the GIF with -o OUT.gif";
    return ParseOutcome::kError;
  }
  if (options->record) {
    if (!options->frames.empty()) {
      *error = "--record takes no frame files, but got '" + options->frames.front() + "'";
      return ParseOutcome::kError;
    }
  } else {
    if (haveSeconds || haveCaptureRate || haveDialogSeconds) {
      *error = std::string(haveSeconds       ? "--seconds"
                           : haveCaptureRate ? "--capture-rate"
                                             : "--dialog-seconds") +
               " is for --record only";
      return ParseOutcome::kError;
    }
    if (options->frames.empty()) {
      *error = "no frames: give the PNG files in display order after the options";
      return ParseOutcome::kError;
    }
  }
  return ParseOutcome::kRun;
}

// Control characters as \xNN.
std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // escaped as control characters; UTF-8 text passes unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      // The high half of the byte comes first, so a line feed, 0x0a, becomes \x0a.
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Wraps ParseArguments so that its many error returns share one escaping step. Only kRun means the
// closing checks have passed; after kHelp or kVersion the options may be partly filled.
ParseOutcome ParseCli(const std::vector<std::string>& args, CliOptions* options,
                      std::string* error) {
  const ParseOutcome outcome = ParseArguments(args, options, error);
  // A message quotes the values as given: a line end or an escape sequence in one must
  // not reach the terminal as such.
  if (outcome == ParseOutcome::kError) *error = Printable(*error);
  return outcome;
}

}  // namespace vimora::cli
