// SPDX-License-Identifier: Apache-2.0
#include "common/key_text.h"

#include <cwchar>

#include "platform/platform.h"

namespace tervane {

namespace {

// All-ones when the condition holds, else zero, computed without a branch:
// the compiler sees only arithmetic on the byte.
constexpr uint32_t MaskBelow(uint32_t a, uint32_t b) { return 0u - ((a - b) >> 31); }  // a < b
constexpr uint32_t MaskInRange(uint32_t x, uint32_t lo, uint32_t hi) {
  return ~MaskBelow(x, lo) & ~MaskBelow(hi, x);
}
constexpr uint32_t MaskEqual(uint32_t a, uint32_t b) { return MaskInRange(a, b, b); }
constexpr uint32_t Select(uint32_t mask, uint32_t a, uint32_t b) {
  return (a & mask) | (b & ~mask);
}

// UTF-8 as the C library decodes it one byte at a time: a character is
// complete when its last continuation byte arrives. A byte that cannot go on
// the current sequence makes that sequence invalid: its lead byte counts as
// one character and the count starts again from the byte after the lead,
// where each continuation byte already taken, alone, is invalid and counts
// as one too. The second byte of E0, ED, F0 and F4 has a narrower range (no
// overlong forms, surrogates or values past U+10FFFF).
struct Utf8Counter {
  uint32_t count = 0;
  uint32_t need = 0;   // continuation bytes still expected
  uint32_t taken = 0;  // bytes of the current sequence so far
  uint32_t low = 0x80, high = 0xBF;

  __attribute__((noinline)) void Step(uint32_t b) {
    const uint32_t pending = ~MaskEqual(need, 0);
    const uint32_t fits = MaskInRange(b, low, high);
    // Going on the current sequence.
    const uint32_t goesOn = pending & fits;
    const uint32_t completes = goesOn & MaskEqual(need, 1);
    // The current sequence breaks: every byte of it counts as one, and b is
    // looked at afresh.
    const uint32_t breaks = pending & ~fits;
    count += (completes & 1) + (breaks & taken);

    const uint32_t fresh = ~goesOn;  // b starts something (after a break, or with nothing pending)
    const uint32_t lead2 = MaskInRange(b, 0xC2, 0xDF);
    const uint32_t lead3 = MaskInRange(b, 0xE0, 0xEF);
    const uint32_t lead4 = MaskInRange(b, 0xF0, 0xF4);
    const uint32_t lead = lead2 | lead3 | lead4;
    // ASCII, and bytes that start nothing, are characters of their own.
    count += fresh & ~lead & 1;

    const uint32_t startNeed = (lead2 & 1) | (lead3 & 2) | (lead4 & 3);
    need = Select(goesOn, need - 1, Select(lead, startNeed, 0));
    taken = Select(goesOn, taken + 1, lead & 1);
    // The range of the byte after a lead; every later one is 0x80-0xBF.
    const uint32_t newLow =
        Select(MaskEqual(b, 0xE0), 0xA0, Select(MaskEqual(b, 0xF0), 0x90, 0x80));
    const uint32_t newHigh =
        Select(MaskEqual(b, 0xED), 0x9F, Select(MaskEqual(b, 0xF4), 0x8F, 0xBF));
    low = Select(fresh & lead, newLow, 0x80);
    high = Select(fresh & lead, newHigh, 0xBF);
  }
};

// A double-byte code page: a lead byte takes the byte after it along.
struct DoubleByteCounter {
  const TextEncoding& encoding;
  uint32_t count = 0;
  uint32_t afterLead = 0;  // 1 when the previous byte was a lead byte

  uint32_t IsLead(uint32_t b) const {
    uint32_t lead = 0;
    const auto ranges = static_cast<std::size_t>(encoding.rangeCount);
    for (std::size_t i = 0; i < ranges; ++i) {
      lead |= MaskInRange(b, encoding.leadRanges[2 * i], encoding.leadRanges[2 * i + 1]);
    }
    return lead & 1;
  }

