#include <sched.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/cpu_count.h"

namespace vimora {
namespace {

// CPUs in the affinity mask; 0 when it cannot be read. The set grows until it holds the
// kernel's mask, for machines with more CPUs than a cpu_set_t has bits.
int AffinityCpus() {
  for (int bits = 1024; bits <= (1 << 20); bits *= 2) {
    cpu_set_t* set = CPU_ALLOC(bits);
    if (!set) return 0;
    const size_t size = CPU_ALLOC_SIZE(bits);
    CPU_ZERO_S(size, set);
    const int got = sched_getaffinity(0, size, set);
    const int cpus = got == 0 ? CPU_COUNT_S(size, set) : 0;
    const bool tooSmall = got != 0 && errno == EINVAL;
    CPU_FREE(set);
    if (!tooSmall) return cpus;
  }
  return 0;
}

bool ReadSmallFile(const std::string& path, std::string* text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// The quota of the cgroup v2 the process is in and of each one above it, the tightest:
// a parent's limit holds for all below it. 0 without one.
int CgroupV2Cpus(const std::string& selfCgroups) {
  // Its line is "0::/path".
  std::istringstream lines(selfCgroups);
  std::string line, path;
  bool found = false;
  while (std::getline(lines, line)) {
    if (line.rfind("0::", 0) == 0) {
      path = line.substr(3);
      found = true;
    }
  }
  if (!found || path.empty() || path[0] != '/') return 0;
  int fewest = 0;
  for (;;) {
    std::string text;
    if (ReadSmallFile("/sys/fs/cgroup" + path + (path == "/" ? "" : "/") + "cpu.max", &text)) {
      const int cpus = CpusOfCpuMax(text);
      if (cpus > 0 && (fewest == 0 || cpus < fewest)) fewest = cpus;
    }
    if (path == "/") break;
    const size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return fewest;
}

// The quota of a cgroup v1 cpu controller ("N:cpu,cpuacct:/path" or "N:cpu:/path"), at
// the usual mount points; 0 without one.
int CgroupV1Cpus(const std::string& selfCgroups) {
  std::istringstream lines(selfCgroups);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on "," + std::string at -O3.
    std::string controllers(1, ',');
    controllers.append(line, first + 1, second - first - 1);
    controllers.push_back(',');
    if (controllers.find(",cpu,") == std::string::npos) continue;
    const std::string path = line.substr(second + 1);
    for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
      std::string quota, period;
      if (ReadSmallFile(mount + path + "/cpu.cfs_quota_us", &quota) &&
          ReadSmallFile(mount + path + "/cpu.cfs_period_us", &period)) {
        try {
          return CpusOfQuota(std::stoll(quota), std::stoll(period));
        } catch (const std::exception&) {
          return 0;
        }
      }
    }
  }
  return 0;
}

}  // namespace

int UsableCpuCount() {
  int quota = 0;
  std::string selfCgroups;
  if (ReadSmallFile("/proc/self/cgroup", &selfCgroups)) {
    quota = CgroupV2Cpus(selfCgroups);
    if (quota == 0) quota = CgroupV1Cpus(selfCgroups);
  }
  return FewestCpus(AffinityCpus(), quota, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace vimora
