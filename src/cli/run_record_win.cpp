#include "cli/run_modes.h"

namespace vimora::cli {

// The Windows build has no recording path in vimora-gif yet (the engine's thread and the
// GDI screen source are not wired to it): say so instead of pretending to record.
int RunRecord(const CliOptions& /*options*/, int& /*argc*/, char** /*argv*/) {
  PrintError("--record is not available in this Windows build yet; make GIFs from PNG frames");
  return kExitFailed;
}

}  // namespace vimora::cli
