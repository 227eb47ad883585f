// SPDX-License-Identifier: Apache-2.0
// The peers Tervane is measured against, called the way a program that needs
// one buffer digested or encrypted would call them.
#ifndef TERVANE_BENCH_PEERS_H
#define TERVANE_BENCH_PEERS_H

#include <cstddef>

namespace bench::peers {

enum class Digest { kMd5, kSha1, kSha512 };

// OpenSSL's low-level one-shot: MD5(), SHA1_Init/Update/Final,
// SHA512_Init/Update/Final. out receives the raw digest.
void LowLevelDigest(Digest digest, const unsigned char* data, std::size_t size, unsigned char* out);

// LowLevelDigest followed by a plain hex encoding through a 16-entry digit
// table: text receives 2 * digest size lowercase digits and a NUL.
void LowLevelDigestHex(Digest digest, const unsigned char* data, std::size_t size, char* text);

// EVP_Digest with the digest fetched once from the default provider.
bool EvpDigest(Digest digest, const unsigned char* data, std::size_t size, unsigned char* out);

// AES-CBC in place through a fresh EVP_CIPHER_CTX keyed on this call (the
// cipher is fetched once), no padding.
bool EvpAesCbc(std::size_t keyBytes, bool encrypt, const unsigned char* key,
               const unsigned char* iv, unsigned char* data, std::size_t size);

// libmcrypt's Rijndael with a 192- or 256-bit block in CBC mode: the module
// stays open, each call initialises it with its key and vector.
class McryptRijndael {
 public:
  explicit McryptRijndael(std::size_t blockBytes);
  ~McryptRijndael();
  McryptRijndael(const McryptRijndael&) = delete;
  McryptRijndael& operator=(const McryptRijndael&) = delete;

  // A 256-bit key; iv of the block's size.
  bool Run(bool encrypt, const unsigned char* key, const unsigned char* iv, unsigned char* data,
           std::size_t size);

 private:
  void* module_;
};

}  // namespace bench::peers

#endif
