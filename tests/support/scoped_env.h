#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vimora::test {

// An environment variable as a test sets it, and as it was again when the test ends.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name) { Set(value); }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Nothing: the variable unset.
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  void Unset() { Set(std::nullopt); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// TMPDIR, where the working folders go. (For a folder of the test's own, see TempDir.)
class ScopedTmpdir : public ScopedEnv {
 public:
  ScopedTmpdir() : ScopedEnv("TMPDIR") {}
  explicit ScopedTmpdir(const std::string& value) : ScopedEnv("TMPDIR", value) {}
};

}  // namespace vimora::test
