#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vimora::test {

// A private desktop for screen-cast tests: a runtime directory of its own, a session
// bus (dbus-daemon), the PipeWire daemon with wireplumber, and the test portal
// (test_portal.py). Exports XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS for the rest
// of the process; the destructor stops everything it started and removes the folder.
class PortalEnvironment {
 public:
  PortalEnvironment() = default;
  ~PortalEnvironment();
  PortalEnvironment(const PortalEnvironment&) = delete;
  PortalEnvironment& operator=(const PortalEnvironment&) = delete;

  // False with *error when a part did not come up.
  bool Start(const std::string& portalScript, std::string* error);
  // With the test portal of this source tree.
  bool Start(std::string* error);

 private:
  bool StartAll(const std::string& portalScript, std::string* error);
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& log);

  std::string dir_;
  std::vector<pid_t> children_;
};

}  // namespace vimora::test
