// The rule that turns what the system says about memory into a budget; what each system
// says is read in memory_budget_posix.cpp and memory_budget_win.cpp.
#include "engine/memory_budget.h"

#include <algorithm>

namespace vimora {

namespace {

// What is left of a limit after what is used; a limit already passed leaves nothing.
uint64_t Left(uint64_t limit, uint64_t used) {
  return limit > used ? limit - used : 0;
}

}  // namespace

size_t MemoryBudgetFrom(const MemoryFacts& facts) {
  uint64_t budget = facts.physical > 0 ? facts.physical / 2 : kNoLimit;
  if (facts.addressSpaceLimit != kNoLimit)
    budget = std::min(budget, Left(facts.addressSpaceLimit, facts.addressSpaceUsed));
  if (facts.dataLimit != kNoLimit) budget = std::min(budget, Left(facts.dataLimit, facts.dataUsed));
  for (const CgroupMemory& cgroup : facts.cgroups) {
    if (cgroup.max != kNoLimit) budget = std::min(budget, Left(cgroup.max, cgroup.current));
  }
  return static_cast<size_t>(std::min<uint64_t>(budget, std::numeric_limits<size_t>::max()));
}

}  // namespace vimora
