/*
 * Runs vimora-gif as a child process and gathers its output and how it ended. Start forks and
 * sends the child's stdout and stderr to two fixed file names in dir, then Exec replaces the child
 * with the program. Wait reaps that pid before reading the same files, so both calls need the same
 * dir, and a run must be waited for before another starts there.
 */
#include "cli/cli_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vimora::test {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// In a child that is about to become vimora-gif: applies the limits and runs it.
[[noreturn]] void Exec(const Launch& launch) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Names mapped to nullopt are dropped here and not added back below, so {"DISPLAY", nullopt}
    // unsets DISPLAY.
    if (!launch.env.count(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : launch.env) {
    if (value) env.push_back(name + "=" + *value);
  }
  std::vector<std::string> args;
  if (launch.runAs) {
    args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(launch.runAs->first),
            "--regid=" + std::to_string(launch.runAs->second), "--clear-groups", "--"};
  }
  args.push_back(VIMORA_GIF_BINARY);
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  if (launch.fileSizeLimit != RLIM_INFINITY) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (launch.addressSpaceLimit != RLIM_INFINITY) {
    rlimit limit{launch.addressSpaceLimit, launch.addressSpaceLimit};
    setrlimit(RLIMIT_AS, &limit);
  }
  // An ignored signal stays ignored across execve, so the setting reaches the program.
  for (int s : launch.ignoredSignals) signal(s, SIG_IGN);
  // These point into args and env, which must not change from here on.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  execve(argv[0], argv.data(), envp.data());
  // Reached only when execve fails; _exit skips the exit handlers and stdio buffers copied from
  // the parent.
  _exit(127);
}

// Starts vimora-gif with stdout and stderr going to files in dir; returns its pid.
pid_t Start(const Launch& launch, const std::string& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open((dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    Exec(launch);
  }
  return pid;
}

CliRun Wait(pid_t pid, const std::string& dir) {
  CliRun run;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exited = WIFEXITED(status);
  // A child killed by SIGINT gives exited false and status 2.
  run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  run.out = Slurp(dir + "/stdout.txt");
  run.err = Slurp(dir + "/stderr.txt");
  return run;
}

}  // namespace vimora::test
