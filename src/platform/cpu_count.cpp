/*
 * Turns quota figures and cpu.max text into CPU counts, with 0 for unknown or unlimited, which
 * FewestCpus passes over when it merges the counts.
 */
#include <charconv>
#include <climits>

#include "platform/cpu_count.h"

namespace vimora {
namespace {

// A whole number at the front of text, which is advanced past it.
bool TakeNumber(std::string_view& text, long long* value) {
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, *value);
  // Also taken when the number overflows long long; text is then not advanced.
  if (error != std::errc()) return false;
  text.remove_prefix(static_cast<size_t>(next - text.data()));
  return true;
}

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

}  // namespace

int FewestCpus(int affinity, int quota, int hardware) {
  int cpus = affinity > 0 ? affinity : hardware;
  // With no other count known, the quota stands alone: (0, 2, 0) gives 2.
  if (quota > 0 && (cpus <= 0 || quota < cpus)) cpus = quota;
  return cpus > 0 ? cpus : 1;
}

int CpusOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  // Adding period - 1 before dividing could overflow; the remainder test cannot. 150000 / 100000
  // gives 1 + 1 = 2.
  const long long cpus = quota / period + (quota % period != 0 ? 1 : 0);
  return cpus > INT_MAX ? INT_MAX : static_cast<int>(cpus);
}

int CpusOfCpuMax(std::string_view text) {
  SkipBlanks(text);
  long long quota = 0, period = 0;
  if (text.substr(0, 3) == "max" || !TakeNumber(text, &quota)) return 0;
  SkipBlanks(text);
  if (!TakeNumber(text, &period)) return 0;
  SkipBlanks(text);
  // Only the end or a newline may follow the period, so "200000 100000 5" gives 0.
  if (!text.empty() && text.front() != '\n') return 0;
  return CpusOfQuota(quota, period);
}

}  // namespace vimora
