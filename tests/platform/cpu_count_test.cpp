#include "platform/cpu_count.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace vimora {
namespace {

TEST(CpuCountTest, CpuMaxTextGivesTheCpusItsQuotaPaysFor) {
  const struct {
    const char* text;
    int cpus;
  } cases[] = {
      {"max 100000\n", 0},         // no limit
      {"max\n", 0},                //
      {"200000 100000\n", 2},      // two whole CPUs
      {"150000 100000\n", 2},      // one and a half keeps two busy part of the time
      {"100001 100000\n", 2},      // just over one
      {"100000 100000", 1},        // no newline
      {"50000 100000\n", 1},       // half a CPU is still one thread's worth
      {"1000 100000\n", 1},        // the kernel's smallest quota
      {"400000 50000\n", 8},       // a shorter period
      {"  300000\t100000 \n", 3},  // blanks around the fields
      {"", 0},
      {"200000\n", 0},  // no period
      {"200000 0\n", 0},
      {"-1 100000\n", 0},
      {"0 100000\n", 0},
      {"abc 100000\n", 0},
      {"200000 100000 7\n", 0},  // more than two fields
      {"200000 100000x\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CpusOfCpuMax(c.text), c.cpus) << '"' << c.text << '"';
}

TEST(CpuCountTest, QuotaAndPeriodRoundUpAndRefuseNonsense) {
  EXPECT_EQ(CpusOfQuota(-1, 100000), 0);  // cgroup v1's "no limit"
  EXPECT_EQ(CpusOfQuota(250000, 100000), 3);
  EXPECT_EQ(CpusOfQuota(100000, -5), 0);
  EXPECT_EQ(CpusOfQuota(1LL << 62, 1), INT32_MAX);
}

TEST(CpuCountTest, TheFewestKnownCountWinsAndTheMachinesOnlyWithoutAMask) {
  const struct {
    int affinity, quota, hardware, cpus;
  } cases[] = {
      {8, 0, 15, 8},   // the mask, not the machine
      {8, 2, 15, 2},   // a quota below the mask
      {2, 6, 15, 2},   // a mask below the quota
      {0, 0, 15, 15},  // nothing but the machine's count
      {0, 3, 15, 3},   // a quota below the machine's count
      {0, 3, 0, 3},    // only a quota
      {0, 0, 0, 1},    // nothing known: one thread
      {-1, -1, -1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FewestCpus(c.affinity, c.quota, c.hardware), c.cpus)
        << c.affinity << " " << c.quota << " " << c.hardware;
  }
}

// The probe's count when started with argv (taskset and its arguments, or nothing), or -1
// when it cannot be run or does not answer within a few seconds.
int ProbeCount(std::vector<std::string> argv) {
  argv.push_back(CPU_COUNT_PROBE);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return -1;
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buffer[64];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return -1;
  return std::stoi(out);
}

// The first n CPUs of this process's own mask, as taskset's list.
std::string FirstCpus(int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "";
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE && n > 0; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on "," + std::string at -O3.
    if (!list.empty()) list.push_back(',');
    list.append(std::to_string(cpu));
    --n;
  }
  return n == 0 ? list : "";
}

TEST(CpuCountTest, AProcessStartedOnFewerCpusCountsOnlyThose) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  const int ours = CPU_COUNT(&own);
  // Unrestricted, the probe sees at most this process's mask (less under a quota).
  const int free = ProbeCount({});
  ASSERT_GE(free, 1);
  EXPECT_LE(free, ours);
  EXPECT_EQ(UsableCpuCount(), free);

  const std::string one = FirstCpus(1);
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(ProbeCount({"taskset", "-c", one}), 1);
  if (ours < 2) GTEST_SKIP() << "this process may use one CPU only";
  const std::string two = FirstCpus(2);
  EXPECT_EQ(ProbeCount({"taskset", "-c", two}), std::min(2, free));
}

}  // namespace
}  // namespace vimora
