// vimora-gif: the engine without the frame windows.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/run_modes.h"
#include "version.h"

int main(int argc, char** argv) {
  using namespace vimora::cli;
  const std::vector<std::string> args(argv + 1, argv + argc);
  CliOptions options;
  std::string error;
  switch (ParseCli(args, &options, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case ParseOutcome::kVersion:
      std::printf("vimora-gif %s\n", VIMORA_VERSION_STRING);
      return 0;
    case ParseOutcome::kError:
      PrintError(error);
      return 2;
    case ParseOutcome::kRun:
      break;
  }
  return options.record ? RunRecord(options, argc, argv) : RunFrames(options);
}
