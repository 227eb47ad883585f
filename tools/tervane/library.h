// SPDX-License-Identifier: Apache-2.0
// The Tervane library as this program uses it: loaded at run time, its
// incremental exports looked up by name, and the status of each call read
// right after it.
#pragma once

#include <cstdint>
#include <string>

#include "tervane.h"

namespace tervane::cli {

using DigestBeginExport = int(TERVANE_CALL*)(void*, uint32_t);
using DigestUpdateExport = int(TERVANE_CALL*)(void*, const void*, uint32_t);
using DigestFinishExport = int(TERVANE_CALL*)(void*, unsigned char*, uint32_t);
using CbcEncryptBeginExport = int(TERVANE_CALL*)(void*, uint32_t, uint32_t, unsigned char*,
                                                 const char*);
using CbcDecryptBeginExport = int(TERVANE_CALL*)(void*, uint32_t, uint32_t, const unsigned char*,
                                                 const char*);
using CbcUpdateExport = int(TERVANE_CALL*)(void*, unsigned char*, uint32_t);
using CbcEndExport = int(TERVANE_CALL*)(void*);

// One digest algorithm: its identifier and size.
struct DigestExports {
  const char* name;  // md5, sha1, sha512
  uint32_t id;       // TERVANE_MD5, ...
  std::size_t size;  // raw digest bytes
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

  // The incremental exports, each call with its status.
  CallResult DigestBegin(tervane_digest_state* state, const DigestExports& digest) const;
  CallResult DigestUpdate(tervane_digest_state* state, const void* source, uint32_t length) const;
  CallResult DigestFinish(tervane_digest_state* state, unsigned char* output, uint32_t size) const;
  CallResult CbcEncryptBegin(tervane_cbc_state* state, uint32_t blockWords, uint32_t keyWords,
                             unsigned char* iv, const char* key) const;
  CallResult CbcDecryptBegin(tervane_cbc_state* state, uint32_t blockWords, uint32_t keyWords,
                             const unsigned char* iv, const char* key) const;
  CallResult CbcUpdate(tervane_cbc_state* state, unsigned char* data, uint32_t length) const;
  CallResult CbcEnd(tervane_cbc_state* state) const;

 private:
  bool Bind(std::string* error);

  void* m_handle = nullptr;
  DigestExports m_digests[3] = {};
  DigestBeginExport m_digestBegin = nullptr;
  DigestUpdateExport m_digestUpdate = nullptr;
  DigestFinishExport m_digestFinish = nullptr;
  CbcEncryptBeginExport m_cbcEncryptBegin = nullptr;
  CbcDecryptBeginExport m_cbcDecryptBegin = nullptr;
  CbcUpdateExport m_cbcUpdate = nullptr;
  CbcEndExport m_cbcEnd = nullptr;
};

}  // namespace tervane::cli
