// SPDX-License-Identifier: Apache-2.0
#include "common/cpu_features.h"

#include <atomic>
#include <cstring>

#include "platform/platform.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tervane::cpu {

namespace {

struct NamedFeature {
  uint32_t bit;
  const char* name;
};

constexpr NamedFeature kNames[] = {
    {kSSSE3, "ssse3"},         {kSSE41, "sse4.1"},      {kAVX, "avx"},
    {kAVX2, "avx2"},           {kBMI2, "bmi2"},         {kAESNI, "aes"},
    {kPCLMULQDQ, "pclmulqdq"}, {kSHA, "sha"},           {kAVX512F, "avx512f"},
    {kAVX512BW, "avx512bw"},   {kAVX512VL, "avx512vl"}, {kAVX512VBMI, "avx512vbmi"},
    {kVAES, "vaes"},           {kGFNI, "gfni"},         {kVPCLMULQDQ, "vpclmulqdq"},
};

// More names the switch takes: the spellings of /proc/cpuinfo, and the
// path names tervane_paths reports, each standing for the feature that
// path is the first to need (so that the path below it is taken).
constexpr NamedFeature kAliases[] = {
    {kSSE41, "sse4_1"},     {kSHA, "sha_ni"},          {kSHA, "sha-ni"},
    {kAVX512F, "avx512"},   {kAESNI, "aes-ni"},        {kVAES, "vaes-256"},
    {kAVX512F, "vaes-512"}, {kAESNI, "aes-ni-pshufb"}, {kAVX512VBMI, "vaes-vpermb"},
};

constexpr uint32_t kAll = (kVPCLMULQDQ << 1) - 1;

// The names the switch read at load did not know, for tervane_paths.
char g_ignoredNames[128] = "";

bool IsSeparator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the n characters at p spell name, in any case.
bool Names(const char* p, std::size_t n, const char* name) {
  if (std::strlen(name) != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (Lower(p[i]) != name[i]) return false;
  }
  return true;
}

// Adds the bit of the table's entry named by the n characters at p.
template <std::size_t N>
bool Lookup(const NamedFeature (&table)[N], const char* p, std::size_t n, uint32_t* mask) {
  for (const NamedFeature& named : table) {
    if (Names(p, n, named.name)) {
      *mask |= named.bit;
      return true;
    }
  }
  return false;
}

// Appends a name that was not taken to out (size bytes, NUL-terminated),
// after a comma; control bytes become '?'. A list that does not fit ends
// in "...".
void AppendIgnored(const char* p, std::size_t n, char* out, std::size_t size) {
  std::size_t used = std::strlen(out);
  const char* ellipsis = "...";
  if (used >= 3 && std::strcmp(out + used - 3, ellipsis) == 0) return;
  const std::size_t needed = (used > 0 ? 1 : 0) + n;
  if (used + needed + 1 > size) {
    if (size >= 4) {
      if (used + 3 + 1 > size) used = size - 4;
      std::memcpy(out + used, ellipsis, 4);
    }
    return;
  }
  if (used > 0) out[used++] = ',';
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    out[used++] = c < 0x20 || c == 0x7f ? '?' : p[i];
  }
  out[used] = '\0';
}

constexpr uint32_t kAVX512 = kAVX512F | kAVX512BW | kAVX512VL | kAVX512VBMI;

// What goes with a feature when it is switched off: everything whose
// instructions are encoded with it or whose register state it brings.
uint32_t WithDependents(uint32_t mask) {
  uint32_t out = mask;
  for (;;) {
    const uint32_t before = out;
    if (out & kSSSE3) out |= kSSE41 | kAVX | kSHA;
    if (out & kSSE41) out |= kAVX;
    if (out & kAVX) out |= kAVX2 | kVAES | kVPCLMULQDQ;
    if (out & kAVX2) out |= kAVX512;
    if (out & kAVX512F) out |= kAVX512;
    if (out & kAESNI) out |= kVAES;
    if (out & kPCLMULQDQ) out |= kVPCLMULQDQ;
    if (out == before) return out;
  }
}

#if defined(__i386__) || defined(__x86_64__)
struct Regs {
  unsigned a, b, c, d;
};

Regs Cpuid(unsigned leaf, unsigned subleaf) {
  Regs r{};
  __cpuid_count(leaf, subleaf, r.a, r.b, r.c, r.d);
  return r;
}

// XCR0: the register state the OS saves on a context switch.
uint64_t ReadXcr0() {
  unsigned lo = 0;
  unsigned hi = 0;
  __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return uint64_t(hi) << 32 | lo;
}

