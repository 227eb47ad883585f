// SPDX-License-Identifier: Apache-2.0
// The distinct paths of one engine that this machine can run, each with the
// feature mask that selects it through tervane::cpu::Disable. For suites
// that link the library's objects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tervane::test {

struct PathChoice {
  uint32_t disable;  // what to switch off, on top of what was off already
  std::string name;  // the engine's own name for the path
};

// Tries a list of feature masks, from everything on to everything off, and
// keeps the first mask for each path name that pathName() reports. Leaves
// the features as it found them.
std::vector<PathChoice> DistinctPaths(const std::function<std::string()>& pathName);

// Switches to one path (on top of what the environment switched off);
// the destructor switches back.
class SelectedPath {
 public:
  explicit SelectedPath(uint32_t disable);
  ~SelectedPath();
  SelectedPath(const SelectedPath&) = delete;
  SelectedPath& operator=(const SelectedPath&) = delete;

 private:
  uint32_t m_before;
};

}  // namespace tervane::test
