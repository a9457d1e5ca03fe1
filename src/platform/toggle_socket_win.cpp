#include "platform/toggle_socket.h"

#include <cstdio>

namespace vimora {

// Windows gives every program its global key (RegisterHotKey): the key is the way there,
// and no command line is needed to reach a running program.

std::string ToggleSocketPath(bool, std::string* error) {
  *error = "vimora --toggle is not available on Windows";
  return {};
}

ToggleResult SendToggle(std::string* message) {
  *message = "vimora --toggle is not available on Windows: use the start/stop key";
  return ToggleResult::kFailed;
}

int RunToggleCommand() {
  std::string message;
  static_cast<void>(SendToggle(&message));  // it can only say why not
  std::fprintf(stderr, "vimora --toggle: %s\n", message.c_str());
  return 1;
}

class ToggleServer::Impl {
 public:
  std::string path;
};

ToggleServer::ToggleServer(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {}

ToggleServer::~ToggleServer() = default;

bool ToggleServer::Listen(std::string* error) {
  error->clear();
  return false;
}

const std::string& ToggleServer::Path() const {
  return impl_->path;
}

void ToggleServer::Close() {}

}  // namespace vimora
