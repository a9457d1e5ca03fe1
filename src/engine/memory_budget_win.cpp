#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "engine/memory_budget.h"

namespace vimora {

namespace {

// JobObjectMemoryUsageInformation (Windows 8 and later) is missing from mingw-w64's
// headers; the class and its answer as Windows defines them.
constexpr auto kJobMemoryUsageClass = static_cast<JOBOBJECTINFOCLASS>(28);
struct JobMemoryUsage {
  ULONG64 JobMemory;
  ULONG64 PeakJobMemoryUsed;
};

}  // namespace

std::vector<CgroupMemory> ReadJobLimits() {
  std::vector<CgroupMemory> limits;
  // A null handle asks about the job the calling process is in; outside a job the call
  // fails, and there is no limit.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &info, sizeof info,
                                 nullptr))
    return limits;
  const DWORD flags = info.BasicLimitInformation.LimitFlags;
  if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) {
    // The limit counts the process's committed memory, its private bytes.
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    uint64_t used = 0;
    if (GetProcessMemoryInfo(GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters))
      used = counters.PrivateUsage;
    limits.push_back({static_cast<uint64_t>(info.ProcessMemoryLimit), used});
  }
  if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) {
    // The job's present commit where the system tells it, else its peak: never less than
    // the present one, so the budget errs on the small side.
    JobMemoryUsage usage{};
    const uint64_t used =
        QueryInformationJobObject(nullptr, kJobMemoryUsageClass, &usage, sizeof usage, nullptr)
            ? usage.JobMemory
            : static_cast<uint64_t>(info.PeakJobMemoryUsed);
    limits.push_back({static_cast<uint64_t>(info.JobMemoryLimit), used});
  }
  return limits;
}

size_t MemoryBudget() {
  MemoryFacts facts;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) {
    facts.physical = status.ullTotalPhys;
    facts.addressSpaceLimit = status.ullTotalVirtual;
    facts.addressSpaceUsed = status.ullTotalVirtual - status.ullAvailVirtual;
    // ullTotalPageFile and ullAvailPageFile are the system's commit limit and what is left
    // of it, not the paging file's size.
    facts.dataLimit = status.ullTotalPageFile;
    facts.dataUsed = status.ullTotalPageFile - status.ullAvailPageFile;
  }
  facts.cgroups = ReadJobLimits();
  return MemoryBudgetFrom(facts);
}

}  // namespace vimora
