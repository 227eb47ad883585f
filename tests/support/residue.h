// SPDX-License-Identifier: Apache-2.0
// What a call leaves behind in the caller's machine: the stack below the
// caller's frame and the vector registers right after the call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace tervane::test {

struct Residue {
  int result = 0;
  // The stack area that the call could use, as it was after the call; bytes
  // the call never reached still hold the paint.
  std::vector<uint8_t> stack;
  // Each vector register's bytes, as many as the processor has of each.
  std::vector<std::vector<uint8_t>> vectors;
  // How far below the caller's frame the call wrote.
  std::size_t depthUsed = 0;
};

// Paints the stack below this function's frame, calls body(context) from
// that frame, reads the vector registers as the call left them, then takes
// a copy of the painted area.
Residue CallAndCapture(int (*body)(void*), void* context);

// Every run of kWindow consecutive bytes of a secret, for scanning.
constexpr std::size_t kWindow = 8;
class SecretWindows {
 public:
  void Add(const uint8_t* bytes, std::size_t size);
  void Add(const std::vector<uint8_t>& bytes) { Add(bytes.data(), bytes.size()); }
  bool empty() const { return m_windows.empty(); }
  // Where in bytes a secret run appears, as "offset 123" texts; empty if none.
  std::vector<std::size_t> FindIn(const std::vector<uint8_t>& bytes) const;

 private:
  std::unordered_set<uint64_t> m_windows;
};

// The first findings of secrets in a residue, described for a failure
// message; empty when nothing was found.
std::string DescribeFindings(const Residue& residue, const SecretWindows& secrets);

}  // namespace tervane::test
