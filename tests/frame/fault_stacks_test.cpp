// SPDX-License-Identifier: Apache-2.0
// Faults contained on the stacks hosts really run on: a thread stack of
// PTHREAD_STACK_MIN, a small alternate signal stack from malloc, a coroutine
// stack of its own. Containing the fault, and wiping after it, may write only
// the memory the call itself used: never past the stack's end, never the
// host's memory around it. And no key material may stay where the fault's
// register frame went, on a thread's alternate signal stack. Each case runs
// in a child process, so that a crash fails the case rather than the suite.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cipher/rijndael_reference.h"
#include "frame/host_process.h"
#include "support/guarded_buffer.h"
#include "support/residue.h"

namespace tervane::test {
namespace {

constexpr uint8_t kPaint = 0x5A;

// Two keys the library cannot read to the end: one on an inaccessible page,
// and a short text whose NUL is the last byte before one (the 16 key bytes
// run past it).
struct BadKey {
  const char* name;
  bool textReadable;
};
const BadKey kBadKeys[] = {{"key on an inaccessible page", false},
                           {"key text ending before an inaccessible page", true}};

class BadKeyBuffer {
 public:
  explicit BadKeyBuffer(const BadKey& kind) : m_buffer(8) {
    if (kind.textReadable) {
      std::memcpy(m_buffer.data(), "7 chars", 8);
    } else {
      m_buffer.Protect(Access::kNone);
    }
  }
  const char* key() const { return reinterpret_cast<const char*>(m_buffer.data()); }

 private:
  GuardedBuffer m_buffer;
};

// What a decrypt under a bad key gave back.
struct BadKeyCall {
  int result = -1;
  uint32_t status = 0;
  bool dataKept = false;
  bool laterCallWorks = false;
};

const Exports* g_lib = nullptr;
const char* g_badKey = nullptr;

BadKeyCall DecryptUnderBadKey() {
  BadKeyCall call;
  unsigned char data[32];
  for (int i = 0; i < 32; ++i) data[i] = static_cast<unsigned char>(i);
  unsigned char iv[16] = {};
  call.result = g_lib->decrypt(data, 4, 4, iv, g_badKey, sizeof data);
  call.status = g_lib->status();
  call.dataKept = true;
  for (int i = 0; i < 32; ++i) call.dataKept = call.dataKept && data[i] == i;
  return call;
}

bool LaterCallsWork() {
  unsigned char data[32] = {1, 2, 3};
  unsigned char iv[16] = {};
  unsigned char out[64];
  return g_lib->sha512hash(data, out, sizeof data) == 1 &&
         g_lib->decrypt(data, 4, 4, iv, "sixteen byte key", sizeof data) == 1;
}

int CheckBadKeyCall(const BadKeyCall& call) {
  if (call.result != 0 || call.status != ERR_EXCEPTION) {
    return Fail("decrypt gave result %d, status 0x%08X", call.result, call.status);
  }
  if (!call.dataKept) return Fail("decrypt wrote the data");
  if (!call.laterCallWorks) return Fail("the thread's next calls failed");
  return kPassed;
}

// Host memory laid out around a stack: painted below and above it, so that
// any write outside the stack shows.
class PaintedStack {
 public:
  static constexpr std::size_t kMargin = 32 * 1024;
  explicit PaintedStack(std::size_t size)
      : m_size(size), m_block(static_cast<uint8_t*>(std::malloc(size + 2 * kMargin))) {
    std::memset(m_block, kPaint, size + 2 * kMargin);
  }
  ~PaintedStack() { std::free(m_block); }
  PaintedStack(const PaintedStack&) = delete;
  PaintedStack& operator=(const PaintedStack&) = delete;

  uint8_t* stack() const { return m_block + kMargin; }
  std::size_t size() const { return m_size; }
  bool Holds(const void* address) const {
    const auto* at = static_cast<const uint8_t*>(address);
    return at >= stack() && at < stack() + m_size;
  }
  // Bytes written below the stack's lowest address, and above its end.
  std::size_t WrittenBelow() const { return Written(m_block, kMargin); }
  std::size_t WrittenAbove() const { return Written(stack() + m_size, kMargin); }
  // How far below the stack the lowest write reached.
  std::size_t DeepestBelow() const {
    for (std::size_t i = 0; i < kMargin; ++i) {
      if (m_block[i] != kPaint) return kMargin - i;
    }
    return 0;
  }

