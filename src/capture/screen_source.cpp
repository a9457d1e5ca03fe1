#include "capture/screen_source.h"

#include "capture/x11_screen_source.h"

namespace vimora {

std::unique_ptr<ScreenSource> CreateScreenSource(std::string* error) {
  return CreateScreenSourceWith(ScreenSourceOptions{}, error);
}

std::unique_ptr<ScreenSource> CreateScreenSourceWith(const ScreenSourceOptions& options,
                                                     std::string* error) {
  return X11ScreenSource::Open(options, error);
}

}  // namespace vimora
