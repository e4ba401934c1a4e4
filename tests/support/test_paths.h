#pragma once
// Where a test finds the files it reads: the build tree's paths, unless a setting names copies
// (the Windows test kit's run-tests.cmd does: a real Windows machine has no build tree).
#include <cstdlib>
#include <string>

namespace kvtest {

inline std::string test_path(const char* setting, const std::string& built_in) {
  const char* value = std::getenv(setting);
  return value && *value ? std::string(value) : built_in;
}

}  // namespace kvtest
