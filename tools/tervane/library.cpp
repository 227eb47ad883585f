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
// When this is empty, only the file next to the program is tried.
#define TERVANE_LIBRARY_FROM_PROGRAM ""
#endif

// The order is the program's own directory first, then the install location below it. There are no
// candidates when the directory is unknown, which Load reports.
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
  // The status is cleared first and read right after the call, before any other call can overwrite
  // it.
  WriteStatus(TERVANE_ERROR_SUCCESS);
  const int result = function(args...);
  const uint32_t status = ReadStatus();
  return CallResult{result, status};
}

}  // namespace

Library::~Library() {
  if (m_handle != nullptr) CloseLibrary(m_handle);
}

// An explicit path is the only one tried. Otherwise candidates are tried in order, and the first
// that both opens and binds is kept.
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
      // A library that opens but lacks an export is closed. m_handle is reset so the destructor
      // does not close it again.
      CloseLibrary(m_handle);
      m_handle = nullptr;
    }
    // The reasons are gathered as "path: why; path: why" so that the error names every attempt.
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
  // Each found[] index matches its lookup and the cast below. Every export is resolved before any
  // member is set, so a failed Bind leaves the function pointers null.
  void* found[7] = {};
  const Lookup lookups[] = {
      {"tervane_digest_begin", &found[0]},      {"tervane_digest_update", &found[1]},
      {"tervane_digest_finish", &found[2]},     {"tervane_cbc_encrypt_begin", &found[3]},
      {"tervane_cbc_decrypt_begin", &found[4]}, {"tervane_cbc_update", &found[5]},
      {"tervane_cbc_end", &found[6]},
  };
  for (const Lookup& lookup : lookups) {
    *lookup.slot = FindSymbol(m_handle, lookup.name);
    if (*lookup.slot == nullptr) {
      *error = std::string("no export named ") + lookup.name;
      return false;
    }
  }
  // Call reads and writes the status on every export, so a library without the status pair is
  // refused.
  if (!BindStatus(m_handle)) {
    *error = "no status exports (tervane_get_last_error, tervane_set_last_error)";
    return false;
  }
  // The table is filled only after a successful bind. Digest matches names exactly, so "sha1"
  // matches and "SHA1" does not.
  m_digests[0] = {"md5", TERVANE_MD5, TERVANE_MD5_SIZE};
  m_digests[1] = {"sha1", TERVANE_SHA1, TERVANE_SHA1_SIZE};
  m_digests[2] = {"sha512", TERVANE_SHA512, TERVANE_SHA512_SIZE};
  m_digestBegin = reinterpret_cast<DigestBeginExport>(found[0]);
  m_digestUpdate = reinterpret_cast<DigestUpdateExport>(found[1]);
  m_digestFinish = reinterpret_cast<DigestFinishExport>(found[2]);
  m_cbcEncryptBegin = reinterpret_cast<CbcEncryptBeginExport>(found[3]);
  m_cbcDecryptBegin = reinterpret_cast<CbcDecryptBeginExport>(found[4]);
  m_cbcUpdate = reinterpret_cast<CbcUpdateExport>(found[5]);
  m_cbcEnd = reinterpret_cast<CbcEndExport>(found[6]);
  return true;
}

void* Library::Symbol(const char* name) const { return FindSymbol(m_handle, name); }

const DigestExports* Library::Digest(const std::string& name) const {
  for (const DigestExports& digest : m_digests) {
    // The null check skips entries still zero-initialized when Bind has not succeeded.
    if (digest.name != nullptr && name == digest.name) return &digest;
  }
  return nullptr;
}

CallResult Library::DigestBegin(tervane_digest_state* state, const DigestExports& digest) const {
  // The typed state is passed as void* to match the export's signature.
  return Call(m_digestBegin, static_cast<void*>(state), digest.id);
}

CallResult Library::DigestUpdate(tervane_digest_state* state, const void* source,
                                 uint32_t length) const {
  return Call(m_digestUpdate, static_cast<void*>(state), source, length);
}

CallResult Library::DigestFinish(tervane_digest_state* state, unsigned char* output,
                                 uint32_t size) const {
  return Call(m_digestFinish, static_cast<void*>(state), output, size);
}

CallResult Library::CbcEncryptBegin(tervane_cbc_state* state, uint32_t blockWords,
                                    uint32_t keyWords, unsigned char* iv, const char* key) const {
  return Call(m_cbcEncryptBegin, static_cast<void*>(state), blockWords, keyWords, iv, key);
}

CallResult Library::CbcDecryptBegin(tervane_cbc_state* state, uint32_t blockWords,
                                    uint32_t keyWords, const unsigned char* iv,
                                    const char* key) const {
  return Call(m_cbcDecryptBegin, static_cast<void*>(state), blockWords, keyWords, iv, key);
}

CallResult Library::CbcUpdate(tervane_cbc_state* state, unsigned char* data,
                              uint32_t length) const {
  return Call(m_cbcUpdate, static_cast<void*>(state), data, length);
}

CallResult Library::CbcEnd(tervane_cbc_state* state) const {
  return Call(m_cbcEnd, static_cast<void*>(state));
}

}  // namespace tervane::cli
