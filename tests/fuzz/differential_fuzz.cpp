// SPDX-License-Identifier: Apache-2.0
// Differential fuzzing: every input runs through every path of the engine it
// reaches that this machine has (selected in-process with cpu::Disable), and
// each result must equal an independent implementation's: OpenSSL for the
// three digests and AES-CBC (128-bit block), the test-side byte-matrix
// Rijndael for 192- and 256-bit blocks. Any difference aborts.
//
// Input: byte 0 chooses the algorithm (mod 4: MD5, SHA-1, SHA-512, cipher).
// A digest takes the rest as its message. The cipher takes byte 1 as its
// shape (mod 9: block 4/6/8 words, key 4/6/8 words), then 4*Nk key bytes,
// 4*Nb vector bytes and the data, cut down to whole blocks (at most 1 KiB):
// the data is encrypted (vector drawn by the library) and, taken as
// ciphertext under the given vector, decrypted.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cipher/rijndael_reference.h"
#include "common/cpu_features.h"
#include "common/path_names.h"
#include "frame/entry_point.h"
#include "support/cpu_paths.h"
#include "tervane.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Check(bool condition, const char* what, const std::string& path) {
  if (condition) return;
  std::fprintf(stderr, "difference on path %s: %s\n", path.c_str(), what);
  std::abort();
}

uint32_t g_baseDisabled = 0;

// Algorithm index 0..2 digests, 3..5 cipher by block size.
std::vector<tervane::test::PathChoice> g_paths[6];
const char* const kAlgorithm[6] = {"md5",          "sha1",         "sha512",
                                   "rijndael-128", "rijndael-192", "rijndael-256"};
std::map<std::string, unsigned long> g_executions;

void ReportExecutions() {
  std::fprintf(stderr, "differential executions per path:\n");
  for (const auto& [path, count] : g_executions) {
    std::fprintf(stderr, "  %-32s %lu\n", path.c_str(), count);
  }
}

Bytes OpenSslDigest(const EVP_MD* md, const Bytes& message) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(message.data(), message.size(), digest.data(), &size, md, nullptr) != 1) {
    std::abort();
  }
  digest.resize(size);
  return digest;
}

using RawDigest = int(TERVANE_CALL*)(const void*, unsigned char*, uint32_t);
using HexDigest = int(TERVANE_CALL*)(const void*, char*, uint32_t);

std::string Hex(const Bytes& bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    text += "0123456789abcdef"[b >> 4];
    text += "0123456789abcdef"[b & 15];
  }
  return text;
}

void Digest(int algorithm, const Bytes& message) {
  static const RawDigest kRaw[3] = {md5hash, sha1hash, sha512hash};
  static const HexDigest kHex[3] = {md5digest, sha1digest, sha512digest};
  const EVP_MD* const kMd[3] = {EVP_md5(), EVP_sha1(), EVP_sha512()};
  const Bytes expected = OpenSslDigest(kMd[algorithm], message);
  const auto length = static_cast<uint32_t>(message.size());
  for (const tervane::test::PathChoice& path : g_paths[algorithm]) {
    tervane::cpu::Disable(g_baseDisabled | path.disable);
    Bytes raw(expected.size() + 1, 0xA5);
    std::vector<char> text(2 * expected.size() + 2, 'Q');
    const int rawResult = kRaw[algorithm](message.data(), raw.data(), length);
    const int hexResult = kHex[algorithm](message.data(), text.data(), length);
    ++g_executions[std::string(kAlgorithm[algorithm]) + "/" + path.name];
    Check(raw.back() == 0xA5 && text.back() == 'Q', "wrote past the output", path.name);
    if (length == 0) {
      // MD5 and SHA-1 refuse an empty message; SHA-512 decides for itself,
      // the same way on every path.
      Check(rawResult == hexResult && (algorithm == 2 || rawResult == 0), "empty message",
            path.name);
      continue;
    }
    Check(rawResult == 1 && hexResult == 1, "digest refused", path.name);
    raw.pop_back();
    Check(raw == expected, "raw digest", path.name);
    Check(std::string(text.data()) == Hex(expected), "hex digest", path.name);
  }
  tervane::cpu::Disable(g_baseDisabled);
}

