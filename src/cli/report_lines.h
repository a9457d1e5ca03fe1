#pragma once

#include <string>

#include "engine/engine_report.h"

namespace vimora::cli {

// The engine's report as one English sentence (or a few), as vimora-gif prints it.
std::string EnglishReport(const EngineReport& report);

}  // namespace vimora::cli
