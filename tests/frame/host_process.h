// SPDX-License-Identifier: Apache-2.0
// A host process around the built library, for the tests that play one: the
// exports looked up by name, a child process to run each case in (so that a
// crash or a hang fails the case, not the suite), where the library's code
// lies, and OpenSSL as the oracle for results.
#pragma once

#include <dlfcn.h>
#include <link.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/host.h"
#include "tervane.h"

namespace tervane::test {

using Digest = int (*)(const void*, char*, uint32_t);
using Hash = int (*)(const void*, unsigned char*, uint32_t);
using Cipher = int (*)(unsigned char*, uint32_t, uint32_t, unsigned char*, const char*, uint32_t);
using Decipher = int (*)(unsigned char*, uint32_t, uint32_t, const unsigned char*, const char*,
                         uint32_t);
using GetStatus = uint32_t (*)();
using Paths = uint32_t (*)(char*, uint32_t);

struct Exports {
  explicit Exports(const LoadedLibrary& library)
      : md5digest(reinterpret_cast<Digest>(library.Symbol("md5digest"))),
        md5hash(reinterpret_cast<Hash>(library.Symbol("md5hash"))),
        sha1hash(reinterpret_cast<Hash>(library.Symbol("sha1hash"))),
        sha512hash(reinterpret_cast<Hash>(library.Symbol("sha512hash"))),
        encrypt(reinterpret_cast<Cipher>(library.Symbol("encrypt"))),
        decrypt(reinterpret_cast<Decipher>(library.Symbol("decrypt"))),
        status(reinterpret_cast<GetStatus>(library.Symbol("tervane_get_last_error"))),
        paths(reinterpret_cast<Paths>(library.Symbol("tervane_paths"))) {}
  bool complete() const {
    return md5digest && md5hash && sha1hash && sha512hash && encrypt && decrypt && status && paths;
  }
  Digest md5digest;
  Hash md5hash;
  Hash sha1hash;
  Hash sha512hash;
  Cipher encrypt;
  Decipher decrypt;
  GetStatus status;
  Paths paths;
};

// What a child reports back: 0 when it passed, kFailed after it printed what
// went wrong, 128 + the signal that ended it, or kHung when it was still
// running at its deadline (and was killed).
constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kHung = 1000;

inline double SecondsNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Waits for a child up to seconds; kills it when it is still running then.
inline int WaitForChild(pid_t child, double seconds) {
  const double deadline = SecondsNow() + seconds;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    if (done < 0) return kFailed;
    if (SecondsNow() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return kHung;
    }
    usleep(1000);
  }
}

// Runs body() in a child process. The deadline is kept by this process, not
// by an alarm in the child, which may block every signal.
template <typename Body>
int InChild(Body body, double seconds = 30) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    const int outcome = body();
    std::fflush(stderr);
    _exit(outcome);
  }
  return WaitForChild(child, seconds);
}

inline std::string DescribeOutcome(int outcome) {
  if (outcome == kPassed) return "passed";
  if (outcome == kHung) return "hung: still running at its deadline";
  if (outcome > 128 && outcome < 128 + NSIG) {
    return std::string("killed by signal ") + std::to_string(outcome - 128) + " (" +
           strsignal(outcome - 128) + ")";
  }
  return "failed with exit code " + std::to_string(outcome) + " (see the lines above)";
}

// Prints one failure line from a child; returns kFailed for `return Fail(...)`.
__attribute__((format(printf, 1, 2))) inline int Fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  return kFailed;
}

// Runs body on a thread of its own and waits for it up to seconds; false when
// it is still running then (it is left running: the child exits with it).
template <typename Body>
bool FinishesWithin(double seconds, Body body) {
  struct Job {
    Body body;
    static void* Run(void* self) {
      static_cast<Job*>(self)->body();
      return nullptr;
    }
  };
  auto* job = new Job{body};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &Job::Run, job) != 0) return false;
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  const auto whole = static_cast<time_t>(seconds);
  deadline.tv_sec += whole;
  deadline.tv_nsec += static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
  if (deadline.tv_nsec >= 1000000000L) deadline.tv_sec += 1, deadline.tv_nsec -= 1000000000L;
  if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0) return false;  // job still in use
  delete job;
  return true;
}

// The executable segments of the loaded object that holds symbol, as one
// range: an instruction pointer inside it is the library's own code.
struct CodeRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  bool Holds(uintptr_t address) const { return address >= begin && address < end; }
};

inline CodeRange CodeOf(const void* symbol) {
  Dl_info info{};
  CodeRange range;
  if (symbol == nullptr || dladdr(symbol, &info) == 0) return range;
  struct Search {
    uintptr_t base;
    CodeRange* range;
  } search{reinterpret_cast<uintptr_t>(info.dli_fbase), &range};
  dl_iterate_phdr(
      [](dl_phdr_info* object, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (object->dlpi_addr != s->base) return 0;
        for (int i = 0; i < object->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = object->dlpi_phdr[i];
          if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
          const uintptr_t begin = object->dlpi_addr + header.p_vaddr;
          const uintptr_t end = begin + header.p_memsz;
          if (s->range->begin == 0 || begin < s->range->begin) s->range->begin = begin;
          if (end > s->range->end) s->range->end = end;
        }
        return 1;
      },
      &search);
  return range;
}

inline uintptr_t InterruptedAt(const void* machineContext) {
  const auto* context = static_cast<const ucontext_t*>(machineContext);
  return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
}

// OpenSSL's AES-CBC without padding, in the library's 128-bit block.
inline std::vector<uint8_t> OpensslCbc(bool encrypting, const char* key, uint32_t keyWords,
                                       const uint8_t* iv, const uint8_t* in, std::size_t size) {
  const EVP_CIPHER* cipher = keyWords == 4   ? EVP_aes_128_cbc()
                             : keyWords == 6 ? EVP_aes_192_cbc()
                                             : EVP_aes_256_cbc();
  std::vector<uint8_t> out(size + 16);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int written = 0;
  int last = 0;
  EVP_CipherInit_ex(context, cipher, nullptr, reinterpret_cast<const unsigned char*>(key), iv,
                    encrypting ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(context, 0);
  EVP_CipherUpdate(context, out.data(), &written, in, static_cast<int>(size));
  EVP_CipherFinal_ex(context, out.data() + written, &last);
  EVP_CIPHER_CTX_free(context);
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

inline std::vector<uint8_t> OpensslDigest(const EVP_MD* type, const void* data, std::size_t size) {
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_Digest(data, size, out.data(), &length, type, nullptr);
  out.resize(length);
  return out;
}

// How many bytes of a and b differ (sizes assumed equal).
inline std::size_t BytesDiffering(const uint8_t* a, const uint8_t* b, std::size_t size) {
  std::size_t differing = 0;
  for (std::size_t i = 0; i < size; ++i) differing += a[i] != b[i] ? 1 : 0;
  return differing;
}

}  // namespace tervane::test
