// SPDX-License-Identifier: Apache-2.0
// The entry point's reaction to each load and unload notification.
#include "frame/entry_point.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/failure_text.h"
#include "frame/holder.h"
#include "support/failing_allocator.h"

namespace tervane::test {
namespace {

// The text counts as clear when its first character is the terminator.
bool FailureTextIsClear() { return LastErrorText()[0] == '\0'; }

// Fills the failure text to its longest, one character short of its size to leave room for the
// terminator, so a clear has something to remove.
void DirtyFailureText() { PublishFailureText(std::string(kFailureTextSize - 1, 'd').c_str()); }

TEST(EntryPoint, ProcessAttachClearsTheTextAndCreatesAnEmptyHolder) {
  // Detach first, so the attach below starts with no holder; the text is dirtied afterwards
  // because detach clears it.
  DllMain(nullptr, kDllProcessDetach, nullptr);
  DirtyFailureText();
  ASSERT_EQ(DllMain(nullptr, kDllProcessAttach, nullptr), 1);
  EXPECT_TRUE(FailureTextIsClear());
  ASSERT_NE(g_pTervane, nullptr);
}

TEST(EntryPoint, ProcessDetachDestroysTheHolderAndClearsTheText) {
  EnsureHolder();
  DirtyFailureText();
  EXPECT_EQ(DllMain(nullptr, kDllProcessDetach, nullptr), 1);
  EXPECT_EQ(g_pTervane, nullptr);
  EXPECT_TRUE(FailureTextIsClear());
  // Detach with no holder, as after a refused load, completes as well.
  EXPECT_EQ(DllMain(nullptr, kDllProcessDetach, nullptr), 1);
  // Attach again so later tests find a holder.
  DllMain(nullptr, kDllProcessAttach, nullptr);
}

TEST(EntryPoint, ThreadNotificationsNeverReplaceAWorkingHolder) {
  EnsureHolder();
  CTervane* holder = g_pTervane;
  // Besides the two thread notifications, 4, 7 and 0xFFFFFFFF are passed too; each must return 1
  // and keep the same holder.
  for (uint32_t reason : {kDllThreadAttach, kDllThreadDetach, 4u, 7u, 0xFFFFFFFFu}) {
    EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << reason;
    EXPECT_EQ(g_pTervane, holder) << reason;
  }
}

TEST(EntryPoint, ThreadAttachCreatesAHolderWhenNoneExists) {
  DestroyHolder();
  // A thread detach with no holder leaves none; only the attach creates one.
  EXPECT_EQ(DllMain(nullptr, kDllThreadDetach, nullptr), 1);
  EXPECT_EQ(g_pTervane, nullptr);
  EXPECT_EQ(DllMain(nullptr, kDllThreadAttach, nullptr), 1);
  ASSERT_NE(g_pTervane, nullptr);
}

TEST(EntryPoint, OutOfMemoryAtAttachRefusesWithoutAHolder) {
  for (uint32_t reason : {kDllProcessAttach, kDllThreadAttach}) {
    DestroyHolder();
    {
      // happened() confirms an allocation was refused inside this scope, so the 0 below comes from
      // out of memory.
      AllocationFailure failNext;
      EXPECT_EQ(DllMain(nullptr, reason, nullptr), 0) << reason;
      EXPECT_TRUE(failNext.happened());
    }
    EXPECT_EQ(g_pTervane, nullptr) << reason;
  }
  // The platform follows a refused process attach with a detach.
  EXPECT_EQ(DllMain(nullptr, kDllProcessDetach, nullptr), 1);
  EXPECT_TRUE(FailureTextIsClear());
  // After the refused attaches and the detach, a normal attach succeeds and creates a holder.
  EXPECT_EQ(DllMain(nullptr, kDllProcessAttach, nullptr), 1);
  EXPECT_NE(g_pTervane, nullptr);
}

}  // namespace
}  // namespace tervane::test