uint32_t Probe() {
  const unsigned maxLeaf = __get_cpuid_max(0, nullptr);
  if (maxLeaf < 1) return 0;
  const Regs l1 = Cpuid(1, 0);
  const Regs l7 = maxLeaf >= 7 ? Cpuid(7, 0) : Regs{};
  uint32_t f = 0;
  if (l1.c & bit_SSSE3) f |= kSSSE3;
  if (l1.c & bit_SSE4_1) f |= kSSE41;
  if (l1.c & bit_AES) f |= kAESNI;
  if (l1.c & bit_PCLMUL) f |= kPCLMULQDQ;
  if (l7.b & bit_BMI2) f |= kBMI2;
  if (l7.b & bit_SHA) f |= kSHA;

  // Vector widths count only where the OS saves their registers.
  const bool osxsave = (l1.c & bit_OSXSAVE) != 0;
  const uint64_t xcr0 = osxsave ? ReadXcr0() : 0;
  const bool ymmSaved = (xcr0 & 0x6) == 0x6;    // SSE and AVX state
  const bool zmmSaved = (xcr0 & 0xE6) == 0xE6;  // and opmask, ZMM upper halves, ZMM16-31
  if (ymmSaved) {
    if (l1.c & bit_AVX) f |= kAVX;
    if (l7.b & bit_AVX2) f |= kAVX2;
    if (l7.c & bit_VAES) f |= kVAES;
    if (l7.c & bit_VPCLMULQDQ) f |= kVPCLMULQDQ;
  }
  if (l7.c & bit_GFNI) f |= kGFNI;
  if (ymmSaved && zmmSaved) {
    if (l7.b & bit_AVX512F) f |= kAVX512F;
    if (l7.b & bit_AVX512BW) f |= kAVX512BW;
    if (l7.b & bit_AVX512VL) f |= kAVX512VL;
    if (l7.c & bit_AVX512VBMI) f |= kAVX512VBMI;
  }
  // A feature whose prerequisite is missing (a hypervisor may mask one and
  // not the other) is not offered either.
  return f & ~WithDependents(kAll & ~f);
}
#else
uint32_t Probe() { return 0; }
#endif

// Written before any call can run (at load) or by tests between calls.
std::atomic<uint32_t> g_dwDetected{0xFFFFFFFFu};
std::atomic<uint32_t> g_dwEnabled{0xFFFFFFFFu};

}  // namespace

uint32_t Detected() {
  uint32_t detected = g_dwDetected.load(std::memory_order_relaxed);
  if (detected == 0xFFFFFFFFu) {
    detected = Probe();
    g_dwDetected.store(detected, std::memory_order_relaxed);
  }
  return detected;
}

uint32_t Enabled() {
  const uint32_t enabled = g_dwEnabled.load(std::memory_order_relaxed);
  if (enabled != 0xFFFFFFFFu) return enabled;
  Disable(0);
  return g_dwEnabled.load(std::memory_order_relaxed);
}

void Disable(uint32_t mask) {
  g_dwEnabled.store(Detected() & ~WithDependents(mask), std::memory_order_relaxed);
}

uint32_t ParseFeatureList(const char* text, char* ignored, std::size_t size) {
  if (ignored != nullptr && size > 0) ignored[0] = '\0';
  uint32_t mask = 0;
  if (text == nullptr) return 0;
  const char* p = text;
  for (;;) {
    while (IsSeparator(*p)) ++p;
    if (*p == '\0') break;
    const char* end = p;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    const std::size_t n = static_cast<std::size_t>(end - p);
    bool known = Names(p, n, "all");
    if (known) mask |= kAll;
    known = Lookup(kNames, p, n, &mask) || known;
    known = Lookup(kAliases, p, n, &mask) || known;
    if (!known && ignored != nullptr) AppendIgnored(p, n, ignored, size);
    p = end;
  }
  return mask;
}

const char* IgnoredSwitchNames() { return g_ignoredNames; }

const char* FeatureName(uint32_t feature) {
  for (const NamedFeature& named : kNames) {
    if (named.bit == feature) return named.name;
  }
  return "";
}

void ApplyEnvironmentSwitch() {
  char value[1024];
  const std::size_t length = platform::ReadEnvironment("TERVANE_CPU_DISABLE", value, sizeof value);
  if (length >= sizeof value) {
    // Not a list of names; and a cut one could switch off the wrong thing.
    Disable(0);
    std::strcpy(g_ignoredNames, "(the whole value: longer than 1023 bytes)");
    return;
  }
  Disable(ParseFeatureList(value, g_ignoredNames, sizeof g_ignoredNames));
}

}  // namespace tervane::cpu
