#include "common/cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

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

constexpr uint32_t kAll = (kVPCLMULQDQ << 1) - 1;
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

uint32_t ParseFeatureList(const char* text) {
  uint32_t mask = 0;
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p != '\0') {
    while (*p == ',' || *p == ' ') ++p;
    const char* end = p;
    while (*end != '\0' && *end != ',' && *end != ' ') ++end;
    const std::size_t n = static_cast<std::size_t>(end - p);
    if (n == 3 && std::strncmp(p, "all", 3) == 0) mask |= kAll;
    for (const NamedFeature& named : kNames) {
      if (std::strlen(named.name) == n && std::strncmp(p, named.name, n) == 0) mask |= named.bit;
    }
    p = end;
  }
  return mask;
}

const char* FeatureName(uint32_t feature) {
  for (const NamedFeature& named : kNames) {
    if (named.bit == feature) return named.name;
  }
  return "";
}

void ApplyEnvironmentSwitch() { Disable(ParseFeatureList(std::getenv("TERVANE_CPU_DISABLE"))); }

}  // namespace tervane::cpu
