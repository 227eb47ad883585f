// SPDX-License-Identifier: Apache-2.0
// Secret-independent execution, checked the ctgrind way: the key and the
// data are marked undefined for valgrind's memcheck, which then reports
// every branch taken on them and every address computed from them. Run
// under memcheck (the valgrind_constant_time test), for all nine shapes and
// both directions, on each path valgrind's processor offers.
//
// Counting the key text's characters has to branch on its bytes (it reveals
// the length only); that one report is suppressed (constant_time.supp).
//
// The portable path looks up tables by key and data bytes and is not
// constant-time: its reports are counted and printed, not failed. Every
// other path must give none.
#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/path_names.h"
#include "support/cpu_paths.h"
#include "tervane.h"

namespace tervane::test {
namespace {

unsigned ErrorsSoFar() { return VALGRIND_COUNT_ERRORS; }

// Reports of one call with key and data undefined; the outputs are defined
// again afterwards, so that checking them reports nothing of its own.
unsigned TaintedCall(bool encrypting, uint32_t blockWords, uint32_t keyWords) {
  std::vector<unsigned char> data(3 * 4 * std::size_t{blockWords}, 0x3C);
  std::vector<unsigned char> iv(4 * std::size_t{blockWords}, 0x5A);
  char key[33] = {};
  for (std::size_t i = 0; i < 4 * std::size_t{keyWords}; ++i)
    key[i] = static_cast<char>('a' + i % 26);
  VALGRIND_MAKE_MEM_UNDEFINED(data.data(), data.size());
  VALGRIND_MAKE_MEM_UNDEFINED(key, 4 * std::size_t{keyWords});
  const unsigned before = ErrorsSoFar();
  const auto length = static_cast<uint32_t>(data.size());
  const int result = encrypting
                         ? encrypt(data.data(), blockWords, keyWords, iv.data(), key, length)
                         : decrypt(data.data(), blockWords, keyWords, iv.data(), key, length);
  const unsigned reports = ErrorsSoFar() - before;
  VALGRIND_MAKE_MEM_DEFINED(data.data(), data.size());
  VALGRIND_MAKE_MEM_DEFINED(key, sizeof key);
  EXPECT_EQ(result, 1);
  return reports;
}

TEST(ConstantTime, NoBranchOrAddressFromKeyOrDataOnTheHardwarePaths) {
  if (!RUNNING_ON_VALGRIND) GTEST_SKIP() << "meaningful under valgrind's memcheck only";
  int hardwareCalls = 0;
  for (uint32_t nb : {4u, 6u, 8u}) {
    const int blockWords = static_cast<int>(nb);
    for (const PathChoice& path :
         DistinctPaths([blockWords] { return RijndaelPathName(blockWords); })) {
      SelectedPath selected(path.disable);
      for (uint32_t nk : {4u, 6u, 8u}) {
        for (bool encrypting : {true, false}) {
          const unsigned reports = TaintedCall(encrypting, nb, nk);
          std::printf("block %3u, key %3u, %s, %-8s: %u reports\n", 32 * nb, 32 * nk,
                      encrypting ? "encrypt" : "decrypt", path.name.c_str(), reports);
          if (path.name == "portable") continue;  // table look-ups: known, documented
          ++hardwareCalls;
          EXPECT_EQ(reports, 0u) << "block " << 32 * nb << ", key " << 32 * nk << ", "
                                 << (encrypting ? "encrypt" : "decrypt") << ", path " << path.name;
        }
      }
    }
  }
  std::printf("%d calls on hardware paths checked\n", hardwareCalls);
}

}  // namespace
}  // namespace tervane::test
