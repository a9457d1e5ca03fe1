#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vimora {

// How many bytes the process may still take for frames and GIF work: the smallest of
// half the physical memory, what the address-space and data limits leave, and what
// every limiting cgroup (v2) leaves; on Windows, what the user address space and the
// system's commit limit leave, and the limits of the job object the process runs in.
// Read afresh on every call.
size_t MemoryBudget();

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// A cgroup with a memory.max of its own, or a job object's memory limit: the limit and
// its present usage.
struct CgroupMemory {
  uint64_t max = kNoLimit;
  uint64_t current = 0;
};

// What MemoryBudget() reads from the system, so that the rule can be tried on any
// numbers. A limit of kNoLimit is no limit; a physical size of 0 is unknown.
// On Windows the address space is the process's user part, the data limit the system's
// commit limit (there is no overcommit: what cannot be committed cannot be had), and the
// "cgroups" are the job's limits, the one for each process and the one for the job.
struct MemoryFacts {
  uint64_t physical = 0;
  uint64_t addressSpaceLimit = kNoLimit;   // RLIMIT_AS (soft)
  uint64_t addressSpaceUsed = 0;           // the process's virtual size
  uint64_t dataLimit = kNoLimit;           // RLIMIT_DATA (soft)
  uint64_t dataUsed = 0;                   // its data and stack
  std::vector<CgroupMemory> cgroups = {};  // the process's cgroup and its ancestors
};

// The budget for those facts. A limit already exceeded leaves 0.
size_t MemoryBudgetFrom(const MemoryFacts& facts);

#ifndef _WIN32
// Where the process's cgroup v2 lies: its folder and the cgroup2 mount above it.
struct CgroupPlace {
  std::string folder;
  std::string mount;
};

// Finds the place from the text of /proc/self/cgroup and /proc/self/mountinfo; both
// empty when there is no cgroup2 mount, no v2 entry, or the cgroup lies outside the
// mounted part of the tree.
CgroupPlace FindCgroup(std::string_view procCgroup, std::string_view mountInfo);

// memory.max and memory.current of the place's folder and of each parent up to the
// mount, for each that sets a limit (a memory.max other than "max"), nearest first.
std::vector<CgroupMemory> ReadCgroupLimits(const CgroupPlace& place);
#else
// The memory limits of the job object the process runs in (none outside a job): the
// limit on each process, against this process's committed memory, and the limit on the
// whole job, against what the job has committed.
std::vector<CgroupMemory> ReadJobLimits();
#endif

}  // namespace vimora
