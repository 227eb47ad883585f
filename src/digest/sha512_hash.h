// SHA-512 (FIPS 180-2) as a reusable engine that lives on the holder. It
// holds nothing between calls: every digest starts with Init and ends with
// all fields zero.
#pragma once

#include <cstdint>

namespace tervane {

class CSHA512Hash {
 public:
  CSHA512Hash();
  virtual ~CSHA512Hash();
  CSHA512Hash(const CSHA512Hash&) = delete;
  CSHA512Hash& operator=(const CSHA512Hash&) = delete;

  void Init();
  int Update(const uint8_t* bytes, uint32_t count);
  int Final(uint8_t* digest);
  void Wipe();
  int RawDigest(const void* source, uint8_t* digest, uint32_t length);
  int HexDigest(const void* source, char* output, uint32_t length);

  uint64_t m_aqwState[8];
  uint64_t m_aqwBitCount[2];  // [0] high, [1] low 64 bits of the bit count
  uint8_t m_abBuffer[128];

 private:
  void Transform(const uint8_t* block);
};

}  // namespace tervane
