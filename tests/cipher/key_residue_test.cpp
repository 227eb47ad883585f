// SPDX-License-Identifier: Apache-2.0
// No key material outlives an encrypt or decrypt call: not on the stack
// below the caller's frame (where the call's own engine lived), not in the vector
// registers when the call returns. Checked for every shape, both directions,
// on every path this machine runs, after success, after each refusal, after
// a fault while the key or the vector is read, and after running out of
// memory. A secret counts as found when any 8 consecutive bytes of the key,
// of the encryption round keys or of the decryption round keys turn up.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cipher/aes.h"
#include "cipher/rijndael_reference.h"
#include "common/path_names.h"
#include "frame/holder.h"
#include "support/cpu_paths.h"
#include "support/failing_allocator.h"
#include "support/guarded_buffer.h"
#include "support/host.h"
#include "support/residue.h"
#include "tervane.h"

namespace tervane::test {
namespace {

struct Shape {
  uint32_t blockWords;
  uint32_t keyWords;
};

std::vector<Shape> AllShapes() {
  std::vector<Shape> shapes;
  for (uint32_t nb : {4u, 6u, 8u})
    for (uint32_t nk : {4u, 6u, 8u}) shapes.push_back({nb, nk});
  return shapes;
}

std::string ShapeName(const Shape& shape) {
  return "block " + std::to_string(32 * shape.blockWords) + ", key " +
         std::to_string(32 * shape.keyWords);
}

// Key text without NULs (so that its length test passes and every byte is a
// key byte), random enough that 8 of its bytes never occur by chance.
std::vector<uint8_t> RandomKeyText(std::mt19937& random, std::size_t characters) {
  std::vector<uint8_t> text(characters + 1, 0);
  for (std::size_t i = 0; i < characters; ++i) text[i] = static_cast<uint8_t>(1 + random() % 127);
  return text;
}

// InvMixColumns of one column, for the equivalent inverse cipher's keys.
void InvMixColumn(uint8_t* column) {
  const uint8_t a[4] = {column[0], column[1], column[2], column[3]};
  for (int r = 0; r < 4; ++r) {
    column[r] = GfMultiply(0x0E, a[r]) ^ GfMultiply(0x0B, a[(r + 1) % 4]) ^
                GfMultiply(0x0D, a[(r + 2) % 4]) ^ GfMultiply(0x09, a[(r + 3) % 4]);
  }
}

// The key's bytes and both round-key schedules, as the engine would hold them.
SecretWindows KeySecrets(const Shape& shape, const uint8_t* key) {
  SecretWindows secrets;
  const std::size_t keyBytes = 4 * std::size_t{shape.keyWords};
  secrets.Add(key, keyBytes);
  const ReferenceRijndael reference(static_cast<int>(shape.blockWords),
                                    static_cast<int>(shape.keyWords), Bytes(key, key + keyBytes));
  const Bytes& schedule = reference.ExpandedKey();
  secrets.Add(schedule);
  Bytes inverse = schedule;
  for (std::size_t word = shape.blockWords; word + shape.blockWords < inverse.size() / 4; ++word) {
    InvMixColumn(&inverse[4 * word]);
  }
  secrets.Add(inverse);
  return secrets;
}

// One call as the host makes it, with everything it needs.
struct Call {
  bool encrypting;
  unsigned char* data;
  uint32_t blockWords;
  uint32_t keyWords;
  unsigned char* iv;
  const char* key;
  uint32_t length;
};

int RunCall(void* context) {
  const Call& c = *static_cast<const Call*>(context);
  return c.encrypting ? encrypt(c.data, c.blockWords, c.keyWords, c.iv, c.key, c.length)
                      : decrypt(c.data, c.blockWords, c.keyWords, c.iv, c.key, c.length);
}

// The situations a call can end in, each set up on fresh buffers.
enum class Ending {
  kSuccess,
  kBadBlockSize,
  kBadKeySize,
  kKeyTooLong,
  kNoLength,
  kPartialBlock,
  kVectorUnreadable,  // encrypt: refused by the probe; decrypt: a fault
  kVectorReadOnly,    // encrypt only
  kDataUnreadable,    // after keying
  kDataReadOnly,      // after keying
  kKeyRunsOff,        // a fault while the key is read
  kOutOfMemory,
};

struct EndingCase {
  Ending ending;
  const char* name;
  bool succeeds;
};

const EndingCase kEndings[] = {
    {Ending::kSuccess, "success", true},
    {Ending::kBadBlockSize, "block size refused", false},
    {Ending::kBadKeySize, "key size refused", false},
    {Ending::kKeyTooLong, "key text too long", false},
    {Ending::kNoLength, "length 0", false},
    {Ending::kPartialBlock, "partial block", false},
    {Ending::kVectorUnreadable, "vector unreadable", false},
    {Ending::kVectorReadOnly, "vector read-only", false},
    {Ending::kDataUnreadable, "data unreadable", false},
    {Ending::kDataReadOnly, "data read-only", false},
    {Ending::kKeyRunsOff, "fault inside the key", false},
    {Ending::kOutOfMemory, "out of memory", false},
};

struct Outcome {
  Residue residue;
  SecretWindows secrets;
};

Outcome RunEnding(const Shape& shape, bool encrypting, Ending ending, std::mt19937& random) {
  const std::size_t blockBytes = 4 * std::size_t{shape.blockWords};
  const std::size_t keyBytes = 4 * std::size_t{shape.keyWords};
  const uint32_t length = static_cast<uint32_t>(3 * blockBytes);

  GuardedBuffer data(length);
  for (std::size_t i = 0; i < length; ++i) data.data()[i] = static_cast<uint8_t>(random());
  GuardedBuffer iv(blockBytes);
  for (std::size_t i = 0; i < blockBytes; ++i) iv.data()[i] = static_cast<uint8_t>(random());

  // The key text fills its buffer up to the inaccessible page; for the fault
  // its NUL sits four bytes short of the key size, so keying reads on into
  // the page after reading (and perhaps copying) the bytes before it.
  std::vector<uint8_t> text = RandomKeyText(random, ending == Ending::kKeyTooLong ? 33 : keyBytes);
  if (ending == Ending::kKeyRunsOff) text.resize(keyBytes - 4), text.back() = 0;
  GuardedBuffer key(text.size());
  std::memcpy(key.data(), text.data(), text.size());

  Call call{encrypting,     data.data(), shape.blockWords,
            shape.keyWords, iv.data(),   reinterpret_cast<const char*>(key.data()),
            length};
  switch (ending) {
    case Ending::kBadBlockSize:
      call.blockWords = 5;
      break;
    case Ending::kBadKeySize:
      call.keyWords = 7;
      break;
    case Ending::kNoLength:
      call.length = 0;
      break;
    case Ending::kPartialBlock:
      call.length = length - 4;
      break;
    case Ending::kVectorUnreadable:
      iv.Protect(Access::kNone);
      break;
    case Ending::kVectorReadOnly:
      iv.Protect(Access::kReadOnly);
      break;
    case Ending::kDataUnreadable:
      data.Protect(Access::kNone);
      break;
    case Ending::kDataReadOnly:
      data.Protect(Access::kReadOnly);
      break;
    default:
      break;
  }

  Outcome outcome;
  if (ending == Ending::kKeyRunsOff) {
    outcome.secrets.Add(text.data(), text.size());
  } else {
    outcome.secrets = KeySecrets(shape, key.data());
  }

  if (ending == Ending::kOutOfMemory) {
    // The holder is made again (and the allocation fails) before the key is
    // read.
    DestroyHolder();
    AllocationFailure failure;
    outcome.residue = CallAndCapture(&RunCall, &call);
  } else {
    outcome.residue = CallAndCapture(&RunCall, &call);
  }
  EnsureHolder();
  return outcome;
}

TEST(KeyResidue, NoneAfterAnyEndingOnAnyPath) {
  std::mt19937 random(20261214);
  int scanned = 0;
  std::size_t deepest[sizeof kEndings / sizeof kEndings[0]] = {};
  for (const Shape& shape : AllShapes()) {
    const int nb = static_cast<int>(shape.blockWords);
    for (const PathChoice& path : DistinctPaths([nb] { return RijndaelPathName(nb); })) {
      SelectedPath selected(path.disable);
      for (bool encrypting : {true, false}) {
        for (std::size_t e = 0; e < sizeof kEndings / sizeof kEndings[0]; ++e) {
          const EndingCase& c = kEndings[e];
          if (!encrypting && c.ending == Ending::kVectorReadOnly) continue;
          const Outcome outcome = RunEnding(shape, encrypting, c.ending, random);
          const std::string where = ShapeName(shape) + ", " + path.name + ", " +
                                    (encrypting ? "encrypt" : "decrypt") + ", " + c.name;
          EXPECT_EQ(outcome.residue.result, c.succeeds ? 1 : 0) << where;
          EXPECT_EQ(DescribeFindings(outcome.residue, outcome.secrets), "") << where;
          deepest[e] = std::max(deepest[e], outcome.residue.depthUsed);
          ++scanned;
        }
      }
    }
  }
  std::printf("scanned %d calls; stack reached below the caller's frame, wipe included:\n",
              scanned);
  for (std::size_t e = 0; e < sizeof kEndings / sizeof kEndings[0]; ++e) {
    std::printf("  %-22s %6zu bytes\n", kEndings[e].name, deepest[e]);
  }
}

// The incremental calls: the round keys live in the host's state between
// calls, and nowhere else once a call returns: not on the stack below the
// caller's frame, not in the vector registers; after end, after a failed
// update and after a fault inside the key, the state itself is zero.
struct StreamCall {
  enum Kind { kEncryptBegin, kDecryptBegin, kUpdate, kEnd } kind;
  tervane_cbc_state* state;
  uint32_t blockWords;
  uint32_t keyWords;
  unsigned char* iv;
  const char* key;
  unsigned char* data;
  uint32_t length;
};

int RunStreamCall(void* context) {
  const StreamCall& c = *static_cast<const StreamCall*>(context);
  switch (c.kind) {
    case StreamCall::kEncryptBegin:
      return tervane_cbc_encrypt_begin(c.state, c.blockWords, c.keyWords, c.iv, c.key);
    case StreamCall::kDecryptBegin:
      return tervane_cbc_decrypt_begin(c.state, c.blockWords, c.keyWords, c.iv, c.key);
    case StreamCall::kUpdate:
      return tervane_cbc_update(c.state, c.data, c.length);
    case StreamCall::kEnd:
      break;
  }
  return tervane_cbc_end(c.state);
}

bool StateIsZero(const tervane_cbc_state& state) {
  for (unsigned char byte : state.opaque) {
    if (byte != 0) return false;
  }
  return true;
}

TEST(KeyResidue, NoneAfterStreamCallsOnAnyPath) {
  std::mt19937 random(20261215);
  int scanned = 0;
  for (const Shape& shape : AllShapes()) {
    const int nb = static_cast<int>(shape.blockWords);
    const std::size_t blockBytes = 4 * std::size_t{shape.blockWords};
    const std::size_t keyBytes = 4 * std::size_t{shape.keyWords};
    for (const PathChoice& path : DistinctPaths([nb] { return RijndaelPathName(nb); })) {
      SelectedPath selected(path.disable);
      for (bool encrypting : {true, false}) {
        const std::string where = ShapeName(shape) + ", " + path.name + ", " +
                                  (encrypting ? "encrypt" : "decrypt") + " stream, ";
        auto state = std::make_unique<tervane_cbc_state>();
        std::vector<uint8_t> text = RandomKeyText(random, keyBytes);
        std::vector<unsigned char> iv(blockBytes, 0x3C);
        std::vector<unsigned char> data(40 * blockBytes);
        for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
        const SecretWindows secrets = KeySecrets(shape, text.data());
        StreamCall call{encrypting ? StreamCall::kEncryptBegin : StreamCall::kDecryptBegin,
                        state.get(),
                        shape.blockWords,
                        shape.keyWords,
                        iv.data(),
                        reinterpret_cast<const char*>(text.data()),
                        data.data(),
                        static_cast<uint32_t>(data.size())};
        auto expectClean = [&](const char* step, int expected) {
          const Residue residue = CallAndCapture(&RunStreamCall, &call);
          EXPECT_EQ(residue.result, expected) << where << step;
          EXPECT_EQ(DescribeFindings(residue, secrets), "") << where << step;
          ++scanned;
        };
        expectClean("begin", 1);
        call.kind = StreamCall::kUpdate;
        expectClean("update", 1);
        call.length = static_cast<uint32_t>(blockBytes + 4);
        expectClean("partial block", 0);
        EXPECT_TRUE(StateIsZero(*state)) << where << "partial block: state not wiped";
        call.kind = encrypting ? StreamCall::kEncryptBegin : StreamCall::kDecryptBegin;
        expectClean("begin again", 1);
        call.kind = StreamCall::kEnd;
        expectClean("end", 1);
        EXPECT_TRUE(StateIsZero(*state)) << where << "end: state not wiped";

        // The key text's NUL four bytes short of the key: keying reads on
        // into the inaccessible page after it.
        std::vector<uint8_t> shortText = RandomKeyText(random, keyBytes);
        shortText.resize(keyBytes - 4);
        shortText.back() = 0;
        GuardedBuffer key(shortText.size());
        std::memcpy(key.data(), shortText.data(), shortText.size());
        SecretWindows partial;
        partial.Add(shortText.data(), shortText.size());
        call.kind = encrypting ? StreamCall::kEncryptBegin : StreamCall::kDecryptBegin;
        call.key = reinterpret_cast<const char*>(key.data());
        const Residue faulted = CallAndCapture(&RunStreamCall, &call);
        EXPECT_EQ(faulted.result, 0) << where << "fault inside the key";
        EXPECT_EQ(DescribeFindings(faulted, partial), "") << where << "fault inside the key";
        EXPECT_TRUE(StateIsZero(*state)) << where << "fault inside the key: state not wiped";
        ++scanned;
      }
    }
  }
  std::printf("scanned %d incremental calls\n", scanned);
}

// The scan itself finds what it looks for: a key copied onto the stack by
// the called function, and a key left in a vector register.
__attribute__((noinline)) int LeaveKeyOnStack(void* key) {
  volatile uint8_t copy[32];
  for (int i = 0; i < 32; ++i) copy[i] = static_cast<const uint8_t*>(key)[i];
  return copy[0];
}

__attribute__((noinline, target("sse2"))) int LeaveKeyInRegister(void* key) {
  __asm__ __volatile__("movdqu (%0), %%xmm5" : : "r"(key) : "xmm5");
  return 1;
}

TEST(KeyResidue, TheScanFindsPlantedKeys) {
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0x31 + 7 * i);
  SecretWindows secrets;
  secrets.Add(key, 16);
  const Residue onStack = CallAndCapture(&LeaveKeyOnStack, key);
  EXPECT_FALSE(secrets.FindIn(onStack.stack).empty());
  const Residue inRegister = CallAndCapture(&LeaveKeyInRegister, key);
  ASSERT_GT(inRegister.vectors.size(), 5u);
  EXPECT_FALSE(secrets.FindIn(inRegister.vectors[5]).empty());
}

}  // namespace
}  // namespace tervane::test
