// SPDX-License-Identifier: Apache-2.0
// Rijndael with block and key sizes of 4, 6 or 8 words, in CBC mode over a
// buffer in place. For a 4-word block this is AES (FIPS-197). An engine
// lives for one call, on that call's stack: it holds only key state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane {

class CAES {
 public:
  CAES();
  virtual ~CAES();
  CAES(const CAES&) = delete;
  CAES& operator=(const CAES&) = delete;

  // Which round keys SetKey builds: an engine that only encrypts needs no
  // decryption schedule.
  enum class KeyUse { kBoth, kEncryptOnly };

  // Nb and Nk are 4, 6 or 8; reads exactly 4*Nk bytes at key.
  void SetKey(int blockWords, int keyWords, const uint8_t* key, KeyUse use = KeyUse::kBoth);
  // CBC over length bytes at data, in place, starting from 4*Nb vector bytes;
  // 0 when length is not a whole number of blocks. Both end in WipeKeyState.
  int EncryptCBC(const uint8_t* vector, uint8_t* data, uint32_t length);
  int DecryptCBC(const uint8_t* vector, uint8_t* data, uint32_t length);
  void WipeKeyState();

  // CBC that goes on from an earlier run, for a caller that keeps the round
  // keys between runs itself (a stream's state): blocks whole blocks at data
  // in place, chained from the 4*Nb bytes at chain, which then hold the
  // chaining value for the next run. roundKeys are laid out as m_adwEncKey
  // (encrypting) or m_adwDecKey. Takes the path EncryptCBC and DecryptCBC
  // take, and leaves no key on the stack below it or in vector registers.
  static void ContinueCBC(int blockWords, int keyWords, const uint32_t* roundKeys, uint8_t* chain,
                          uint8_t* data, std::size_t blocks, bool encrypting);

  // Tables: computed at build time, read-only, shared by every engine.
  static const uint8_t (&m_abInvMixCoef)[4];
  static const uint8_t (&m_abSBox)[256];
  static const uint8_t (&m_abInvSBox)[256];
  static const uint8_t (&m_abPow)[256];
  static const uint8_t (&m_abLog)[256];
  static const uint32_t (&m_adwEncTable)[256];
  static const uint32_t (&m_adwDecTable)[256];
  static const uint32_t (&m_adwRoundConst)[30];

  // Key state: set by SetKey and the CBC run, cleared by WipeKeyState.
  int32_t m_nKeyWords;
  int32_t m_nBlockWords;
  int32_t m_nRounds;
  uint8_t m_abEncShift[24];
  uint8_t m_abDecShift[24];
  // On 16-byte boundaries, so that neither the zeroing nor the hardware
  // paths' loads of a round key split across cache lines.
  alignas(16) uint32_t m_adwEncKey[120];
  uint32_t m_adwDecKey[120];
  uint32_t m_adwChain[8];
  uint32_t m_adwPrevChain[8];

 private:
  static uint8_t GfMul(uint8_t a, uint8_t b);
  static uint8_t GfDot(uint32_t x, uint32_t m);
  static uint32_t InvMixWord(uint32_t w);
  // Nb, Nk, Nr and the row-shift source columns.
  void SetShape(int blockWords, int keyWords);
  // The table-driven key expansion, used where AES-NI is not.
  void ExpandKeyPortable(const uint8_t* key, KeyUse use);
  void EncryptBlockCBC(uint8_t* data, uint32_t position);
  void DecryptBlockCBC(uint8_t* data, uint32_t position);
  // Both directions: the length test, the path chosen for the block size,
  // the closing wipe.
  int RunCBC(const uint8_t* vector, uint8_t* data, uint32_t length, bool encrypting);
  // The table-driven chaining run of whole blocks, with its block step.
  void RunPortableCBC(const uint8_t* vector, uint8_t* data, uint32_t length,
                      void (CAES::*blockStep)(uint8_t*, uint32_t));
};

}  // namespace tervane
