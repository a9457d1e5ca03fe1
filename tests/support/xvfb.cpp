/*
 * Starts a private Xvfb as a child process and learns its display number through a pipe, as the
 * server picks a free number itself and writes it there. The constructor returns once the number
 * or a failure is known. StartTestDisplay puts the result in DISPLAY, so it must run before
 * anything connects.
 */
#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace vimora::test {

Xvfb::Xvfb(const std::string& screen, const std::string& extra) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  std::vector<std::string> args = {"Xvfb",     "-displayfd", std::to_string(fds[1]),
                                   "-screen",  "0",          screen,
                                   "-noreset", "-nolisten",  "tcp"};
  std::istringstream more(extra);
  // Splits at white space only; quotes do not group words.
  for (std::string word; more >> word;) args.push_back(word);

  pid_t pid = fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    // The display fd must survive exec; everything else of ours closes.
    fcntl(fds[1], F_SETFD, 0);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      if (!getenv("VIMORA_TEST_XVFB_VERBOSE")) dup2(devnull, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("Xvfb", argv.data());
    // Skips the parent's exit handlers in the forked copy; the parent sees the pipe close.
    _exit(127);
  }
  // With this copy open, read would never report the end of a server that died.
  close(fds[1]);
  pid_ = pid;

  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (true) {
    // The 20 s apply to each byte, not to the whole number.
    int r = poll(&p, 1, 20000);
    if (r <= 0) {
      error_ = "Xvfb did not report a display within 20 s";
      break;
    }
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) {
      error_ = "Xvfb exited before reporting a display (is it installed?)";
      break;
    }
    // "99" and a newline give the display ":99".
    if (c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (!error_.empty() || number.empty()) {
    if (error_.empty()) error_ = "Xvfb reported no display";
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // Already reaped, so the destructor must not signal this pid again.
    pid_ = -1;
    return;
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool StartTestDisplay(const std::string& screen) {
  // An empty variable counts as unset.
  if (const char* given = getenv("VIMORA_TEST_DISPLAY"); given && *given) {
    setenv("DISPLAY", given, 1);
    return true;
  }
  // Lives until the process ends; its destructor stops the server at exit.
  static std::unique_ptr<Xvfb> server;
  server = std::make_unique<Xvfb>(screen);
  if (!server->ok()) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", server->error().c_str());
    return false;
  }
  setenv("DISPLAY", server->display().c_str(), 1);
  return true;
}

}  // namespace vimora::test
