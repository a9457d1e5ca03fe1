#pragma once

namespace vimora::test {

// Calls of the global operator new made so far on the calling thread (the test
// program replaces operator new to count them).
long AllocationsOnThisThread();

}  // namespace vimora::test
