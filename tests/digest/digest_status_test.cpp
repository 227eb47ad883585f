// SPDX-License-Identifier: Apache-2.0
// Every status of the digest exports in their order of tests, with null,
// unreadable, guard-page and read-only buffers, and what a refusal leaves
// behind: the output as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include "digest/digest_exports.h"
#include "support/guarded_buffer.h"
#include "support/host.h"
#include "tervane.h"

namespace tervane::test {
namespace {

// Each DigestExport holds a name, the text export, the raw export and the raw digest size in
// bytes; the text export writes 2 * size + 1 bytes, so 33 for MD5, 41 for SHA-1 and 129 for
// SHA-512.
const DigestExport kMd5{"md5", md5digest, md5hash, 16};
const DigestExport kSha1{"sha1", sha1digest, sha1hash, 20};
const DigestExport kSha512{"sha512", sha512digest, sha512hash, 64};

// The buffers a status case hands to the library.
enum class Source { kNull, kGood, kUnreadable, kRunsIntoGuard };
// kOneShort allocates one byte less than the export writes, so the last byte it would write falls
// on the guard page; kUnreadable and kReadOnly protect the whole buffer after the canary fill.
enum class Output { kNull, kGood, kUnreadable, kReadOnly, kOneShort };

// One refusal case: length is the byte count handed to the export, and hexStatus and rawStatus are
// the statuses each export must leave. The two differ only in the last SHA-512 cases, where the
// text and raw exports test their arguments in different orders.
struct StatusCase {
  const DigestExport* digest;
  const char* what;
  Source source;
  Output output;
  uint32_t length;
  uint32_t hexStatus;  // of the text export
  uint32_t rawStatus;  // of the raw export
};

// Found by gtest through argument-dependent lookup, so failure messages show a case as "md5: null
// source" rather than its raw bytes.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.digest->name << ": " << c.what; }

// Gtest test names may hold only letters, digits and underscores, so every other character becomes
// '_', as in "null source" becoming "null_source". The cast to unsigned char keeps std::isalnum
// defined for bytes above 0x7F.
std::string CaseName(const testing::TestParamInfo<StatusCase>& info) {
  std::string name;
  for (const char* p = info.param.what; *p != '\0'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

class DigestStatus : public testing::TestWithParam<StatusCase> {};

// Each case calls the text export and then the raw export, each with a fresh output buffer. It
// checks that both refuse with 0, set the expected status, and leave every output byte as filled.
TEST_P(DigestStatus, RefusesInOrderAndLeavesOutputAlone) {
  const StatusCase& c = GetParam();
  // The source is filled with 'x' so that a readable source always has defined bytes to digest.
  GuardedBuffer source(64);
  std::memset(source.data(), 'x', source.size());
  const void* sourcePointer = nullptr;
  switch (c.source) {
    case Source::kNull:
      break;
    case Source::kGood:
      sourcePointer = source.data();
      break;
    case Source::kUnreadable:
      source.Protect(Access::kNone);
      sourcePointer = source.data();
      break;
    case Source::kRunsIntoGuard:  // the last byte asked for is on the guard page
      // Starting one byte in, a length of 64 asks for bytes 1 to 64 of the buffer, and byte 64 is
      // the first byte of the guard page. That is why the kRunsIntoGuard cases all pass 64.
      sourcePointer = source.data() + 1;
      break;
  }

  for (const bool hex : {true, false}) {
    // For MD5 this is 33 for text and 16 for raw, and kOneShort then allocates 32 or 15.
    const std::size_t need = hex ? 2 * c.digest->size + 1 : c.digest->size;
    GuardedBuffer output(c.output == Output::kOneShort ? need - 1 : need);
    // 0xA5 is the canary that shows the export wrote nothing.
    std::memset(output.data(), 0xA5, output.size());
    uint8_t* outputPointer = c.output == Output::kNull ? nullptr : output.data();
    // Protection comes after the memset, which would fault on a protected buffer.
    if (c.output == Output::kReadOnly) output.Protect(Access::kReadOnly);
    if (c.output == Output::kUnreadable) output.Protect(Access::kNone);

    // A sentinel status is set first, so the check proves the export set its own status rather
    // than leaving an earlier one in place.
    SetStatus(0x12345678);
    const int result =
        hex ? c.digest->hex(sourcePointer, reinterpret_cast<char*>(outputPointer), c.length)
            : c.digest->raw(sourcePointer, outputPointer, c.length);
    const char* which = hex ? " (text)" : " (raw)";
    EXPECT_EQ(result, 0) << c.what << which;
    EXPECT_EQ(LastStatus(), hex ? c.hexStatus : c.rawStatus) << c.what << which;
    // A null output has no bytes to inspect. Re-protecting as read-only makes an unreadable buffer
    // readable, so the canary scan does not fault, and it keeps a read-only buffer as it was.
    if (c.output != Output::kNull) {
      output.Protect(Access::kReadOnly);
      for (std::size_t i = 0; i < output.size(); ++i) {
        ASSERT_EQ(output.data()[i], 0xA5) << c.what << which << " byte " << i;
      }
    }
  }
}

// MD5: length first, then source, then (after the digest) output.
INSTANTIATE_TEST_SUITE_P(
    Md5, DigestStatus,
    testing::Values(StatusCase{&kMd5, "empty wins over null pointers", Source::kNull, Output::kNull,
                               0, ERR_MD5_EMPTY, ERR_MD5_EMPTY},
                    StatusCase{&kMd5, "empty wins over bad buffers", Source::kUnreadable,
                               Output::kReadOnly, 0, ERR_MD5_EMPTY, ERR_MD5_EMPTY},
                    StatusCase{&kMd5, "null source", Source::kNull, Output::kGood, 5,
                               ERR_SOURCE_UNREADABLE, ERR_SOURCE_UNREADABLE},
                    StatusCase{&kMd5, "unreadable source", Source::kUnreadable, Output::kGood, 5,
                               ERR_SOURCE_UNREADABLE, ERR_SOURCE_UNREADABLE},
                    StatusCase{&kMd5, "source runs into a guard page", Source::kRunsIntoGuard,
                               Output::kGood, 64, ERR_SOURCE_UNREADABLE, ERR_SOURCE_UNREADABLE},
                    StatusCase{&kMd5, "source is tested before output", Source::kNull,
                               Output::kNull, 5, ERR_SOURCE_UNREADABLE, ERR_SOURCE_UNREADABLE},
                    StatusCase{&kMd5, "null output", Source::kGood, Output::kNull, 64,
                               ERR_TARGET_UNWRITABLE, ERR_TARGET_UNWRITABLE},
                    StatusCase{&kMd5, "read-only output", Source::kGood, Output::kReadOnly, 64,
                               ERR_TARGET_UNWRITABLE, ERR_TARGET_UNWRITABLE},
                    StatusCase{&kMd5, "output one byte short", Source::kGood, Output::kOneShort, 64,
                               ERR_TARGET_UNWRITABLE, ERR_TARGET_UNWRITABLE}),
    CaseName);

// SHA-1: length first, then source, then (after the digest) output.
INSTANTIATE_TEST_SUITE_P(
    Sha1, DigestStatus,
    testing::Values(StatusCase{&kSha1, "empty wins over null pointers", Source::kNull,
                               Output::kNull, 0, ERR_SHA1_EMPTY, ERR_SHA1_EMPTY},
                    StatusCase{&kSha1, "empty wins over bad buffers", Source::kUnreadable,
                               Output::kReadOnly, 0, ERR_SHA1_EMPTY, ERR_SHA1_EMPTY},
                    StatusCase{&kSha1, "null source", Source::kNull, Output::kGood, 5,
                               ERR_SOURCE_UNREADABLE, ERR_SOURCE_UNREADABLE},
                    StatusCase{&kSha1, "unreadable source", Source::kUnreadable, Output::kGood, 5,
                               ERR_SOURCE_UNREADABLE, ERR_SOURCE_UNREADABLE},
                    StatusCase{&kSha1, "source runs into a guard page", Source::kRunsIntoGuard,
                               Output::kGood, 64, ERR_SOURCE_UNREADABLE, ERR_SOURCE_UNREADABLE},
                    StatusCase{&kSha1, "source is tested before output", Source::kNull,
                               Output::kNull, 5, ERR_SOURCE_UNREADABLE, ERR_SOURCE_UNREADABLE},
                    StatusCase{&kSha1, "null output", Source::kGood, Output::kNull, 64,
                               ERR_TARGET_UNWRITABLE, ERR_TARGET_UNWRITABLE},
                    StatusCase{&kSha1, "read-only output", Source::kGood, Output::kReadOnly, 64,
                               ERR_TARGET_UNWRITABLE, ERR_TARGET_UNWRITABLE},
                    StatusCase{&kSha1, "output one byte short", Source::kGood, Output::kOneShort,
                               64, ERR_TARGET_UNWRITABLE, ERR_TARGET_UNWRITABLE}),
    CaseName);

// SHA-512: the text export tests its output before anything else; the raw
// export tests output null, then source null and readable, then output
// readable and writable; the length comes last of all.
INSTANTIATE_TEST_SUITE_P(
    Sha512, DigestStatus,
    testing::Values(
        StatusCase{&kSha512, "null output", Source::kGood, Output::kNull, 64, ERR_TARGET_UNWRITABLE,
                   ERR_TARGET_UNWRITABLE},
        StatusCase{&kSha512, "unreadable output", Source::kGood, Output::kUnreadable, 64,
                   ERR_TARGET_UNWRITABLE, ERR_TARGET_UNWRITABLE},
        StatusCase{&kSha512, "read-only output", Source::kGood, Output::kReadOnly, 64,
                   ERR_TARGET_UNWRITABLE, ERR_TARGET_UNWRITABLE},
        StatusCase{&kSha512, "output one byte short", Source::kGood, Output::kOneShort, 64,
                   ERR_TARGET_UNWRITABLE, ERR_TARGET_UNWRITABLE},
        StatusCase{&kSha512, "null source", Source::kNull, Output::kGood, 5, ERR_SOURCE_UNREADABLE,
                   ERR_SOURCE_UNREADABLE},
        StatusCase{&kSha512, "unreadable source", Source::kUnreadable, Output::kGood, 5,
                   ERR_SOURCE_UNREADABLE, ERR_SOURCE_UNREADABLE},
        StatusCase{&kSha512, "source runs into a guard page", Source::kRunsIntoGuard, Output::kGood,
                   64, ERR_SOURCE_UNREADABLE, ERR_SOURCE_UNREADABLE},
        StatusCase{&kSha512, "empty", Source::kGood, Output::kGood, 0, ERR_SHA512_EMPTY,
                   ERR_SHA512_EMPTY},
        StatusCase{&kSha512, "null output wins over everything", Source::kNull, Output::kNull, 0,
                   ERR_TARGET_UNWRITABLE, ERR_TARGET_UNWRITABLE},
        StatusCase{&kSha512, "null source wins over empty", Source::kNull, Output::kGood, 0,
                   ERR_SOURCE_UNREADABLE, ERR_SOURCE_UNREADABLE},
        StatusCase{&kSha512, "bad output wins over empty", Source::kGood, Output::kReadOnly, 0,
                   ERR_TARGET_UNWRITABLE, ERR_TARGET_UNWRITABLE},
        StatusCase{&kSha512, "null source against unreadable output", Source::kNull,
                   Output::kUnreadable, 5, ERR_TARGET_UNWRITABLE, ERR_SOURCE_UNREADABLE},
        StatusCase{&kSha512, "unreadable source against read-only output", Source::kUnreadable,
                   Output::kReadOnly, 5, ERR_TARGET_UNWRITABLE, ERR_SOURCE_UNREADABLE},
        StatusCase{&kSha512, "unreadable source against short output", Source::kUnreadable,
                   Output::kOneShort, 5, ERR_TARGET_UNWRITABLE, ERR_SOURCE_UNREADABLE}),
    CaseName);

}  // namespace
}  // namespace tervane::test
