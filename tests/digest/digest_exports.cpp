// SPDX-License-Identifier: Apache-2.0
#include "digest/digest_exports.h"

#include <sstream>

#include "support/vectors.h"

namespace tervane::test {

// Each line is read as name, length and hex. Lines short of fields or naming another algorithm are
// skipped, and the rest are kept in file order, which callers index by length - 1.
std::vector<LengthDigest> LoadLengthDigests(const std::string& algorithm) {
  std::vector<LengthDigest> digests;
  for (const std::string& line : LoadLines("data/length_digests.txt")) {
    std::istringstream fields(line);
    std::string name;
    LengthDigest entry;
    if (fields >> name >> entry.length >> entry.hex && name == algorithm) digests.push_back(entry);
  }
  return digests;
}

}  // namespace tervane::test
