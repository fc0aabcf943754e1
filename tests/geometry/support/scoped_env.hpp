// Sets environment variables for one test and empties the kernel's run-once switch cells (and
// the audit file's) before and after, so each test sees its own environment.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_hooks.hpp"

namespace tessora::geometry::testing {

class ScopedEnv {
 public:
  ScopedEnv() { reset(); }
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) : ScopedEnv() {
    for (const auto& [name, value] : values) set(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    reset();
  }

  // A null value unsets the variable.
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  static void reset() {
    test_hooks::reset_switch_cells();
    test_hooks::reset_audit_file();
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tessora::geometry::testing