 private:
  static std::size_t Written(const uint8_t* from, std::size_t size) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < size; ++i) written += from[i] != kPaint ? 1 : 0;
    return written;
  }
  std::size_t m_size;
  uint8_t* m_block;
};

int CheckHostMemory(const PaintedStack& stack) {
  if (stack.WrittenBelow() != 0 || stack.WrittenAbove() != 0) {
    return Fail(
        "%zu bytes of the host's memory below the stack written (down to %zu bytes "
        "below it), %zu above",
        stack.WrittenBelow(), stack.DeepestBelow(), stack.WrittenAbove());
  }
  return kPassed;
}

// --- Small thread stacks ---------------------------------------------------------

// A host that runs its work on threads with small stacks (PTHREAD_STACK_MIN,
// or a thread pool's 20 KiB), and hands the library a key it cannot read.
void* DecryptOnThread(void* result) {
  auto* call = static_cast<BadKeyCall*>(result);
  *call = DecryptUnderBadKey();
  call->laterCallWorks = LaterCallsWork();
  return nullptr;
}

TEST(FaultStacks, BadKeyOnASmallThreadStack) {
  const struct {
    const char* name;
    std::size_t size;
  } stacks[] = {{"PTHREAD_STACK_MIN", PTHREAD_STACK_MIN}, {"20 KiB", 20 * 1024}};
  for (const auto& stack : stacks) {
    for (const BadKey& badKey : kBadKeys) {
      SCOPED_TRACE(std::string(stack.name) + " stack, " + badKey.name);
      const int outcome = InChild([&] {
        LoadedLibrary library(BuiltLibraryPath());
        const Exports lib(library);
        if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
        g_lib = &lib;
        const BadKeyBuffer key(badKey);
        g_badKey = key.key();
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        if (pthread_attr_setstacksize(&attributes, stack.size) != 0) return Fail("stack size");
        BadKeyCall call;
        pthread_t thread;
        if (pthread_create(&thread, &attributes, &DecryptOnThread, &call) != 0) {
          return Fail("no thread");
        }
        pthread_join(thread, nullptr);
        return CheckBadKeyCall(call);
      });
      EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
    }
  }
}

// --- A small alternate signal stack ------------------------------------------------

// A host that gives its thread a small alternate signal stack from malloc
// (as language runtimes do, to report stack overflows) and calls the library
// from a handler running on it, with a key the library cannot read.
BadKeyCall g_handlerCall;
const void* volatile g_handlerFrame = nullptr;

void DecryptInHandler(int) {
  volatile char here = 0;
  g_handlerFrame = const_cast<const char*>(&here);
  g_handlerCall = DecryptUnderBadKey();
}

TEST(FaultStacks, BadKeyInAHandlerOnASmallAlternateStack) {
  for (std::size_t size : {std::size_t{8 * 1024}, std::size_t{16 * 1024}}) {
    for (const BadKey& badKey : kBadKeys) {
      SCOPED_TRACE(std::to_string(size / 1024) + " KiB alternate stack, " + badKey.name);
      const int outcome = InChild([&] {
        LoadedLibrary library(BuiltLibraryPath());
        const Exports lib(library);
        if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
        g_lib = &lib;
        const BadKeyBuffer key(badKey);
        g_badKey = key.key();
        PaintedStack alternate(size);
        stack_t stack{};
        stack.ss_sp = alternate.stack();
        stack.ss_size = alternate.size();
        if (sigaltstack(&stack, nullptr) != 0) return Fail("no alternate stack");
        struct sigaction action {};
        action.sa_handler = &DecryptInHandler;
        action.sa_flags = SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
        raise(SIGUSR1);
        stack.ss_flags = SS_DISABLE;
        sigaltstack(&stack, nullptr);
        if (!alternate.Holds(g_handlerFrame)) return Fail("the handler ran elsewhere");
        g_handlerCall.laterCallWorks = LaterCallsWork();
        const int memory = CheckHostMemory(alternate);
        const int call = CheckBadKeyCall(g_handlerCall);
        return memory == kPassed && call == kPassed ? kPassed : kFailed;
      });
      EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
    }
  }
}

// --- A coroutine stack ------------------------------------------------------------