  __attribute__((noinline)) void Step(uint32_t b) {
    const uint32_t lead = IsLead(b);
    count += afterLead | (lead ^ 1);
    afterLead = (afterLead ^ 1) & lead;
  }
};

// A page the library may not touch (a Windows guard page) ends the call as
// the touch would have, but leaves the guard in place.
void CheckPage(const void* address) {
  if (!platform::PageTouchable(address)) platform::EndCallAtGuardPage(address);
}

// Copies the text into the call's memory a byte at a time until its NUL, or
// until the counter passes the limit. These two stops are the only branches
// on the text's bytes, and they lie in this function alone (the counters'
// steps are functions of their own, so that a tool that reports branches on
// secret data tells the two apart); the answer comes from the stop taken.
// The counter is taken by value: one reached through a pointer may alias the
// copy's bytes, and its count then went through memory on every byte.
template <typename Counter>
__attribute__((noinline)) bool CopyCounting(const char* key, Counter counter, KeyTextCopy* copy) {
  const auto* text = reinterpret_cast<const uint8_t*>(key);
  std::size_t n = 0;
  bool tooLong = false;
  // The next byte that starts a page, where the next look is due.
  std::size_t nextPage = 0;
  for (;;) {
    if (n == kKeyTextCopyBytes) {
      tooLong = true;
      break;
    }
    if (n == nextPage) {
      CheckPage(key + n);
      nextPage = n + platform::kPageBytes -
                 (reinterpret_cast<uintptr_t>(key + n) & (platform::kPageBytes - 1));
    }
    const uint32_t b = text[n];
    copy->bytes[n] = static_cast<uint8_t>(b);
    if (b == 0) break;
    counter.Step(b);
    ++n;
    if (counter.count > kMaxKeyCharacters) {
      tooLong = true;
      break;
    }
  }
  copy->length = n;
  return tooLong;
}

// Any other encoding, through the C library's decoder on the copied bytes:
// an invalid byte counts as one and decoding goes on after it.
struct DecoderCounter {
  uint32_t count = 0;
  std::mbstate_t state{};

  void Step(uint32_t b) {
    const char byte = static_cast<char>(b);
    const std::size_t step = std::mbrlen(&byte, 1, &state);
    if (step == static_cast<std::size_t>(-2)) return;
    if (step == static_cast<std::size_t>(-1)) state = std::mbstate_t{};
    ++count;
  }
};

// A single-byte encoding's count is the byte count, so at most 33 bytes are
// read. When all 33 lie on the text's first page (nearly always) one look
// at that page covers them, and the copy is a straight run of byte steps,
// unrolled whole, with the stop at the NUL its only branch on the text: the
// general loop's counter and page tests cost a tenth of a short decrypt.
__attribute__((noinline)) bool CopyCountingBytes(const char* key, KeyTextCopy* copy) {
  constexpr std::size_t kLimit = kMaxKeyCharacters + 1;
  const std::size_t toPageEnd =
      platform::kPageBytes - (reinterpret_cast<uintptr_t>(key) & (platform::kPageBytes - 1));
  struct ByteCounter {
    uint32_t count = 0;
    void Step(uint32_t) { ++count; }
  };
  if (toPageEnd < kLimit) return CopyCounting(key, ByteCounter{}, copy);
  CheckPage(key);
  const auto* text = reinterpret_cast<const uint8_t*>(key);
  std::size_t n = 0;
#pragma GCC unroll 33
  for (; n < kLimit; ++n) {
    const uint8_t b = text[n];
    copy->bytes[n] = b;
    if (b == 0) break;
  }
  copy->length = n;
  return n == kLimit;
}

}  // namespace

bool KeyTextTooLong(const char* key, const TextEncoding& encoding, KeyTextCopy* copy) {
  switch (encoding.kind) {
    case TextEncoding::kUtf8: {
      return CopyCounting(key, Utf8Counter{}, copy);
    }
    case TextEncoding::kDoubleByte: {
      return CopyCounting(key, DoubleByteCounter{encoding}, copy);
    }
    case TextEncoding::kOther: {
      return CopyCounting(key, DecoderCounter{}, copy);
    }
    case TextEncoding::kSingleByte:
      break;
  }
  return CopyCountingBytes(key, copy);
}

}  // namespace tervane
