#include "digest/sha512_hash.h"

#include <cstddef>
#include <cstring>

#include "common/bytes.h"
#include "common/path_names.h"
#include "common/wipe.h"
#include "platform/platform.h"

namespace tervane {

namespace {

// H(0): the first 64 bits of the fractional parts of the square roots of the
// first eight primes (FIPS 180-2, 5.3.4).
constexpr uint64_t kInitialHash[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// K0..K79: the first 64 bits of the fractional parts of the cube roots of the
// first eighty primes (FIPS 180-2, 4.2.3).
constexpr uint64_t kRoundConstants[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

inline uint64_t Ch(uint64_t x, uint64_t y, uint64_t z) { return (x & y) ^ (~x & z); }
inline uint64_t Maj(uint64_t x, uint64_t y, uint64_t z) { return (x & y) ^ (x & z) ^ (y & z); }
inline uint64_t BigSigma0(uint64_t x) { return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39); }
inline uint64_t BigSigma1(uint64_t x) { return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41); }
inline uint64_t SmallSigma0(uint64_t x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
inline uint64_t SmallSigma1(uint64_t x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }

}  // namespace

CSHA512Hash::CSHA512Hash() : m_aqwState{}, m_aqwBitCount{}, m_abBuffer{} {}

CSHA512Hash::~CSHA512Hash() { Wipe(); }

void CSHA512Hash::Init() {
  std::memcpy(m_aqwState, kInitialHash, sizeof m_aqwState);
  m_aqwBitCount[0] = 0;
  m_aqwBitCount[1] = 0;
  std::memset(m_abBuffer, 0, sizeof m_abBuffer);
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
      std::memcpy(m_abBuffer + used, bytes, count);
      AddBytesToCount(count);
      return 1;
    }
    std::memcpy(m_abBuffer + used, bytes, free);
    AddBytesToCount(free);
    Transform(m_abBuffer);
    bytes += free;
    count -= free;
  }
  // Whole blocks go straight from the caller's memory.
  for (; count >= kBlockSize; bytes += kBlockSize, count -= kBlockSize) {
    Transform(bytes);
    AddBytesToCount(kBlockSize);
  }
  if (count > 0) {
    std::memcpy(m_abBuffer, bytes, count);
    AddBytesToCount(count);
  }
  return 1;
}

int CSHA512Hash::Final(uint8_t* digest) {
  if (digest == nullptr) return 0;

  const uint32_t used = BufferedBytes();
  uint8_t length[16];  // the bit count as a 128-bit big-endian number
  store_be64(length, m_aqwBitCount[0]);
  store_be64(length + 8, m_aqwBitCount[1]);

  // One 0x80 byte, then zeroes up to byte 111 of the last block; when the
  // message leaves no room for the length, the padding spills into one more.
  constexpr uint32_t kLengthOffset = kBlockSize - sizeof length;
  if (used == 0) {
    std::memset(m_abBuffer, 0, kLengthOffset);
    m_abBuffer[0] = 0x80;
  } else {
    m_abBuffer[used] = 0x80;
    if (used + 1 <= kLengthOffset) {
      std::memset(m_abBuffer + used + 1, 0, kLengthOffset - (used + 1));
    } else {
      std::memset(m_abBuffer + used + 1, 0, kBlockSize - (used + 1));
      Transform(m_abBuffer);
      std::memset(m_abBuffer, 0, kLengthOffset);
    }
  }
  std::memcpy(m_abBuffer + kLengthOffset, length, sizeof length);
  Transform(m_abBuffer);

  for (std::size_t i = 0; i < 8; ++i) store_be64(digest + 8 * i, m_aqwState[i]);
  SecureZeroObject(length);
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
    const uint64_t t1 = h + BigSigma1(e) + Ch(e, f, g) + kRoundConstants[t] + ScheduleWord(t);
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
  if (platform::IsBadReadPtr(digest, kDigestSize)) {
    return Refuse(refusal, Sha512Refusal::kTargetUnwritable);
  }
  if (platform::IsBadWritePtr(digest, kDigestSize)) {
    return Refuse(refusal, Sha512Refusal::kTargetUnwritable);
  }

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
  if (output == nullptr || platform::IsBadReadPtr(output, kHexSize) ||
      platform::IsBadWritePtr(output, kHexSize)) {
    return Refuse(refusal, Sha512Refusal::kTargetUnwritable);
  }
  uint8_t digest[kDigestSize];
  if (RawDigest(source, digest, length, refusal) == 0) return 0;

  std::memset(output, 0, kHexSize);
  // Each pair's NUL is overwritten by the next pair; the last lands in byte
  // 128.
  for (std::size_t i = 0; i < kDigestSize; ++i) {
    platform::SprintfS(output + 2 * i, 3, "%02x", digest[i]);
  }
  SecureZeroObject(digest);
  return 1;
}

const char* Sha512PathName() { return "portable"; }

}  // namespace tervane
