// SPDX-License-Identifier: Apache-2.0
// TERVANE_CPU_DISABLE as Windows hosts set it: SetEnvironmentVariableW or A
// just before LoadLibrary. That changes the process environment, which a C
// runtime's getenv does not see once the runtime has started (UCRT, .NET
// and Python hosts have no other way to set it); the library must read it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "support/host.h"

namespace {

using PathsExport = uint32_t(WINAPI*)(char*, uint32_t);

const char kAllPortable[] =
    "md5=portable sha1=portable sha512=portable rijndael128=portable rijndael192=portable "
    "rijndael256=portable";

// What tervane_paths says in a fresh load of the library.
std::string PathsOfAFreshLoad() {
  tervane::test::LoadedLibrary library(tervane::test::BuiltLibraryPath());
  if (!library.loaded()) return "(not loaded)";
  const auto paths = reinterpret_cast<PathsExport>(library.Symbol("tervane_paths"));
  if (paths == nullptr) return "(no tervane_paths)";
  char text[512] = {};
  paths(text, sizeof text);
  return text;
}

class EnvironmentSwitch : public ::testing::Test {
 protected:
  void TearDown() override { SetEnvironmentVariableW(L"TERVANE_CPU_DISABLE", nullptr); }
};

TEST_F(EnvironmentSwitch, SetWithTheWideFunctionBeforeLoading) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"TERVANE_CPU_DISABLE", L"all,Not-A-Feature"));
  EXPECT_EQ(PathsOfAFreshLoad(), std::string(kAllPortable) + " ignored=Not-A-Feature");
}

TEST_F(EnvironmentSwitch, SetWithTheAnsiFunctionBeforeLoading) {
  ASSERT_TRUE(SetEnvironmentVariableA("TERVANE_CPU_DISABLE", "ALL\tsha_ni,bogus"));
  EXPECT_EQ(PathsOfAFreshLoad(), std::string(kAllPortable) + " ignored=bogus");
}

TEST_F(EnvironmentSwitch, ReadAgainAtEachLoad) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"TERVANE_CPU_DISABLE", L"bogus"));
  EXPECT_NE(PathsOfAFreshLoad().find(" ignored=bogus"), std::string::npos);
  ASSERT_TRUE(SetEnvironmentVariableW(L"TERVANE_CPU_DISABLE", nullptr));
  const std::string paths = PathsOfAFreshLoad();
  EXPECT_EQ(paths.find("ignored"), std::string::npos) << paths;
  EXPECT_EQ(paths.rfind("md5=", 0), 0u) << paths;
}

}  // namespace
