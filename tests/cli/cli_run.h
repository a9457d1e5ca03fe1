#pragma once
// Runs the built vimora-gif as a child process, as a user would: with its output in
// files, or on a pseudo-terminal of its own.
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vimora::test {

struct CliRun {
  bool exited = false;
  int status = -1;  // exit status, or the signal that ended the run
  std::string out;
  std::string err;
};

// The whole content of a file; empty when it cannot be read.
std::string Slurp(const std::string& path);

struct Launch {
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;  // nullopt removes the variable
  rlim_t fileSizeLimit = RLIM_INFINITY;
  rlim_t addressSpaceLimit = RLIM_INFINITY;
  std::vector<int> ignoredSignals = {};  // ignored from the start, as nohup does
  // Runs it as this user and group, with no other groups (through setpriv), when set.
  std::optional<std::pair<uid_t, gid_t>> runAs = std::nullopt;
};

// In a child that is about to become vimora-gif: applies the limits and runs it.
[[noreturn]] void Exec(const Launch& launch);

// Starts vimora-gif with stdout and stderr going to files in dir; returns its pid.
pid_t Start(const Launch& launch, const std::string& dir);

// Waits for the run started by Start and collects what it wrote.
CliRun Wait(pid_t pid, const std::string& dir);

// vimora-gif on a pseudo-terminal of its own, as a person at a terminal runs it: what it
// shows there can be waited for, and Ctrl-C sent at the right moment.
class TerminalRun {
 public:
  explicit TerminalRun(const Launch& launch) {
    pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ == 0) Exec(launch);
  }
  ~TerminalRun() {
    if (terminal_ >= 0) close(terminal_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& shown() const { return shown_; }

  // Reads what the program shows until text appears (true) or it closes the terminal.
  bool ReadUntil(const std::string& text) {
    size_t from = 0;
    while (shown_.find(text, from) == std::string::npos) {
      from = shown_.size() > text.size() ? shown_.size() - text.size() : 0;
      if (!ReadSome()) return false;
    }
    return true;
  }

  // Reads to the end and waits for the program.
  CliRun Finish() {
    while (ReadSome()) {
    }
    CliRun run;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    run.err = shown_;
    return run;
  }

 private:
  bool ReadSome() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(terminal_, buffer, sizeof buffer);
      if (n > 0) {
        shown_.append(buffer, static_cast<size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;  // EIO once the program has ended and closed its side
    }
  }

  pid_t pid_ = -1;
  int terminal_ = -1;
  bool reaped_ = false;
  std::string shown_;
};

}  // namespace vimora::test
