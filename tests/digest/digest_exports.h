// SPDX-License-Identifier: Apache-2.0
// The digest exports as a table, so suites can run the same cases over each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tervane.h"

namespace tervane::test {

using HexExport = int(TERVANE_CALL*)(const void*, char*, uint32_t);
using RawExport = int(TERVANE_CALL*)(const void*, unsigned char*, uint32_t);

struct DigestExport {
  const char* name;  // as in length_digests.txt: md5, sha1, sha512
  HexExport hex;
  RawExport raw;
  std::size_t size;  // raw digest bytes; the text takes 2 * size + 1
};

// The digests of length_digests.txt for one algorithm, by length.
struct LengthDigest {
  std::size_t length;
  std::string hex;
};
std::vector<LengthDigest> LoadLengthDigests(const std::string& algorithm);

}  // namespace tervane::test
