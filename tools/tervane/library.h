// SPDX-License-Identifier: Apache-2.0
// The Tervane library as this program uses it: loaded at run time, its eight
// exports looked up by name, and the status of each call read right after it.
#pragma once

#include <cstdint>
#include <string>

#include "tervane.h"

namespace tervane::cli {

using HexDigestExport = int(TERVANE_CALL*)(const void*, char*, uint32_t);
using RawDigestExport = int(TERVANE_CALL*)(const void*, unsigned char*, uint32_t);
using EncryptExport = int(TERVANE_CALL*)(unsigned char*, uint32_t, uint32_t, unsigned char*,
                                         const char*, uint32_t);
using DecryptExport = int(TERVANE_CALL*)(unsigned char*, uint32_t, uint32_t, const unsigned char*,
                                         const char*, uint32_t);

// One digest algorithm: its exports and sizes.
struct DigestExports {
  const char* name;     // md5, sha1, sha512
  const char* hexName;  // export names, for messages
  const char* rawName;
  HexDigestExport hex;
  RawDigestExport raw;
  std::size_t size;  // raw digest bytes; the text takes 2 * size + 1
};

// Result of one export call: what it returned and the status it left.
struct CallResult {
  int result;
  uint32_t status;
  bool ok() const { return result == 1; }
};

class Library {
 public:
  Library() = default;
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads from path, or when path is empty from the places a build or an
  // install puts the library relative to this program. On failure error
  // names what was tried and why it failed.
  bool Load(const std::string& path, std::string* error);

  // Any other export by name; null when the library has none.
  void* Symbol(const char* name) const;

  // The digest exports of an algorithm by its name; null for other names.
  const DigestExports* Digest(const std::string& name) const;

  CallResult Hex(const DigestExports& digest, const void* source, char* output,
                 uint32_t length) const;
  CallResult Raw(const DigestExports& digest, const void* source, unsigned char* output,
                 uint32_t length) const;
  CallResult Encrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords, unsigned char* iv,
                     const char* key, uint32_t length) const;
  CallResult Decrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords,
                     const unsigned char* iv, const char* key, uint32_t length) const;

 private:
  bool Bind(std::string* error);

  void* m_handle = nullptr;
  DigestExports m_digests[3] = {};
  EncryptExport m_encrypt = nullptr;
  DecryptExport m_decrypt = nullptr;
};

}  // namespace tervane::cli
