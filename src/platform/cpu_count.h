#pragma once

#include <string_view>

namespace vimora {

// The CPUs this process may keep busy at once: those its affinity mask allows, and no more
// than its CPU quota (a cgroup's on Linux, a job's hard cap on Windows) pays for, whichever
// is fewer; the machine's count only when neither can be read. At least 1.
int UsableCpuCount();

// ---- the pieces, exposed so that each can be checked on its own ----

// The fewest of what is known, at least 1: affinity and quota are 0 where unknown (no
// quota is unknown too); hardware (0 when unknown) counts only where affinity is.
int FewestCpus(int affinity, int quota, int hardware);

// CPUs a quota of runtime per period pays for, rounded up (a quota of 1.5 CPUs keeps two
// busy part of the time); 0 for no limit or values that make no sense.
int CpusOfQuota(long long quota, long long period);

// The same from the text of a cgroup v2 cpu.max file ("max 100000", "200000 100000");
// 0 for "max" or text it cannot read.
int CpusOfCpuMax(std::string_view text);

}  // namespace vimora
