// SPDX-License-Identifier: Apache-2.0
// A replacement of the global allocation functions for suites that link the
// library's objects, so a test can make the library's next allocation fail.
#pragma once

namespace tervane::test {

// While alive, the allocation after `allowed` more succeed throws
// std::bad_alloc (once).
class AllocationFailure {
 public:
  explicit AllocationFailure(int allowed = 0);
  ~AllocationFailure();
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;
  bool happened() const;
};

}  // namespace tervane::test
