// The entry point's reaction to each load and unload notification.
#include "frame/entry_point.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher/aes.h"
#include "digest/sha512_hash.h"
#include "frame/failure_text.h"
#include "frame/holder.h"
#include "support/failing_allocator.h"

namespace tervane::test {
namespace {

bool FailureTextIsClear() {
  for (char c : g_szLastErrorText) {
    if (c != 0) return false;
  }
  return true;
}

void DirtyFailureText() { std::memset(g_szLastErrorText, 'd', sizeof g_szLastErrorText); }

TEST(EntryPoint, ProcessAttachClearsTheTextAndCreatesAnEmptyHolder) {
  DllMain(nullptr, kDllProcessDetach, nullptr);
  DirtyFailureText();
  ASSERT_EQ(DllMain(nullptr, kDllProcessAttach, nullptr), 1);
  EXPECT_TRUE(FailureTextIsClear());
  ASSERT_NE(g_pTervane, nullptr);
  EXPECT_EQ(g_pTervane->m_pAES, nullptr);
  EXPECT_EQ(g_pTervane->m_pSHA512, nullptr);
}

TEST(EntryPoint, ProcessDetachDestroysTheHolderAndClearsTheText) {
  EnsureHolder();
  g_pTervane->m_pSHA512 = new CSHA512Hash();
  DirtyFailureText();
  EXPECT_EQ(DllMain(nullptr, kDllProcessDetach, nullptr), 1);
  EXPECT_EQ(g_pTervane, nullptr);
  EXPECT_TRUE(FailureTextIsClear());
  // Detach with no holder, as after a refused load, completes as well.
  EXPECT_EQ(DllMain(nullptr, kDllProcessDetach, nullptr), 1);
  DllMain(nullptr, kDllProcessAttach, nullptr);
}

std::vector<std::string> g_destroyed;

class RecordedAES : public CAES {
 public:
  ~RecordedAES() override { g_destroyed.push_back("aes"); }
};

class RecordedSHA512 : public CSHA512Hash {
 public:
  ~RecordedSHA512() override { g_destroyed.push_back("sha512"); }
};

TEST(EntryPoint, UnloadDestroysTheCipherEngineFirstThenTheDigestEngine) {
  EnsureHolder();
  // Filled in the other order, so the order of destruction is the holder's.
  g_pTervane->m_pSHA512 = new RecordedSHA512();
  g_pTervane->m_pAES = new RecordedAES();
  g_destroyed.clear();
  EXPECT_EQ(DllMain(nullptr, kDllProcessDetach, nullptr), 1);
  EXPECT_EQ(g_destroyed, (std::vector<std::string>{"aes", "sha512"}));
  EXPECT_EQ(g_pTervane, nullptr);
  DllMain(nullptr, kDllProcessAttach, nullptr);
}

TEST(EntryPoint, ThreadNotificationsNeverReplaceAWorkingHolder) {
  EnsureHolder();
  CTervane* holder = g_pTervane;
  for (uint32_t reason : {kDllThreadAttach, kDllThreadDetach, 4u, 7u, 0xFFFFFFFFu}) {
    EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << reason;
    EXPECT_EQ(g_pTervane, holder) << reason;
  }
}

TEST(EntryPoint, ThreadAttachCreatesAHolderWhenNoneExists) {
  DestroyHolder();
  EXPECT_EQ(DllMain(nullptr, kDllThreadDetach, nullptr), 1);
  EXPECT_EQ(g_pTervane, nullptr);
  EXPECT_EQ(DllMain(nullptr, kDllThreadAttach, nullptr), 1);
  ASSERT_NE(g_pTervane, nullptr);
  EXPECT_EQ(g_pTervane->m_pAES, nullptr);
  EXPECT_EQ(g_pTervane->m_pSHA512, nullptr);
}

TEST(EntryPoint, OutOfMemoryAtAttachRefusesWithoutAHolder) {
  for (uint32_t reason : {kDllProcessAttach, kDllThreadAttach}) {
    DestroyHolder();
    {
      AllocationFailure failNext;
      EXPECT_EQ(DllMain(nullptr, reason, nullptr), 0) << reason;
      EXPECT_TRUE(failNext.happened());
    }
    EXPECT_EQ(g_pTervane, nullptr) << reason;
  }
  // The platform follows a refused process attach with a detach.
  EXPECT_EQ(DllMain(nullptr, kDllProcessDetach, nullptr), 1);
  EXPECT_TRUE(FailureTextIsClear());
  EXPECT_EQ(DllMain(nullptr, kDllProcessAttach, nullptr), 1);
  EXPECT_NE(g_pTervane, nullptr);
}

}  // namespace
}  // namespace tervane::test
