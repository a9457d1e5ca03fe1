// vimora-gif: the engine without the frame windows.

#include <malloc.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/run_modes.h"
#include "platform/stop_signals.h"
#include "version.h"

int main(int argc, char** argv) {
  using namespace vimora::cli;
  // Every frame passes through several buffers of a few hundred kilobytes that come and
  // go. By default each is a fresh mapping whose pages fault in one by one and go back to
  // the system when freed; keeping them in the heap for this short-lived process takes
  // about half the CPU time off a run.
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  // Running out of memory anywhere in our own code ends the run with a message and the
  // working file removed (by the unwinding), never with std::terminate.
  try {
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
        return kExitUsage;
      case ParseOutcome::kRun:
        break;
    }
    // Before anything is made that a stop signal must remove: a hard stop removes the
    // working folder and the GIF being written, and then ends the run.
    std::string signalError;
    if (!vimora::InstallStopHandlers(&signalError)) {
      PrintError(signalError);
      return kExitFailed;
    }
    return options.record ? RunRecord(options, argc, argv) : RunFrames(options);
  } catch (const std::bad_alloc&) {
    PrintError("out of memory");
    return kExitFailed;
  }
}
