// SPDX-License-Identifier: Apache-2.0
// Before anything is timed: each Tervane export and its peer compute the same
// thing, so that the table compares like with like.
#include "cross_check.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "harness.h"
#include "peers.h"
#include "tervane.h"

namespace bench {
namespace {

// Returns `same` unchanged, so callers can fold several results with `ok &=` and still see a
// message for each mismatch.
bool Report(bool same, const char* what, std::size_t size) {
  if (!same)
    std::fprintf(stderr, "tervane_bench: %s differs from its peer at %zu bytes\n", what, size);
  return same;
}

// Lowercase hex with the high nibble first: the byte 0xAB becomes "ab", and n bytes give 2n
// characters.
std::string Hex(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

bool CheckDigests(std::size_t size) {
  struct {
    peers::Digest digest;
    const char* name;
    int (*hash)(const void*, unsigned char*, uint32_t);
    int (*hex)(const void*, char*, uint32_t);
    std::size_t bytes;
  } const cases[] = {{peers::Digest::kMd5, "md5", md5hash, md5digest, 16},
                     {peers::Digest::kSha1, "sha1", sha1hash, sha1digest, 20},
                     {peers::Digest::kSha512, "sha512", sha512hash, sha512digest, 64}};
  bool ok = true;
  const uint32_t length = static_cast<uint32_t>(size);
  for (const auto& c : cases) {
    // 64 bytes covers the SHA-512 digest, and 129 characters holds its 128 hex digits plus a NUL.
    // Zeroing the buffers keeps the strings terminated even if an export writes nothing.
    unsigned char ours[64] = {}, lowLevel[64] = {}, evp[64] = {};
    char hex[129] = {};
    char peerHex[129] = {};
    // Both exports must return 1. Thanks to &&, the hex export is not called if the raw one fails.
    const bool called = c.hash(Input(), ours, length) == 1 && c.hex(Input(), hex, length) == 1;
    peers::LowLevelDigest(c.digest, Input(), size, lowLevel);
    const bool evpOk = peers::EvpDigest(c.digest, Input(), size, evp);
    peers::LowLevelDigestHex(c.digest, Input(), size, peerHex);
    // A pass requires four matches. The raw digest must equal both the low-level and the EVP peer.
    // The library's hex text must equal Hex() of its own raw digest. It must also equal the peer's
    // hex text.
    ok &= Report(called && evpOk && std::memcmp(ours, lowLevel, c.bytes) == 0 &&
                     std::memcmp(ours, evp, c.bytes) == 0 && Hex(ours, c.bytes) == hex &&
                     std::strcmp(hex, peerHex) == 0,
                 c.name, size);
  }
  return ok;
}

// Tervane encrypts, the peer decrypts and must get the plain text back; then
// the peer encrypts under the same vector and Tervane decrypts.
template <typename PeerRun>
bool CheckCipher(const char* what, uint32_t blockWords, uint32_t keyWords, std::size_t size,
                 PeerRun peer) {
  KeyText key;
  // A single NextKey moves the first key byte away from the constructor's text. With the counter
  // at 0, that byte becomes 'A'.
  key.NextKey();
  const std::vector<unsigned char> plain(Input(), Input() + size);
  std::vector<unsigned char> data = plain;
  unsigned char iv[32] = {};
  const uint32_t length = static_cast<uint32_t>(size);
  // The check that `data != plain` catches an encrypt call that returns 1 but leaves the buffer
  // unchanged. Passing false asks the peer to decrypt, and the result must be the original input
  // again.
  bool ok = encrypt(data.data(), blockWords, keyWords, iv, key.text, length) == 1 &&
            data != plain && peer(false, key.Bytes(), iv, data.data(), size) && data == plain;
  // This second half runs only if the first passed. The peer encrypts (true), and the library's
  // decrypt must restore the plain text. Both directions use the same zero IV.
  ok = ok && peer(true, key.Bytes(), iv, data.data(), size) &&
       decrypt(data.data(), blockWords, keyWords, iv, key.text, length) == 1 && data == plain;
  return Report(ok, what, size);
}

}  // namespace

bool CrossCheck() {
  bool ok = true;
  // Lengths 1 and 1000 are not multiples of the 64- or 128-byte digest blocks, so the digests'
  // final partial-block handling is compared as well as a whole block at 64.
  for (std::size_t size : {std::size_t{1}, std::size_t{64}, std::size_t{1000}}) {
    ok &= CheckDigests(size);
  }
  // 2304 bytes is 144 blocks of 16 bytes, 96 blocks of 24 and 72 blocks of 32.
  const std::size_t size = 24 * 32 * 3;  // whole blocks of every width
  // For EVP, 4 * keyWords gives 16-, 24- and 32-byte keys, that is AES-128, AES-192 and AES-256.
  for (uint32_t keyWords : {4u, 6u, 8u}) {
    ok &= CheckCipher("AES-CBC", 4, keyWords, size,
                      [keyWords](bool enc, const unsigned char* key, const unsigned char* iv,
                                 unsigned char* data, std::size_t n) {
                        return peers::EvpAesCbc(4 * keyWords, enc, key, iv, data, n);
                      });
  }
  // For the wider blocks the peer is built with a block size of 4 * blockWords bytes, which is 24
  // or 32. The key stays at 8 words. The lambda holds `rijndael` by reference, which works because
  // CheckCipher calls it before the loop body ends.
  for (uint32_t blockWords : {6u, 8u}) {
    peers::McryptRijndael rijndael(4 * blockWords);
    ok &= CheckCipher(blockWords == 6 ? "192-bit block" : "256-bit block", blockWords, 8, size,
                      [&rijndael](bool enc, const unsigned char* key, const unsigned char* iv,
                                  unsigned char* data,
                                  std::size_t n) { return rijndael.Run(enc, key, iv, data, n); });
  }
  // `ok &=` always evaluates its right side, so a failure does not stop later checks, and every
  // disagreement is reported before this returns false.
  return ok;
}

}  // namespace bench
