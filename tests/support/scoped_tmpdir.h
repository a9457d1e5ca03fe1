#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vimora::test {

// TMPDIR as a test sets it, and as it was again when the test ends.
class ScopedTmpdir {
 public:
  ScopedTmpdir() {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
  }
  explicit ScopedTmpdir(const std::string& value) : ScopedTmpdir() { Set(value); }
  ~ScopedTmpdir() { Set(old_); }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

  // Nothing: TMPDIR unset.
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv("TMPDIR", value->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace vimora::test