Bytes OpenSslAesCbc(bool encrypting, const Bytes& key, const Bytes& iv, const Bytes& data) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                             : key.size() == 24 ? EVP_aes_192_cbc()
                                                : EVP_aes_256_cbc();
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 16);
  int written = 0;
  int last = 0;
  if (EVP_CipherInit_ex(context, cipher, nullptr, key.data(), iv.data(), encrypting ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context, 0) != 1 ||
      EVP_CipherUpdate(context, out.data(), &written, data.data(), static_cast<int>(data.size())) !=
          1 ||
      EVP_CipherFinal_ex(context, out.data() + written, &last) != 1) {
    std::abort();
  }
  EVP_CIPHER_CTX_free(context);
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

Bytes Oracle(bool encrypting, uint32_t blockWords, const Bytes& key, const Bytes& iv,
             const Bytes& data) {
  if (blockWords == 4) return OpenSslAesCbc(encrypting, key, iv, data);
  const tervane::test::ReferenceRijndael reference(static_cast<int>(blockWords),
                                                   static_cast<int>(key.size() / 4), key);
  return encrypting ? reference.EncryptCbc(iv, data) : reference.DecryptCbc(iv, data);
}

void Cipher(const uint8_t* input, std::size_t size) {
  if (size < 1) return;
  const uint32_t blockWords = 4 + 2 * (input[0] % 9 / 3);
  const uint32_t keyWords = 4 + 2 * (input[0] % 3);
  const std::size_t keyBytes = 4 * std::size_t{keyWords};
  const std::size_t blockBytes = 4 * std::size_t{blockWords};
  if (size < 1 + keyBytes + blockBytes + blockBytes) return;
  const Bytes key(input + 1, input + 1 + keyBytes);
  const Bytes iv(input + 1 + keyBytes, input + 1 + keyBytes + blockBytes);
  std::size_t dataBytes = size - 1 - keyBytes - blockBytes;
  if (dataBytes > 1024) dataBytes = 1024;
  dataBytes -= dataBytes % blockBytes;
  const uint8_t* dataStart = input + 1 + keyBytes + blockBytes;
  const Bytes data(dataStart, dataStart + dataBytes);
  const auto length = static_cast<uint32_t>(dataBytes);

  // The key text: the key bytes and a NUL, so its length test always passes
  // and exactly the key bytes are read as key.
  std::vector<char> keyText(keyBytes + 1, 0);
  std::memcpy(keyText.data(), key.data(), keyBytes);

  const Bytes expectedPlain = Oracle(false, blockWords, key, iv, data);
  const int algorithm = 3 + static_cast<int>(blockWords - 4) / 2;
  for (const tervane::test::PathChoice& path : g_paths[algorithm]) {
    tervane::cpu::Disable(g_baseDisabled | path.disable);
    ++g_executions[std::string(kAlgorithm[algorithm]) + "/" + path.name];

    Bytes buffer = data;
    Bytes vector(blockBytes, 0);
    Check(encrypt(buffer.data(), blockWords, keyWords, vector.data(), keyText.data(), length) == 1,
          "encrypt refused", path.name);
    Check(buffer == Oracle(true, blockWords, key, vector, data), "encryption", path.name);

    buffer = data;
    Check(decrypt(buffer.data(), blockWords, keyWords, iv.data(), keyText.data(), length) == 1,
          "decrypt refused", path.name);
    Check(buffer == expectedPlain, "decryption", path.name);
  }
  tervane::cpu::Disable(g_baseDisabled);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tervane::DllMain(nullptr, tervane::kDllProcessAttach, nullptr);
  g_baseDisabled = tervane::cpu::Detected() & ~tervane::cpu::Enabled();
  using tervane::test::DistinctPaths;
  g_paths[0] = DistinctPaths([] { return std::string(tervane::Md5PathName()); });
  g_paths[1] = DistinctPaths([] { return std::string(tervane::Sha1PathName()); });
  g_paths[2] = DistinctPaths([] { return std::string(tervane::Sha512PathName()); });
  for (int nb : {4, 6, 8}) {
    g_paths[3 + (nb - 4) / 2] =
        DistinctPaths([nb] { return std::string(tervane::RijndaelPathName(nb)); });
  }
  std::atexit(&ReportExecutions);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, std::size_t size) {
  if (size == 0) return 0;
  const int choice = input[0] % 4;
  if (choice < 3) {
    Digest(choice, Bytes(input + 1, input + size));
  } else {
    Cipher(input + 1, size - 1);
  }
  return 0;
}
