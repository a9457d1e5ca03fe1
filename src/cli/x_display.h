#pragma once

#include <memory>
#include <string>

struct xcb_connection_t;

namespace vimora::cli {

// A connection to the X display to be recorded, held for the whole run. An X server
// without -noreset starts afresh whenever its last client leaves, and one that does so
// between our checks and the engine's own connection refuses the engine; a client that
// stays keeps it up.
class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // False with the reason, in the user's words, when the display cannot be opened.
  [[nodiscard]] bool Open(const std::string& name, std::string* error);
  // The size of its screen.
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace vimora::cli