// A host that runs the call inside a coroutine on a 16 KiB stack of its own
// (makecontext), with a key the library cannot read.
BadKeyCall g_coroutineCall;
const void* volatile g_coroutineFrame = nullptr;

void DecryptInCoroutine() {
  volatile char here = 0;
  g_coroutineFrame = const_cast<const char*>(&here);
  g_coroutineCall = DecryptUnderBadKey();
}

TEST(FaultStacks, BadKeyInACoroutine) {
  for (const BadKey& badKey : kBadKeys) {
    SCOPED_TRACE(badKey.name);
    const int outcome = InChild([&] {
      LoadedLibrary library(BuiltLibraryPath());
      const Exports lib(library);
      if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
      g_lib = &lib;
      const BadKeyBuffer key(badKey);
      g_badKey = key.key();
      PaintedStack stack(16 * 1024);
      ucontext_t host{};
      ucontext_t coroutine{};
      getcontext(&coroutine);
      coroutine.uc_stack.ss_sp = stack.stack();
      coroutine.uc_stack.ss_size = stack.size();
      coroutine.uc_link = &host;
      makecontext(&coroutine, &DecryptInCoroutine, 0);
      if (swapcontext(&host, &coroutine) != 0) return Fail("no coroutine");
      if (!stack.Holds(g_coroutineFrame)) return Fail("the coroutine ran elsewhere");
      g_coroutineCall.laterCallWorks = LaterCallsWork();
      const int memory = CheckHostMemory(stack);
      const int call = CheckBadKeyCall(g_coroutineCall);
      return memory == kPassed && call == kPassed ? kPassed : kFailed;
    });
    EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
  }
}

// --- Key material on the alternate signal stack -------------------------------------

// A thread with an alternate signal stack (the threads of Rust and Go
// programs have one) whose cipher call faults after keying, or while reading
// the key: the fault's register frame lands on the alternate stack, and no
// 8-byte run of the key, of the encryption round keys or of the decryption
// round keys may stay there after the call. Run once per path the feature
// switch can force.
struct Shape {
  uint32_t blockWords;
  uint32_t keyWords;
};

enum class Ending { kVectorUnreadable, kDataUnreadable, kDataReadOnly, kKeyRunsOff };

struct EndingCase {
  Ending ending;
  const char* name;
  bool decryptOnly;
  uint32_t status;
};

const EndingCase kEndings[] = {
    {Ending::kVectorUnreadable, "vector unreadable", true, ERR_EXCEPTION},
    {Ending::kDataUnreadable, "data unreadable", false, ERR_SOURCE_UNREADABLE},
    {Ending::kDataReadOnly, "data read-only", false, ERR_TARGET_UNWRITABLE},
    {Ending::kKeyRunsOff, "key runs into an inaccessible page", false, ERR_EXCEPTION},
};

void InvMixColumn(uint8_t* column) {
  const uint8_t a[4] = {column[0], column[1], column[2], column[3]};
  for (int r = 0; r < 4; ++r) {
    column[r] = GfMultiply(0x0E, a[r]) ^ GfMultiply(0x0B, a[(r + 1) % 4]) ^
                GfMultiply(0x0D, a[(r + 2) % 4]) ^ GfMultiply(0x09, a[(r + 3) % 4]);
  }
}

// The key, its expansion, and the equivalent inverse cipher's round keys.
SecretWindows KeySecrets(const Shape& shape, const uint8_t* key) {
  SecretWindows secrets;
  const std::size_t keyBytes = 4 * std::size_t{shape.keyWords};
  secrets.Add(key, keyBytes);
  const ReferenceRijndael reference(static_cast<int>(shape.blockWords),
                                    static_cast<int>(shape.keyWords), Bytes(key, key + keyBytes));
  Bytes schedule = reference.ExpandedKey();
  secrets.Add(schedule);
  for (std::size_t word = shape.blockWords; word + shape.blockWords < schedule.size() / 4; ++word) {
    InvMixColumn(&schedule[4 * word]);
  }
  secrets.Add(schedule);
  return secrets;
}

