#pragma once

namespace vimora::test {

// Calls of the global operator new made so far on the calling thread (the test
// program replaces operator new to count them).
long AllocationsOnThisThread();

// From now on every allocation of exactly `bytes` bytes, on any thread, fails with
// std::bad_alloc, as it would when memory runs out; 0 ends that.
void FailAllocationsOfSize(unsigned long bytes);

}  // namespace vimora::test
