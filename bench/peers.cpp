// SPDX-License-Identifier: Apache-2.0
#include "peers.h"

#include <mcrypt.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstring>
#include <mutex>

namespace bench::peers {

// out must hold the whole raw digest (16 bytes for MD5, 20 for SHA-1, 64 for SHA-512). MD5 goes
// through the one-shot call; the other two go through an explicit init, update and final on a
// context on the stack.
void LowLevelDigest(Digest digest, const unsigned char* data, std::size_t size,
                    unsigned char* out) {
  switch (digest) {
    case Digest::kMd5:
      MD5(data, size, out);
      break;
    case Digest::kSha1: {
      SHA_CTX ctx;
      SHA1_Init(&ctx);
      SHA1_Update(&ctx, data, size);
      SHA1_Final(out, &ctx);
      break;
    }
    case Digest::kSha512: {
      SHA512_CTX ctx;
      SHA512_Init(&ctx);
      SHA512_Update(&ctx, data, size);
      SHA512_Final(out, &ctx);
      break;
    }
  }
}

// raw is sized for the largest digest, SHA-512's 64 bytes, so any of the three fits; text must
// hold 2 * bytes + 1 characters, that is 33, 41 or 129.
void LowLevelDigestHex(Digest digest, const unsigned char* data, std::size_t size, char* text) {
  static const char kDigits[] = "0123456789abcdef";
  unsigned char raw[64];
  LowLevelDigest(digest, data, size, raw);
  const std::size_t bytes = digest == Digest::kMd5 ? 16 : digest == Digest::kSha1 ? 20 : 64;
  for (std::size_t i = 0; i < bytes; ++i) {
    // The high nibble comes first, so a byte 0xa5 becomes the two characters 'a' then '5'.
    text[2 * i] = kDigits[raw[i] >> 4];
    text[2 * i + 1] = kDigits[raw[i] & 15];
  }
  text[2 * bytes] = '\0';
}

namespace {

// Each algorithm is fetched on the first call only, through function-local statics, and is kept
// for the life of the process. Later calls just pick one by the enum.
EVP_MD* Fetched(Digest digest) {
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  switch (digest) {
    case Digest::kMd5:
      return md5;
    case Digest::kSha1:
      return sha1;
    case Digest::kSha512:
      return sha512;
  }
  return nullptr;
}

// Selects the CBC cipher by key length in bytes: 16, 24 or 32. Any other length gives nullptr.
EVP_CIPHER* FetchedAes(std::size_t keyBytes) {
  static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  static EVP_CIPHER* const aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr);
  static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  switch (keyBytes) {
    case 16:
      return aes128;
    case 24:
      return aes192;
    case 32:
      return aes256;
  }
  return nullptr;
}

}  // namespace

bool EvpDigest(Digest digest, const unsigned char* data, std::size_t size, unsigned char* out) {
  unsigned int length = 0;
  // length receives the size written but is not used, so out must hold the digest's full size.
  return EVP_Digest(data, size, out, &length, Fetched(digest), nullptr) == 1;
}

bool EvpAesCbc(std::size_t keyBytes, bool encrypt, const unsigned char* key,
               const unsigned char* iv, unsigned char* data, std::size_t size) {
  // A new context is made and freed on every call, so each call pays for keying as well as for the
  // blocks.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = 0;
  int last = 0;
  // The steps stop at the first that fails. With padding off, size must be a whole number of
  // 16-byte blocks, or the final step fails. Update writes over the input in place.
  const bool ok =
      ctx != nullptr &&
      EVP_CipherInit_ex2(ctx, FetchedAes(keyBytes), key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherUpdate(ctx, data, &written, data, static_cast<int>(size)) == 1 &&
      EVP_CipherFinal_ex(ctx, data + written, &last) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

namespace {

// libmcrypt calls itself thread-safe except where it loads modules (its
// README: dlopen is not always thread safe). The thread rows open one module
// per thread, outside the timed calls, so opening one at a time costs nothing.
std::mutex& ModuleLock() {
  static std::mutex lock;
  return lock;
}

// A blockBytes of 24 opens rijndael-192 and any other value opens rijndael-256. The open runs
// under the module lock.
void* OpenRijndael(std::size_t blockBytes) {
  const std::lock_guard<std::mutex> hold(ModuleLock());
  return mcrypt_module_open(const_cast<char*>(blockBytes == 24 ? "rijndael-192" : "rijndael-256"),
                            nullptr, const_cast<char*>("cbc"), nullptr);
}

}  // namespace

McryptRijndael::McryptRijndael(std::size_t blockBytes) : module_(OpenRijndael(blockBytes)) {}

McryptRijndael::~McryptRijndael() {
  const std::lock_guard<std::mutex> hold(ModuleLock());
  // The close also runs under the lock. A module that failed to open is not closed.
  if (module_ != MCRYPT_FAILED) mcrypt_module_close(static_cast<MCRYPT>(module_));
}

bool McryptRijndael::Run(bool encrypt, const unsigned char* key, const unsigned char* iv,
                         unsigned char* data, std::size_t size) {
  MCRYPT td = static_cast<MCRYPT>(module_);
  // A module that failed to open makes every Run return false without touching data.
  if (td == MCRYPT_FAILED) return false;
  // mcrypt_generic_init takes non-const pointers but only reads them.
  if (mcrypt_generic_init(td, const_cast<unsigned char*>(key), 32, const_cast<unsigned char*>(iv)) <
      0) {
    return false;
  }
  const int length = static_cast<int>(size);
  const int result =
      encrypt ? mcrypt_generic(td, data, length) : mdecrypt_generic(td, data, length);
  // Deinit after each call lets the next Run initialise the same open module with a new key.
  mcrypt_generic_deinit(td);
  return result == 0;
}

}  // namespace bench::peers