// One faulting call per shape, direction and ending, each scanned for; the
// number of calls that left key material on the alternate stack.
int ScanAlternateStack(const char* disable) {
  setenv("TERVANE_CPU_DISABLE", disable, 1);
  LoadedLibrary library(BuiltLibraryPath());
  const Exports lib(library);
  if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
  char paths[256] = {};
  lib.paths(paths, sizeof paths);
  std::fprintf(stderr, "TERVANE_CPU_DISABLE=%s: %s\n", disable, paths);

  const std::size_t size = 64 * 1024;
  std::vector<uint8_t> alternate(size);
  stack_t stack{};
  stack.ss_sp = alternate.data();
  stack.ss_size = size;
  if (sigaltstack(&stack, nullptr) != 0) return Fail("no alternate stack");

  std::mt19937 random(20240611);
  int leaving = 0;
  int wrongStatus = 0;
  int calls = 0;
  for (uint32_t nb : {4u, 6u, 8u}) {
    for (uint32_t nk : {4u, 6u, 8u}) {
      const Shape shape{nb, nk};
      const std::size_t blockBytes = 4 * std::size_t{nb};
      const std::size_t keyBytes = 4 * std::size_t{nk};
      for (bool encrypting : {true, false}) {
        for (const EndingCase& c : kEndings) {
          if (encrypting && c.decryptOnly) continue;
          const auto length = static_cast<uint32_t>(3 * blockBytes);
          GuardedBuffer data(length);
          for (uint32_t i = 0; i < length; ++i) data.data()[i] = static_cast<uint8_t>(random());
          GuardedBuffer iv(blockBytes);
          for (std::size_t i = 0; i < blockBytes; ++i)
            iv.data()[i] = static_cast<uint8_t>(random());
          // Key text without NULs, so that every key byte is its own; for the
          // fault its NUL comes 4 bytes short of the key size, right before
          // the inaccessible page.
          const std::size_t textBytes =
              c.ending == Ending::kKeyRunsOff ? keyBytes - 4 : keyBytes + 1;
          GuardedBuffer key(textBytes);
          for (std::size_t i = 0; i + 1 < textBytes; ++i) {
            key.data()[i] = static_cast<uint8_t>(1 + random() % 127);
          }
          key.data()[textBytes - 1] = 0;
          SecretWindows secrets;
          if (c.ending == Ending::kKeyRunsOff) {
            secrets.Add(key.data(), textBytes);
          } else {
            secrets = KeySecrets(shape, key.data());
          }
          if (c.ending == Ending::kVectorUnreadable) iv.Protect(Access::kNone);
          if (c.ending == Ending::kDataUnreadable) data.Protect(Access::kNone);
          if (c.ending == Ending::kDataReadOnly) data.Protect(Access::kReadOnly);

          std::fill(alternate.begin(), alternate.end(), kPaint);
          const char* text = reinterpret_cast<const char*>(key.data());
          const int result = encrypting ? lib.encrypt(data.data(), nb, nk, iv.data(), text, length)
                                        : lib.decrypt(data.data(), nb, nk, iv.data(), text, length);
          const uint32_t status = lib.status();
          ++calls;
          const std::string where = "block " + std::to_string(32 * nb) + ", key " +
                                    std::to_string(32 * nk) + ", " +
                                    (encrypting ? "encrypt" : "decrypt") + ", " + c.name;
          if (result != 0 || status != c.status) {
            ++wrongStatus;
            Fail("%s: result %d, status 0x%08X", where.c_str(), result, status);
          }
          const std::vector<std::size_t> found = secrets.FindIn(alternate);
          if (!found.empty() && ++leaving <= 5) {
            Fail(
                "%s: %zu runs of key material on the alternate stack, the first %zu bytes "
                "below its top",
                where.c_str(), found.size(), size - found.front());
          }
        }
      }
    }
  }
  stack.ss_flags = SS_DISABLE;
  sigaltstack(&stack, nullptr);
  if (leaving != 0 || wrongStatus != 0) {
    return Fail("%d of %d calls left key material on the alternate stack, %d gave a wrong status",
                leaving, calls, wrongStatus);
  }
  return kPassed;
}

TEST(FaultStacks, NoKeyMaterialOnTheAlternateStackAfterAFault) {
  for (const char* disable : {"", "avx512vbmi", "avx512f", "vaes", "sse4.1", "ssse3", "aes"}) {
    SCOPED_TRACE(std::string("TERVANE_CPU_DISABLE=") + disable);
    const int outcome = InChild([&] { return ScanAlternateStack(disable); });
    EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
  }
}

}  // namespace
}  // namespace tervane::test
