// SPDX-License-Identifier: Apache-2.0
#include "library.h"

#include <vector>

#include "host_platform.h"

namespace tervane::cli {

namespace {

// Set by the build: the library's file name, and where an install puts it
// relative to the directory of this program.
#ifndef TERVANE_LIBRARY_FILE
#error TERVANE_LIBRARY_FILE must name the library file
#endif
#ifndef TERVANE_LIBRARY_FROM_PROGRAM
#define TERVANE_LIBRARY_FROM_PROGRAM ""
#endif

std::vector<std::string> CandidatePaths() {
  const std::string directory = ProgramDirectory();
  std::vector<std::string> paths;
  if (!directory.empty()) {
    paths.push_back(directory + TERVANE_LIBRARY_FILE);
    const std::string installed = TERVANE_LIBRARY_FROM_PROGRAM;
    if (!installed.empty()) paths.push_back(directory + installed + "/" + TERVANE_LIBRARY_FILE);
  }
  return paths;
}

// Every call starts from a cleared status, so a failure that leaves none
// is told apart from one that leaves an old one.
template <typename Export, typename... Args>
CallResult Call(Export function, Args... args) {
  WriteStatus(TERVANE_ERROR_SUCCESS);
  const int result = function(args...);
  const uint32_t status = ReadStatus();
  return CallResult{result, status};
}

}  // namespace

Library::~Library() {
  if (m_handle != nullptr) CloseLibrary(m_handle);
}

bool Library::Load(const std::string& path, std::string* error) {
  std::vector<std::string> paths;
  if (!path.empty()) {
    paths.push_back(path);
  } else {
    paths = CandidatePaths();
  }
  std::string failures;
  for (const std::string& candidate : paths) {
    std::string why;
    m_handle = OpenLibrary(candidate, &why);
    if (m_handle != nullptr) {
      if (Bind(&why)) return true;
      CloseLibrary(m_handle);
      m_handle = nullptr;
    }
    if (!failures.empty()) failures += "; ";
    failures += candidate;
    failures += ": ";
    failures += why;
  }
  *error = paths.empty() ? "cannot find the directory of this program; give --library PATH"
                         : "cannot load the library (" + failures + ")";
  return false;
}

bool Library::Bind(std::string* error) {
  struct Lookup {
    const char* name;
    void** slot;
  };
  void* found[8] = {};
  const Lookup lookups[] = {
      {"md5digest", &found[0]}, {"md5hash", &found[1]},      {"sha1digest", &found[2]},
      {"sha1hash", &found[3]},  {"sha512digest", &found[4]}, {"sha512hash", &found[5]},
      {"encrypt", &found[6]},   {"decrypt", &found[7]},
  };
  for (const Lookup& lookup : lookups) {
    *lookup.slot = FindSymbol(m_handle, lookup.name);
    if (*lookup.slot == nullptr) {
      *error = std::string("no export named ") + lookup.name;
      return false;
    }
  }
  if (!BindStatus(m_handle)) {
    *error = "no status exports (tervane_get_last_error, tervane_set_last_error)";
    return false;
  }
  m_digests[0] = {"md5",
                  "md5digest",
                  "md5hash",
                  reinterpret_cast<HexDigestExport>(found[0]),
                  reinterpret_cast<RawDigestExport>(found[1]),
                  16};
  m_digests[1] = {"sha1",
                  "sha1digest",
                  "sha1hash",
                  reinterpret_cast<HexDigestExport>(found[2]),
                  reinterpret_cast<RawDigestExport>(found[3]),
                  20};
  m_digests[2] = {"sha512",
                  "sha512digest",
                  "sha512hash",
                  reinterpret_cast<HexDigestExport>(found[4]),
                  reinterpret_cast<RawDigestExport>(found[5]),
                  64};
  m_encrypt = reinterpret_cast<EncryptExport>(found[6]);
  m_decrypt = reinterpret_cast<DecryptExport>(found[7]);
  return true;
}

void* Library::Symbol(const char* name) const { return FindSymbol(m_handle, name); }

const DigestExports* Library::Digest(const std::string& name) const {
  for (const DigestExports& digest : m_digests) {
    if (digest.name != nullptr && name == digest.name) return &digest;
  }
  return nullptr;
}

CallResult Library::Hex(const DigestExports& digest, const void* source, char* output,
                        uint32_t length) const {
  return Call(digest.hex, source, output, length);
}

CallResult Library::Raw(const DigestExports& digest, const void* source, unsigned char* output,
                        uint32_t length) const {
  return Call(digest.raw, source, output, length);
}

CallResult Library::Encrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords,
                            unsigned char* iv, const char* key, uint32_t length) const {
  return Call(m_encrypt, data, blockWords, keyWords, iv, key, length);
}

CallResult Library::Decrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords,
                            const unsigned char* iv, const char* key, uint32_t length) const {
  return Call(m_decrypt, data, blockWords, keyWords, iv, key, length);
}

}  // namespace tervane::cli
