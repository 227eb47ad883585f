// SPDX-License-Identifier: Apache-2.0
// Many threads calling all eight exports at once with random shapes,
// lengths and alignments, with bad pointers mixed in: null, an inaccessible
// page, a read-only page, ranges that run into an inaccessible page, key
// texts that fault. Every result is checked against an independent answer
// (the digest table from Python's hashlib; OpenSSL for AES where it is
// available, else the byte-matrix Rijndael) and every status against the
// one the call must give. Leaks are the sanitizer build's to find.
//
// 8 threads x TERVANE_STRESS_CALLS calls each: 25,000 by default, so that
// the test run stays short (TERVANE_STRESS_CALLS=100000 for the long run);
// one thread of 5,000 under the 32-bit emulator, where threads cannot
// overlap and everything runs about fifty times slower.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "cipher/rijndael_reference.h"
#include "digest/digest_exports.h"
#include "support/guarded_buffer.h"
#include "support/hex.h"
#include "support/host.h"
#include "support/threads.h"
#include "tervane.h"

#ifdef TERVANE_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace tervane::test {
namespace {

// Messages run from 1 to this many bytes, and g_expected is indexed by length up to it.
constexpr std::size_t kLongestMessage = 1100;  // the digest table's range
constexpr std::size_t kLongestData = 4 * 32;   // four of the largest blocks
// Every source and output start is moved by 0 to 63 bytes, so each working buffer is this much
// longer than its largest use.
constexpr std::size_t kAlignments = 64;

const DigestExport kDigests[] = {
    {"md5", md5digest, md5hash, 16},
    {"sha1", sha1digest, sha1hash, 20},
    {"sha512", sha512digest, sha512hash, 64},
};
// Indexed like kDigests: the status a digest export must give for a zero length.
const uint32_t kEmptyStatus[] = {ERR_MD5_EMPTY, ERR_SHA1_EMPTY, ERR_SHA512_EMPTY};

// Expected digests by algorithm and length, raw bytes.
std::vector<Bytes> g_expected[3];

// Memory every thread's bad pointers point at.
struct BadMemory {
  GuardedBuffer inaccessible{4096};
  GuardedBuffer readOnly{4096};
  GuardedBuffer shortKey{4};  // "abc" and its NUL, then the inaccessible page
  // The copy into shortKey needs no protection change, since only the other two buffers are
  // protected.
  BadMemory() {
    inaccessible.Protect(Access::kNone);
    std::memcpy(shortKey.data(), "abc", 4);
    readOnly.Protect(Access::kReadOnly);
  }
};
// Set by the test before any worker starts and cleared after all have joined, so workers only read
// it.
BadMemory* g_bad = nullptr;

// A missing, non-numeric or non-positive TERVANE_STRESS_CALLS makes atoi fail the test, so the
// default applies.
int CallsPerThread() {
  const char* text = std::getenv("TERVANE_STRESS_CALLS");
  if (text != nullptr && std::atoi(text) > 0) return std::atoi(text);
  return ThreadsCanOverlap() ? 25000 : 5000;
}

// Gives the CBC answer the exports are checked against. OpenSSL handles only 16-byte blocks, which
// is AES. Padding is off, so whole blocks come back at their own length. The extra 16 bytes leave
// room for anything EVP_CipherFinal_ex could add. Other block sizes, and builds without OpenSSL,
// use the reference Rijndael.
Bytes CbcOracle(bool encrypting, uint32_t blockWords, const Bytes& key, const Bytes& iv,
                const Bytes& data) {
#ifdef TERVANE_HAVE_OPENSSL
  if (blockWords == 4) {
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                                                  : EVP_aes_256_cbc();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 16);
    int written = 0;
    int last = 0;
    EVP_CipherInit_ex(context, cipher, nullptr, key.data(), iv.data(), encrypting ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_CipherUpdate(context, out.data(), &written, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(context, out.data() + written, &last);
    EVP_CIPHER_CTX_free(context);
    out.resize(static_cast<std::size_t>(written + last));
    return out;
  }
#endif
  // The key length in bytes divided by 4 gives the key's word count, e.g. 24 bytes gives 6.
  const ReferenceRijndael reference(static_cast<int>(blockWords), static_cast<int>(key.size() / 4),
                                    key);
  return encrypting ? reference.EncryptCbc(iv, data) : reference.DecryptCbc(iv, data);
}

// What one thread found; kept per thread and added up at the end.
struct Tally {
  long calls = 0;
  long badPointerCalls = 0;
  long wrongResults = 0;
  long wrongStatuses = 0;
  std::string firstProblem;
  // Counts the problem as a wrong result or a wrong status, but keeps only the first message for
  // the report.
  void Problem(bool wrongResult, const std::string& what) {
    (wrongResult ? wrongResults : wrongStatuses) += 1;
    if (firstProblem.empty()) firstProblem = what;
  }
};

class Worker {
 public:
  // Each thread gets its own seed from its index, so its sequence of calls is different from the
  // others and repeats from run to run. m_edge holds the longest message just in front of its
  // guard page.
  explicit Worker(int index)
      : m_random(0x5EED0000u + static_cast<uint32_t>(index)),
        m_message(kLongestMessage + kAlignments),
        m_data(kLongestData + kAlignments),
        m_edge(kLongestMessage) {}

  void Run(int calls) {
    for (int i = 0; i < calls; ++i) {
      // Values 0 to 5 pick a digest: algorithm which/2, hex form when even, so 3 is sha1hash. 6
      // means encrypt and 7 means decrypt. About one call in eight gets a bad argument.
      const int which = Pick(8);
      const bool bad = Pick(8) == 0;
      if (which < 6) {
        Digest(which / 2, which % 2 == 0, bad);
      } else {
        Cipher(which == 6, bad);
      }
      ++m_tally.calls;
      if (bad) ++m_tally.badPointerCalls;
    }
  }

  const Tally& tally() const { return m_tally; }

 private:
  int Pick(int count) { return static_cast<int>(m_random() % static_cast<uint32_t>(count)); }

  void Expect(bool wrongResult, bool ok, const std::string& what) {
    if (!ok) m_tally.Problem(wrongResult, what);
  }

  void Digest(int algorithm, bool hex, bool bad) {
    const DigestExport& d = kDigests[algorithm];
    // Length is never zero here; only the bad-argument case sets a zero length.
    const std::size_t length = 1 + static_cast<std::size_t>(Pick(kLongestMessage));
    uint8_t* source = m_message.data() + Pick(kAlignments);
    const Bytes pattern = Pattern(length);
    std::memcpy(source, pattern.data(), length);
    // The hex form needs a closing NUL: md5 gives 2*16+1 = 33 bytes.
    const std::size_t outputSize = hex ? 2 * d.size + 1 : d.size;
    // The area is filled with 0xEE and is 64 bytes longer than the output plus one. The latest
    // possible output start is offset 63, whose output ends at outputSize+62. A correct write
    // therefore never reaches back(), at outputSize+64.
    std::vector<uint8_t> outputArea(outputSize + kAlignments + 1, 0xEE);
    uint8_t* output = outputArea.data() + Pick(kAlignments);
    const std::string what =
        std::string(d.name) + (hex ? "digest" : "hash") + " length " + std::to_string(length);

    const void* callSource = source;
    void* callOutput = output;
    uint32_t callLength = static_cast<uint32_t>(length);
    // Cases 0 to 2 change only the source and keep this status; the other cases set their own.
    uint32_t expectedStatus = ERR_SOURCE_UNREADABLE;
    if (bad) {
      switch (Pick(7)) {
        case 0:
          callSource = nullptr;
          break;
        case 1:
          callSource = g_bad->inaccessible.data();
          break;
        case 2:
          // The offset is length-1-k for k from 0 to length-1, so at least one byte lies past the
          // guard. For example, length 10 and k=3 give six readable bytes and four on the page.
          // k=length-1 starts on the page itself.
          callSource = m_edge.guard() - (length - 1 - Pick(static_cast<int>(length)));
          break;
        case 3:
          callOutput = nullptr, expectedStatus = ERR_TARGET_UNWRITABLE;
          break;
        case 4:
          callOutput = g_bad->readOnly.data(), expectedStatus = ERR_TARGET_UNWRITABLE;
          break;
        case 5:
          // One byte short of room: a sha1 hex output of 41 bytes gets 40 writable bytes before
          // the guard.
          callOutput = m_edge.guard() - (outputSize - 1);
          expectedStatus = ERR_TARGET_UNWRITABLE;
          break;
        default:
          callLength = 0, expectedStatus = kEmptyStatus[algorithm];
          break;
      }
    }
    // Only the range that runs into the edge page gets here. It fills the readable head of that
    // range, which may be empty.
    if (callSource != source && callSource != nullptr && callSource != g_bad->inaccessible.data()) {
      // The range that runs into the page: only its start is readable.
      std::memset(
          const_cast<void*>(callSource), 0x11,
          static_cast<std::size_t>(m_edge.guard() - static_cast<const uint8_t*>(callSource)));
    }

    // The status is preset, so a call that never sets its status fails the status check.
    SetStatus(0x12345678);
    const int result = hex ? d.hex(callSource, static_cast<char*>(callOutput), callLength)
                           : d.raw(callSource, static_cast<unsigned char*>(callOutput), callLength);
    const uint32_t status = LastStatus();
    // Checked for every call, good or bad.
    Expect(true, outputArea.back() == 0xEE, what + ": wrote past the output");
    if (!bad) {
      Expect(false, result == 1 && status == 0, what + ": refused");
      const Bytes& expected = g_expected[algorithm][length];
      if (hex) {
        Expect(true, std::string(reinterpret_cast<char*>(output)) == ToHex(expected), what);
      } else {
        Expect(true, std::memcmp(output, expected.data(), d.size) == 0, what);
      }
      return;
    }
    Expect(false, result == 0 && status == expectedStatus,
           what + ": bad pointer gave status " + std::to_string(status));
    // Only calls given the real output area are checked for bytes left changed.
    Expect(
        true,
        callOutput != output || outputArea[kAlignments] == 0xEE ||
            std::all_of(outputArea.begin(), outputArea.end(), [](uint8_t b) { return b == 0xEE; }),
        what + ": output written by a refused call");
  }

  void Cipher(bool encrypting, bool bad) {
    // Block and key each take 4, 6 or 8 words. An 8-word block is 32 bytes, and four such blocks
    // give kLongestData.
    const uint32_t blockWords = 4 + 2 * static_cast<uint32_t>(Pick(3));
    const uint32_t keyWords = 4 + 2 * static_cast<uint32_t>(Pick(3));
    const std::size_t blockBytes = 4 * std::size_t{blockWords};
    const std::size_t keyBytes = 4 * std::size_t{keyWords};
    const std::size_t length = blockBytes * (1 + static_cast<std::size_t>(Pick(4)));
    uint8_t* data = m_data.data() + Pick(kAlignments);
    Bytes plain(length);
    for (uint8_t& b : plain) b = static_cast<uint8_t>(m_random());
    std::memcpy(data, plain.data(), length);
    // The key is text: bytes 1 to 255 with a NUL after them, so the only NUL ends it.
    Bytes key(keyBytes + 1, 0);
    for (std::size_t i = 0; i < keyBytes; ++i) key[i] = static_cast<uint8_t>(1 + Pick(255));
    Bytes iv(blockBytes);
    for (uint8_t& b : iv) b = static_cast<uint8_t>(m_random());
    const Bytes ivBefore = iv;
    const std::string what = std::string(encrypting ? "encrypt" : "decrypt") + " block " +
                             std::to_string(blockWords) + " key " + std::to_string(keyWords) +
                             " length " + std::to_string(length);

    unsigned char* callData = data;
    unsigned char* callIv = iv.data();
    const char* callKey = reinterpret_cast<const char*>(key.data());
    uint32_t callLength = static_cast<uint32_t>(length);
    uint32_t expectedStatus = 0;
    if (bad) {
      // Decrypt never draws the last case. Encrypt writes a fresh vector into the IV, so only
      // encrypt can be refused for a read-only IV.
      switch (Pick(encrypting ? 9 : 8)) {
        case 0:
          callData = nullptr, expectedStatus = ERR_SOURCE_UNREADABLE;
          break;
        case 1:
          callData = g_bad->inaccessible.data(), expectedStatus = ERR_SOURCE_UNREADABLE;
          break;
        case 2:
          callData = g_bad->readOnly.data(), expectedStatus = ERR_TARGET_UNWRITABLE;
          break;
        case 3:
          // Every block but the last is readable. With a single block the data starts on the guard
          // page.
          callData = m_edge.guard() - (length - blockBytes);
          expectedStatus = ERR_SOURCE_UNREADABLE;
          break;
        case 4:
          callKey = reinterpret_cast<const char*>(g_bad->inaccessible.data());
          expectedStatus = ERR_EXCEPTION;
          break;
        case 5:
          callKey = reinterpret_cast<const char*>(g_bad->shortKey.data());
          expectedStatus = ERR_EXCEPTION;
          break;
        case 6:
          // The length is no longer a whole number of blocks; encrypt and decrypt report this with
          // different statuses.
          callLength -= 4;
          expectedStatus = encrypting ? ERR_CIPHER_LENGTH : ERR_CIPHER_PARTIAL_BLOCK;
          break;
        case 7:
          if (encrypting) {
            callIv = nullptr, expectedStatus = ERR_SOURCE_UNREADABLE;
          } else {
            callIv = g_bad->inaccessible.data(), expectedStatus = ERR_EXCEPTION;
          }
          break;
        default:
          callIv = g_bad->readOnly.data(), expectedStatus = ERR_TARGET_UNWRITABLE;
          break;
      }
    }

    SetStatus(0x12345678);
    const int result = encrypting
                           ? encrypt(callData, blockWords, keyWords, callIv, callKey, callLength)
                           : decrypt(callData, blockWords, keyWords, callIv, callKey, callLength);
    const uint32_t status = LastStatus();
    // The copy is read from the real buffer, not callData, so it shows whether a refused call
    // changed it.
    const Bytes after(data, data + length);
    if (bad) {
      Expect(false, result == 0 && status == expectedStatus,
             what + ": bad argument gave status " + std::to_string(status));
      Expect(true, after == plain, what + ": data written by a refused call");
      return;
    }
    Expect(false, result == 1 && status == 0, what + ": refused");
    const Bytes keyOnly(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(keyBytes));
    if (encrypting) {
      Expect(true, iv != ivBefore, what + ": no fresh vector");
      // The oracle uses the vector the call wrote, checked just above to differ from the one
      // passed in.
      Expect(true, after == CbcOracle(true, blockWords, keyOnly, iv, plain), what);
    } else {
      // The random plain bytes serve as ciphertext, and the IV is expected unchanged from before
      // the call.
      Expect(true, after == CbcOracle(false, blockWords, keyOnly, iv, plain), what);
    }
  }

  std::mt19937 m_random;
  Bytes m_message;
  Bytes m_data;
  GuardedBuffer m_edge;  // writable up to an inaccessible page
  Tally m_tally;
};

TEST(Stress, AllExportsFromManyThreadsWithBadPointersMixedIn) {
  // Loads each algorithm's table, keeps lengths up to kLongestMessage and asserts that every
  // length from 1 is present. Index 0 stays empty.
  for (int a = 0; a < 3; ++a) {
    g_expected[a].resize(kLongestMessage + 1);
    for (const LengthDigest& entry : LoadLengthDigests(kDigests[a].name)) {
      if (entry.length <= kLongestMessage) g_expected[a][entry.length] = FromHex(entry.hex);
    }
    for (std::size_t n = 1; n <= kLongestMessage; ++n) ASSERT_FALSE(g_expected[a][n].empty());
  }
  // The bad memory lives on the test's stack and outlasts every worker.
  BadMemory bad;
  g_bad = &bad;

  const int threads = ThreadsCanOverlap() ? 8 : 1;
  const int calls = CallsPerThread();
  std::vector<Tally> tallies(static_cast<std::size_t>(threads));
  // Each thread writes only its own slot, after its run ends.
  RunThreads(threads, [&](int index) {
    Worker worker(index);
    worker.Run(calls);
    tallies[static_cast<std::size_t>(index)] = worker.tally();
  });
  g_bad = nullptr;

  Tally total;
  for (const Tally& t : tallies) {
    total.calls += t.calls;
    total.badPointerCalls += t.badPointerCalls;
    total.wrongResults += t.wrongResults;
    total.wrongStatuses += t.wrongStatuses;
    // The report shows the first problem found by the lowest-numbered thread that had one.
    if (total.firstProblem.empty()) total.firstProblem = t.firstProblem;
  }
  std::printf(
      "%d threads: %ld calls, %ld with a bad argument; %ld wrong results, %ld wrong statuses\n",
      threads, total.calls, total.badPointerCalls, total.wrongResults, total.wrongStatuses);
  // Confirms every thread ran all its calls.
  EXPECT_EQ(total.calls, static_cast<long>(threads) * calls);
  EXPECT_EQ(total.wrongResults, 0) << total.firstProblem;
  EXPECT_EQ(total.wrongStatuses, 0) << total.firstProblem;
}

}  // namespace
}  // namespace tervane::test
