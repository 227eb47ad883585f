// SPDX-License-Identifier: Apache-2.0
// The library's life in a host process under load: loaded and unloaded a
// thousand times with every kind of call in between (run under valgrind's
// leak check as well). A fork after load is hostile_host_test's.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/host.h"
#include "tervane.h"

namespace tervane::test {
namespace {

using HexDigest = int (*)(const void*, char*, uint32_t);
using RawDigest = int (*)(const void*, unsigned char*, uint32_t);
using Encrypt = int (*)(unsigned char*, uint32_t, uint32_t, unsigned char*, const char*, uint32_t);
using Decrypt = int (*)(unsigned char*, uint32_t, uint32_t, const unsigned char*, const char*,
                        uint32_t);

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// The C library adds its return trampoline flag (SA_RESTORER, not in the
// public headers) to every action it installs, restored ones included.
constexpr int kRestorerFlag = 0x04000000;

struct Handlers {
  struct sigaction actions[4];
  bool operator==(const Handlers& other) const {
    for (int i = 0; i < 4; ++i) {
      if (actions[i].sa_handler != other.actions[i].sa_handler ||
          (actions[i].sa_flags & ~kRestorerFlag) != (other.actions[i].sa_flags & ~kRestorerFlag))
        return false;
    }
    return true;
  }
};

Handlers CurrentHandlers() {
  Handlers handlers{};
  for (int i = 0; i < 4; ++i) sigaction(kFaultSignals[i], nullptr, &handlers.actions[i]);
  return handlers;
}

int Cycles() {
  const char* text = std::getenv("TERVANE_LIFECYCLE_CYCLES");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1000;
}

// Every engine built, a refusal, and a contained fault, in one loaded life.
void CallEverything(const LoadedLibrary& library, const uint8_t* unreadable) {
  auto md5 = reinterpret_cast<HexDigest>(library.Symbol("md5digest"));
  auto sha1 = reinterpret_cast<RawDigest>(library.Symbol("sha1hash"));
  auto sha512 = reinterpret_cast<HexDigest>(library.Symbol("sha512digest"));
  auto enc = reinterpret_cast<Encrypt>(library.Symbol("encrypt"));
  auto dec = reinterpret_cast<Decrypt>(library.Symbol("decrypt"));
  ASSERT_TRUE(md5 && sha1 && sha512 && enc && dec);
  char text[129];
  ASSERT_EQ(md5("abc", text, 3), 1);
  EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");
  unsigned char raw[20];
  ASSERT_EQ(sha1("abc", raw, 3), 1);
  EXPECT_EQ(raw[0], 0xA9);
  ASSERT_EQ(sha512("abc", text, 3), 1);
  EXPECT_EQ(std::string(text, 8), "ddaf35a1");
  EXPECT_EQ(md5("abc", text, 0), 0);

  const char key[33] = "a key of 32 characters, exactly";
  unsigned char data[64];
  std::memset(data, 0x42, sizeof data);
  unsigned char iv[32];
  ASSERT_EQ(enc(data, 8, 8, iv, key, sizeof data), 1);
  ASSERT_EQ(dec(data, 8, 8, iv, key, sizeof data), 1);
  EXPECT_EQ(data[63], 0x42);
  // A key that cannot be read: a fault, contained inside the call.
  EXPECT_EQ(enc(data, 4, 4, iv, reinterpret_cast<const char*>(unreadable), 16), 0);
}

TEST(Lifecycle, LoadUnloadCyclesWithCallsInBetween) {
  GuardedBuffer unreadable(64);
  unreadable.Protect(Access::kNone);
  const Handlers before = CurrentHandlers();
  const int cycles = Cycles();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    LoadedLibrary library(BuiltLibraryPath());
    ASSERT_TRUE(library.loaded()) << "cycle " << cycle;
    CallEverything(library, unreadable.data());
    if (testing::Test::HasFailure()) FAIL() << "cycle " << cycle;
    ASSERT_TRUE(library.Unload()) << "cycle " << cycle;
    ASSERT_TRUE(CurrentHandlers() == before) << "a signal handler left behind, cycle " << cycle;
  }
  std::printf("%d load/unload cycles, 8 calls each\n", cycles);
}

}  // namespace
}  // namespace tervane::test
