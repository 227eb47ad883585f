// SPDX-License-Identifier: Apache-2.0
// GoogleTest built without its thread support on 32-bit Windows. The same
// test programs run natively where the kernel runs 32-bit code and in qemu's
// user-mode emulator elsewhere; in the emulator a structured exception
// raised after a second thread has existed crashes the process, and
// GoogleTest with thread support starts a watcher thread for every thread
// that touches its per-thread state (at the first failure or skip), and then
// raises one (OutputDebugString). Without it, assertions are safe on one
// thread at a time, which the tests keep to on every runner: thread bodies
// that run at once collect results and assert afterwards (support/threads.h).
// Its death tests still need this handle owner, which it declares only
// together with its thread support.
#pragma once

#include <windows.h>

namespace testing::internal {

class AutoHandle {
 public:
  typedef void* Handle;
  AutoHandle() : m_handle(INVALID_HANDLE_VALUE) {}
  explicit AutoHandle(Handle handle) : m_handle(handle) {}
  ~AutoHandle() { Reset(); }
  AutoHandle(const AutoHandle&) = delete;
  AutoHandle& operator=(const AutoHandle&) = delete;

  Handle Get() const { return m_handle; }
  void Reset() { Reset(INVALID_HANDLE_VALUE); }
  void Reset(Handle handle) {
    if (m_handle != handle) {
      if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
      m_handle = handle;
    }
  }

 private:
  Handle m_handle;
};

}  // namespace testing::internal
