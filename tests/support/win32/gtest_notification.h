// SPDX-License-Identifier: Apache-2.0
// GoogleTest's thread start-up signal is written with std::mutex and
// std::condition_variable, which mingw's win32 thread model lacks. This one,
// a manual-reset event, takes its place in every unit that sees GoogleTest.
#pragma once

#include <windows.h>

namespace testing::internal {

class Notification {
 public:
  Notification() : m_event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(m_event); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { SetEvent(m_event); }
  void WaitForNotification() { WaitForSingleObject(m_event, INFINITE); }

 private:
  HANDLE m_event;
};

}  // namespace testing::internal
