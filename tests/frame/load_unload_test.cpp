// SPDX-License-Identifier: Apache-2.0
// The built library loaded and unloaded by a host, again and again.
#include <gtest/gtest.h>

#include <cstring>

#include "support/host.h"
#include "tervane.h"

namespace tervane::test {
namespace {

using Md5Digest = int(TERVANE_CALL*)(const void*, char*, uint32_t);

TEST(LoadUnload, EveryLoadWorksAndEveryUnloadSucceeds) {
  const std::string path = BuiltLibraryPath();
  for (int round = 0; round < 25; ++round) {
    LoadedLibrary library(path);
    ASSERT_TRUE(library.loaded()) << path << " round " << round;
    auto digest = reinterpret_cast<Md5Digest>(library.Symbol("md5digest"));
    ASSERT_NE(digest, nullptr);
    char text[33];
    ASSERT_EQ(digest("abc", text, 3), 1) << "round " << round;
    EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");
    // A refused call, which sets a status in the freshly loaded library.
    EXPECT_EQ(digest("abc", text, 0), 0);
    EXPECT_TRUE(library.Unload()) << "round " << round;
  }
}

TEST(LoadUnload, UnloadRightAfterLoad) {
  for (int round = 0; round < 10; ++round) {
    LoadedLibrary library(BuiltLibraryPath());
    ASSERT_TRUE(library.loaded());
    EXPECT_TRUE(library.Unload());
  }
}

}  // namespace
}  // namespace tervane::test
