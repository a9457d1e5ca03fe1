#include "capture/portal/portal_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace vimora::test {

namespace {

// Waits for a condition that another process makes true; generous, as the machine
// may be loaded.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool CanConnect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

bool NameOwned(const std::string& name) {
  const std::string command =
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:" +
      name + " 2>/dev/null | grep -q 'boolean true'";
  return std::system(command.c_str()) == 0;
}

}  // namespace

pid_t PortalEnvironment::Spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. The child ends with the test
    // program, even when that is killed before its destructors run.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid > 0) children_.push_back(pid);
  return pid;
}

bool PortalEnvironment::Start(const std::string& portalScript, std::string* error) {
  const bool ok = StartAll(portalScript, error);
  if (!ok && !dir_.empty()) {
    // The folder goes with the environment: keep what the parts said in the message.
    std::ifstream log(dir_ + "/log");
    std::ostringstream text;
    text << log.rdbuf();
    // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) on "\n" + std::string.
    error->push_back('\n');
    error->append(text.str());
  }
  return ok;
}

bool PortalEnvironment::Start(std::string* error) {
  return Start(VIMORA_TEST_PORTAL_SCRIPT, error);
}

bool PortalEnvironment::StartAll(const std::string& portalScript, std::string* error) {
  char pattern[] = "/tmp/vimora-portal-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *error = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  dir_ = pattern;
  chmod(dir_.c_str(), 0700);
  const std::string runtime = dir_ + "/runtime";
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // wireplumber keeps state under these; none of the user's own files are touched.
  setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  unsetenv("PIPEWIRE_RUNTIME_DIR");
  unsetenv("PIPEWIRE_REMOTE");
  const std::string log = dir_ + "/log";

  const std::string busPath = runtime + "/bus";
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + busPath).c_str(), 1);
  // The bus's own configuration, not the system's session.conf: that one names the
  // system's service folders, and on a desktop machine the bus would then start the real
  // portal (and its backends) as soon as anything asks for org.freedesktop.portal.Desktop,
  // before the test portal takes the name. The only service folder here is empty.
  const std::string services = dir_ + "/services";
  const std::string busConfig = dir_ + "/bus.conf";
  mkdir(services.c_str(), 0700);
  {
    std::ofstream conf(busConfig);
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <keep_umask/>\n"
            "  <listen>unix:path="
         << busPath << "</listen>\n  <servicedir>" << services
         << "</servicedir>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";
    if (!conf) {
      *error = "cannot write the private bus's configuration";
      return false;
    }
  }
  if (Spawn({"dbus-daemon", "--config-file=" + busConfig, "--nofork", "--nopidfile"}, log) < 0 ||
      !WaitFor([&] { return CanConnect(busPath); }, std::chrono::seconds(60))) {
    *error = "the private session bus did not start";
    return false;
  }
  const std::string pipewireSocket = runtime + "/pipewire-0";
  if (Spawn({"pipewire"}, log) < 0 ||
      !WaitFor([&] { return CanConnect(pipewireSocket); }, std::chrono::seconds(60))) {
    *error = "pipewire did not start";
    return false;
  }
  if (Spawn({"wireplumber"}, log) < 0) {
    *error = "wireplumber did not start";
    return false;
  }
  // The system interpreter: python3-dbus and python3-gi are installed for it.
  if (Spawn({"/usr/bin/python3", portalScript}, log) < 0 ||
      !WaitFor([] { return NameOwned("org.vimora.TestPortal"); }, std::chrono::seconds(60))) {
    *error = "the test portal did not start";
    return false;
  }
  return true;
}

PortalEnvironment::~PortalEnvironment() {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    kill(*it, SIGTERM);
    int status = 0;
    waitpid(*it, &status, 0);
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

}  // namespace vimora::test
