// Prints the CPUs the process may use, for tests that start it under another affinity.
#include <cstdio>

#include "platform/cpu_count.h"

int main() {
  std::printf("%d\n", vimora::UsableCpuCount());
  return 0;
}
