#pragma once
// How a failed expectation shows the engine's typed report: every field, so that a
// failure says which code and details came instead, without any front end's wording.
#include <ostream>

#include "engine/engine_report.h"

namespace vimora {

inline std::ostream& operator<<(std::ostream& os, const EngineReport& r) {
  if (r.empty()) return os << "no report";
  os << "report code " << static_cast<int>(r.code) << ", step " << static_cast<int>(r.step);
  if (!r.path.empty()) os << ", path " << r.path;
  if (!r.text.empty()) os << ", text \"" << r.text << '"';
  os << ", sizes " << r.sizes[0] << ' ' << r.sizes[1] << ' ' << r.sizes[2] << ", frames kept "
     << r.framesKept;
  return os;
}

}  // namespace vimora
