// SPDX-License-Identifier: Apache-2.0
// The one place that knows which instruction-set extensions the processor
// has and the operating system saves the state of. Engines ask it which
// path to take; nothing else runs CPUID.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane::cpu {

// One bit per extension a path may use.
enum Feature : uint32_t {
  kSSSE3 = 1u << 0,
  kSSE41 = 1u << 1,
  kAVX = 1u << 2,
  kAVX2 = 1u << 3,
  kBMI2 = 1u << 4,
  kAESNI = 1u << 5,
  kPCLMULQDQ = 1u << 6,
  kSHA = 1u << 7,
  kAVX512F = 1u << 8,
  kAVX512BW = 1u << 9,
  kAVX512VL = 1u << 10,
  kAVX512VBMI = 1u << 11,
  kVAES = 1u << 12,
  kGFNI = 1u << 13,
  kVPCLMULQDQ = 1u << 14,
};

// What the processor and the OS offer, read once.
uint32_t Detected();

// Detected() less what the switch turned off: the features paths may use.
uint32_t Enabled();

// True when every feature in mask is enabled.
inline bool Has(uint32_t mask) { return (Enabled() & mask) == mask; }

// The switch: turns off the features in mask, and every feature that
// depends on one of them (AVX off takes AVX2, AVX-512 and VAES with it).
// Read from the TERVANE_CPU_DISABLE environment variable at load; tests
// call it to select each path in turn. Disable(0) restores the detected set.
void Disable(uint32_t mask);

// Parses a switch text: names separated by commas or white space, in any
// case ("sha,AVX512F"): the feature names below, their /proc/cpuinfo
// spellings (sse4_1, sha_ni), the path names tervane_paths reports
// (avx512, sha-ni, aes-ni, vaes-256, vaes-512, aes-ni-pshufb, vaes-vpermb:
// each the feature that path is the first to need), or "all". Returns the
// mask. Names it does not know are skipped; when ignored is not null they
// are written there (size bytes), separated by commas.
uint32_t ParseFeatureList(const char* text, char* ignored = nullptr, std::size_t size = 0);

// The names the switch read at load did not know, as ParseFeatureList
// wrote them; "" when there were none.
const char* IgnoredSwitchNames();

// The lower-case name of one feature bit ("avx512vbmi"), or "" for none.
const char* FeatureName(uint32_t feature);

// Reads TERVANE_CPU_DISABLE from the process environment; called once while
// the library loads.
void ApplyEnvironmentSwitch();

}  // namespace tervane::cpu
