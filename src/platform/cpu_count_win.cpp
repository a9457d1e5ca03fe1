#include <windows.h>

#include <bitset>
#include <climits>
#include <thread>

#include "platform/cpu_count.h"

namespace vimora {
namespace {

// CPUs of the process's affinity mask (its processor group's); 0 when it cannot be read.
int AffinityCpus() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  return static_cast<int>(std::bitset<sizeof(DWORD_PTR) * CHAR_BIT>(process).count());
}

// A hard cap on the CPU rate of the job the process runs in, as CPUs; 0 without one.
// The rate is in hundredths of a percent of all the machine's CPUs.
int JobCapCpus() {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                 nullptr)) {
    return 0;  // no job, or no rate control
  }
  const DWORD wanted = JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
  if ((rate.ControlFlags & wanted) != wanted) return 0;
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return CpusOfQuota(static_cast<long long>(rate.CpuRate) * info.dwNumberOfProcessors, 10000);
}

}  // namespace

int UsableCpuCount() {
  return FewestCpus(AffinityCpus(), JobCapCpus(),
                    static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace vimora
