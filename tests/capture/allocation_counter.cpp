#include "capture/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local long t_allocations = 0;
std::atomic<std::size_t> g_failingSize{0};
}  // namespace

// Kept in a file of its own so that the compiler cannot pair these with the callers'
// expectations of the library's operator new.
void* operator new(std::size_t size) {
  ++t_allocations;
  if (size != 0 && size == g_failingSize.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace vimora::test {

long AllocationsOnThisThread() {
  return t_allocations;
}

void FailAllocationsOfSize(unsigned long bytes) {
  g_failingSize.store(bytes, std::memory_order_relaxed);
}

}  // namespace vimora::test
