// SPDX-License-Identifier: Apache-2.0
#include "digest/sha512_hash.h"

#include <cstddef>
#include <cstring>

#include "common/bytes.h"
#include "common/cpu_features.h"
#include "common/path_names.h"
#include "common/wipe.h"
#include "digest/hex_text.h"
#include "digest/sha512_blocks.h"
#include "platform/platform.h"

namespace tervane {

namespace {

// H(0): the first 64 bits of the fractional parts of the square roots of the
// first eight primes (FIPS 180-2, 5.3.4).
constexpr uint64_t kInitialHash[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

inline uint64_t Ch(uint64_t x, uint64_t y, uint64_t z) { return (x & y) ^ (~x & z); }
inline uint64_t Maj(uint64_t x, uint64_t y, uint64_t z) { return (x & y) ^ (x & z) ^ (y & z); }
inline uint64_t BigSigma0(uint64_t x) { return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39); }
inline uint64_t BigSigma1(uint64_t x) { return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41); }
inline uint64_t SmallSigma0(uint64_t x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
inline uint64_t SmallSigma1(uint64_t x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }

}  // namespace

// The buffer by SecureZero's stores: value-initialising its 128 bytes
// starts rep stos.
CSHA512Hash::CSHA512Hash() : m_aqwState{}, m_aqwBitCount{} { SecureZeroObject(m_abBuffer); }

CSHA512Hash::~CSHA512Hash() { Wipe(); }

void CSHA512Hash::Init() {
  std::memcpy(m_aqwState, kInitialHash, sizeof m_aqwState);
  m_aqwBitCount[0] = 0;
  m_aqwBitCount[1] = 0;
  // In halves: GCC turns a 128-byte memset into rep stos, slow to start.
  ZeroShort(m_abBuffer, 64);
  ZeroShort(m_abBuffer + 64, 64);
}

void CSHA512Hash::Wipe() {
  SecureZeroObject(m_aqwState);
  SecureZeroObject(m_aqwBitCount);
  SecureZeroObject(m_abBuffer);
}

// The count is one 128-bit number of bits: the low word carries into the
// high word when it wraps.
void CSHA512Hash::AddBytesToCount(uint32_t count) {
  const uint64_t bits = uint64_t(count) * 8;
  m_aqwBitCount[1] += bits;
  if (m_aqwBitCount[1] < bits) ++m_aqwBitCount[0];
}

uint32_t CSHA512Hash::BufferedBytes() const {
  return static_cast<uint32_t>((m_aqwBitCount[1] / 8) % kBlockSize);
}

int CSHA512Hash::Update(const uint8_t* bytes, uint32_t count) {
  if (count == 0 || bytes == nullptr) return 0;

  const uint32_t used = BufferedBytes();
  if (used > 0) {
    const uint32_t free = kBlockSize - used;
    if (count < free) {
      CopyShort(m_abBuffer + used, bytes, count);
      AddBytesToCount(count);
      return 1;
    }
    CopyShort(m_abBuffer + used, bytes, free);
    AddBytesToCount(free);
    TransformBlocks(m_abBuffer, 1);
    bytes += free;
    count -= free;
  }
  // Whole blocks go straight from the caller's memory.
  if (count >= kBlockSize) {
    const uint32_t whole = count / kBlockSize;
    TransformBlocks(bytes, whole);
    AddBytesToCount(whole * kBlockSize);
    bytes += std::size_t{whole} * kBlockSize;
    count -= whole * kBlockSize;
  }
  if (count > 0) {
    CopyShort(m_abBuffer, bytes, count);
    AddBytesToCount(count);
  }
  return 1;
}

int CSHA512Hash::Final(uint8_t* digest) {
  if (digest == nullptr) return 0;

  // One 0x80 byte, then zeroes up to byte 111 of the last block, then the
  // bit count as a 128-bit big-endian number; when the message leaves no
  // room for the length, the padding spills into one more block.
  constexpr uint32_t kLengthOffset = kBlockSize - 16;
  const uint32_t used = BufferedBytes();
  m_abBuffer[used] = 0x80;
  ZeroShort(m_abBuffer + used + 1, kBlockSize - (used + 1));
  if (used + 1 > kLengthOffset) {
    TransformBlocks(m_abBuffer, 1);
    std::memset(m_abBuffer, 0, kLengthOffset);
  }
  store_be64(m_abBuffer + kLengthOffset, m_aqwBitCount[0]);
  store_be64(m_abBuffer + kLengthOffset + 8, m_aqwBitCount[1]);
  TransformBlocks(m_abBuffer, 1);

  for (std::size_t i = 0; i < 8; ++i) store_be64(digest + 8 * i, m_aqwState[i]);
  Wipe();
  return 1;
}

uint64_t CSHA512Hash::ScheduleWord(unsigned t) const {
  uint64_t word;
  std::memcpy(&word, m_abBuffer + 8 * std::size_t(t % 16), sizeof word);
  return word;
}

void CSHA512Hash::SetScheduleWord(unsigned t, uint64_t word) {
  std::memcpy(m_abBuffer + 8 * std::size_t(t % 16), &word, sizeof word);
}

void CSHA512Hash::Transform(const uint8_t* block) {
  // W0..W15 are the block's words. Each is read before its slot is written,
  // so a block that is m_abBuffer itself is converted in place.
  for (unsigned t = 0; t < 16; ++t) SetScheduleWord(t, load_be64(block + 8 * std::size_t(t)));

  uint64_t a = m_aqwState[0], b = m_aqwState[1], c = m_aqwState[2], d = m_aqwState[3];
  uint64_t e = m_aqwState[4], f = m_aqwState[5], g = m_aqwState[6], h = m_aqwState[7];
  for (unsigned t = 0; t < 80; ++t) {
    if (t >= 16) {
      SetScheduleWord(t, SmallSigma1(ScheduleWord(t - 2)) + ScheduleWord(t - 7) +
                             SmallSigma0(ScheduleWord(t - 15)) + ScheduleWord(t - 16));
    }
    const uint64_t t1 = h + BigSigma1(e) + Ch(e, f, g) + kSha512RoundConstants[t] + ScheduleWord(t);
    const uint64_t t2 = BigSigma0(a) + Maj(a, b, c);
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  m_aqwState[0] += a;
  m_aqwState[1] += b;
  m_aqwState[2] += c;
  m_aqwState[3] += d;
  m_aqwState[4] += e;
  m_aqwState[5] += f;
  m_aqwState[6] += g;
  m_aqwState[7] += h;
}

namespace {
// The one place that picks the compression: asked on every run of blocks,
// so that the switch takes effect at once. Null means the portable
// Transform.
Sha512BlocksFunction Sha512Blocks() {
  if (cpu::Has(cpu::kAVX512F | cpu::kAVX512BW | cpu::kAVX512VL | cpu::kBMI2)) {
    return Sha512BlocksAvx512;
  }
  if (cpu::Has(cpu::kAVX2 | cpu::kBMI2)) return Sha512BlocksAvx2;
  return nullptr;
}
}  // namespace

void CSHA512Hash::TransformBlocks(const uint8_t* blocks, std::size_t count) {
  if (const Sha512BlocksFunction compress = Sha512Blocks()) {
    compress(m_aqwState, blocks, count);
    return;
  }
  for (; count > 0; --count, blocks += kBlockSize) Transform(blocks);
}

namespace {
// Records why a digest call was turned down, for the operations' status.
int Refuse(Sha512Refusal* refusal, Sha512Refusal reason) {
  if (refusal != nullptr) *refusal = reason;
  return 0;
}
}  // namespace

int CSHA512Hash::RawDigest(const void* source, uint8_t* digest, uint32_t length,
                           Sha512Refusal* refusal) {
  if (digest == nullptr) return Refuse(refusal, Sha512Refusal::kTargetUnwritable);
  if (source == nullptr) return Refuse(refusal, Sha512Refusal::kSourceUnreadable);
  if (platform::IsBadReadPtr(source, length)) {
    return Refuse(refusal, Sha512Refusal::kSourceUnreadable);
  }
  if (platform::ProbeReadWrite(digest, kDigestSize) != platform::Probe::kGood) {
    return Refuse(refusal, Sha512Refusal::kTargetUnwritable);
  }
  return DigestOf(source, digest, length, refusal);
}

int CSHA512Hash::DigestOf(const void* source, uint8_t* digest, uint32_t length,
                          Sha512Refusal* refusal) {
  Init();
  // A range of 0 bytes passes the read test; Update is what turns it down.
  if (Update(static_cast<const uint8_t*>(source), length) == 0) {
    Wipe();
    return Refuse(refusal, Sha512Refusal::kEmpty);
  }
  if (refusal != nullptr) *refusal = Sha512Refusal::kNone;
  return Final(digest);
}

int CSHA512Hash::HexDigest(const void* source, char* output, uint32_t length,
                           Sha512Refusal* refusal) {
  if (output == nullptr || platform::ProbeReadWrite(output, kHexSize) != platform::Probe::kGood) {
    return Refuse(refusal, Sha512Refusal::kTargetUnwritable);
  }
  // RawDigest's tests in their order, less those of its destination: the
  // digest's own local passes them, and probing it cost a locked write.
  if (source == nullptr) return Refuse(refusal, Sha512Refusal::kSourceUnreadable);
  if (platform::IsBadReadPtr(source, length)) {
    return Refuse(refusal, Sha512Refusal::kSourceUnreadable);
  }
  uint8_t digest[kDigestSize];
  if (DigestOf(source, digest, length, refusal) == 0) return 0;

  WriteHexText(digest, kDigestSize, output);
  SecureZeroObject(digest);
  return 1;
}

const char* Sha512PathName() {
  const Sha512BlocksFunction compress = Sha512Blocks();
  if (compress == Sha512BlocksAvx512) return "avx512";
  if (compress == Sha512BlocksAvx2) return "avx2";
  return "portable";
}

}  // namespace tervane
