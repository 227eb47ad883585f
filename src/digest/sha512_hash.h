// SPDX-License-Identifier: Apache-2.0
// SHA-512 (FIPS 180-2) as a reusable engine that lives on the holder. It
// holds nothing between calls: every digest starts with Init and ends with
// all fields zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane {

// Which of RawDigest's or HexDigest's tests turned a call down, so that the
// operations can report it; the engine's own results stay 1 or 0.
enum class Sha512Refusal {
  kNone,
  kTargetUnwritable,  // output null, unreadable or unwritable
  kSourceUnreadable,  // source null or unreadable
  kEmpty,             // length 0
};

class CSHA512Hash {
 public:
  static constexpr uint32_t kDigestSize = 64;
  static constexpr uint32_t kBlockSize = 128;
  static constexpr uint32_t kHexSize = 2 * kDigestSize + 1;

  CSHA512Hash();
  virtual ~CSHA512Hash();
  CSHA512Hash(const CSHA512Hash&) = delete;
  CSHA512Hash& operator=(const CSHA512Hash&) = delete;

  void Init();
  int Update(const uint8_t* bytes, uint32_t count);
  int Final(uint8_t* digest);
  void Wipe();
  // refusal, when given, receives the test that refused the call (kNone on
  // success).
  int RawDigest(const void* source, uint8_t* digest, uint32_t length,
                Sha512Refusal* refusal = nullptr);
  int HexDigest(const void* source, char* output, uint32_t length,
                Sha512Refusal* refusal = nullptr);

  uint64_t m_aqwState[8];
  uint64_t m_aqwBitCount[2];  // [0] high, [1] low 64 bits of the bit count
  uint8_t m_abBuffer[128];

 private:
  // Compresses count whole blocks on the path the CPU allows.
  void TransformBlocks(const uint8_t* blocks, std::size_t count);
  // The portable compression of one block, its schedule in m_abBuffer.
  void Transform(const uint8_t* block);
  // The digest of source into digest after RawDigest's tests: Init,
  // Update, then Final, or Wipe when Update refuses the length.
  int DigestOf(const void* source, uint8_t* digest, uint32_t length, Sha512Refusal* refusal);
  void AddBytesToCount(uint32_t count);
  uint32_t BufferedBytes() const;
  // The message schedule ring: word t of the schedule in slot t mod 16 of
  // m_abBuffer.
  uint64_t ScheduleWord(unsigned t) const;
  void SetScheduleWord(unsigned t, uint64_t word);
};

}  // namespace tervane
