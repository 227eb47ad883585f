// SPDX-License-Identifier: Apache-2.0
// The buffer probes must judge the whole range exactly: one inaccessible byte
// anywhere makes it bad, and they must decide without touching the memory
// (a probe that touched a PROT_NONE / PAGE_NOACCESS page would crash here).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "support/guarded_buffer.h"

namespace tervane::test {
namespace {

// One range and the answers expected of it: readable and writable describe every byte from address
// on for size bytes.
struct Range {
  std::string what;
  const uint8_t* address;
  std::size_t size;
  bool readable;
  bool writable;
};

// Both probes, and the combined one of a buffer read and then written,
// which must answer as the two would in that order.
void ExpectJudged(const Range& range) {
  // The probes take writable pointers; none of them writes, so the cast changes nothing in memory.
  auto* address = const_cast<uint8_t*>(range.address);
  EXPECT_EQ(platform::IsBadReadPtr(address, range.size), !range.readable) << range.what;
  EXPECT_EQ(platform::IsBadWritePtr(address, range.size), !range.writable) << range.what;
  // The combined probe names the first test that fails: an unreadable range is kUnreadable even
  // when it is also unwritable.
  const platform::Probe combined = !range.readable   ? platform::Probe::kUnreadable
                                   : !range.writable ? platform::Probe::kUnwritable
                                                     : platform::Probe::kGood;
  EXPECT_EQ(platform::ProbeReadWrite(address, range.size), combined) << range.what;
}

TEST(Probes, NullAndEmptyRanges) {
  GuardedBuffer buffer(100);
  // Null with any non-zero size is bad, while a size of 0 is good at any address, null and the
  // inaccessible page included.
  const Range ranges[] = {
      {"null, 1 byte", nullptr, 1, false, false},
      {"null, a page", nullptr, PageSize(), false, false},
      {"null, size 0", nullptr, 0, true, true},
      {"good memory, size 0", buffer.data(), 0, true, true},
      {"inaccessible page, size 0", buffer.guard(), 0, true, true},
  };
  for (const Range& range : ranges) ExpectJudged(range);
}

TEST(Probes, RangesAroundTheEndOfAGuardedBuffer) {
  const std::size_t page = PageSize();
  GuardedBuffer buffer(3 * page + 100);
  const uint8_t* data = buffer.data();
  const std::size_t size = buffer.size();
  // These cases take the buffer's end to be directly followed by its inaccessible page, so size+1
  // bytes from data reaches one byte of it.
  const Range ranges[] = {
      {"whole buffer", data, size, true, true},
      {"last byte", data + size - 1, 1, true, true},
      {"first byte", data, 1, true, true},
      {"last byte on the inaccessible page", data, size + 1, false, false},
      {"one byte of the inaccessible page", buffer.guard(), 1, false, false},
      {"last page and the inaccessible one", data + size - page, 2 * page, false, false},
      {"from the middle to one byte past the end", data + size / 2, size - size / 2 + 1, false,
       false},
  };
  for (const Range& range : ranges) ExpectJudged(range);
}

TEST(Probes, ProtectionOfTheWholeRange) {
  const std::size_t page = PageSize();
  GuardedBuffer buffer(4 * page);
  const uint8_t* data = buffer.data();
  const std::size_t size = buffer.size();

  buffer.Protect(Access::kReadOnly);
  ExpectJudged({"read-only buffer", data, size, true, false});
  ExpectJudged({"read-only, one byte", data + 17, 1, true, false});

  // Judging an inaccessible buffer without a crash shows the probes never touch the memory.
  buffer.Protect(Access::kNone);
  ExpectJudged({"inaccessible buffer", data, size, false, false});
  ExpectJudged({"inaccessible, one byte", data + size - 1, 1, false, false});

  // Restoring read-write must bring back a good answer, so the probes follow the current
  // protection.
  buffer.Protect(Access::kReadWrite);
  ExpectJudged({"read-write again", data, size, true, true});
}

// One page of other protection in the middle of a long range decides the
// whole range; the ranges on either side of it stay good.
TEST(Probes, OnePageInTheMiddleOfALongRange) {
  const std::size_t page = PageSize();
  // A 64-page range with page 37 given other protection, far enough from both ends that neither
  // side is trivially short.
  constexpr std::size_t kPages = 64;
  constexpr std::size_t kOdd = 37;
  GuardedBuffer buffer(kPages * page);
  const uint8_t* data = buffer.data();
  const uint8_t* odd = data + kOdd * page;
  const std::size_t size = buffer.size();

  ExpectJudged({"64 read-write pages", data, size, true, true});
  ExpectJudged({"64 pages and one byte more", data, size + 1, false, false});

  buffer.ProtectPage(kOdd, Access::kReadOnly);
  ExpectJudged({"one read-only page inside", data, size, true, false});
  ExpectJudged({"the read-only page alone", odd, page, true, false});
  ExpectJudged({"up to the read-only page", data, kOdd * page, true, true});
  // The good stretch after the odd page runs from page 38 to the end, 64 - 38 pages.
  ExpectJudged({"after the read-only page", odd + page, size - (kOdd + 1) * page, true, true});

  // A read-only page before an inaccessible one: the read test decides.
  buffer.ProtectPage(kOdd + 1, Access::kNone);
  // Writing would fail at page 37 first, but reading fails at page 38, and an unreadable range
  // counts as unreadable before unwritable.
  ExpectJudged({"read-only page, then an inaccessible one", data, size, false, false});
  // Page 38 is made read-write again so the following cases see only page 37 changed.
  buffer.ProtectPage(kOdd + 1, Access::kReadWrite);

  buffer.ProtectPage(kOdd, Access::kNone);
  ExpectJudged({"one inaccessible page inside", data, size, false, false});
  // The range ends at the first byte of the inaccessible page 37, which alone makes it bad.
  ExpectJudged({"last byte on the inaccessible page", data, kOdd * page + 1, false, false});
  ExpectJudged({"first byte after it", odd + page, 1, true, true});
}

// An empty function whose address gives a byte of program code to probe.
void SomeCode() {}

TEST(Probes, ProgramCodeAndConstantsAreReadOnly) {
  static const char kText[] = "constant text of this program";
  const Range ranges[] = {
      {"code", reinterpret_cast<const uint8_t*>(&SomeCode), 1, true, false},
      {"constant text", reinterpret_cast<const uint8_t*>(kText), sizeof kText, true, false},
  };
  for (const Range& range : ranges) ExpectJudged(range);
}

TEST(Probes, RangesThatWrapAroundTheAddressSpace) {
  GuardedBuffer buffer(100);
  // top is the highest address, every bit of the pointer value set.
  const auto top = static_cast<uintptr_t>(-1);
  // Each range would run past the top of the address space and wrap: top-15 plus 32 passes zero,
  // SIZE_MAX from the buffer wraps, and SIZE_MAX-50 wraps round to end 51 bytes below the buffer.
  // The one byte at top is expected to be bad as well.
  const Range ranges[] = {
      {"16 bytes below the top, 32 long", reinterpret_cast<const uint8_t*>(top - 15), 32, false,
       false},
      {"good memory, the largest size", buffer.data(), SIZE_MAX, false, false},
      {"good memory, size reaching back to it", buffer.data(), SIZE_MAX - 50, false, false},
      {"last byte of the address space", reinterpret_cast<const uint8_t*>(top), 1, false, false},
  };
  for (const Range& range : ranges) ExpectJudged(range);
}

}  // namespace
}  // namespace tervane::test
