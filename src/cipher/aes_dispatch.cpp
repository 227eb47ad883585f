// SPDX-License-Identifier: Apache-2.0
// The one place that chooses how the engine runs: per call, from the block
// size and the processor's features as the switch leaves them. The round-key
// layout is the same on every path, so keys set on one serve all.
#include "cipher/aes.h"
#include "cipher/aes_ni.h"
#include "cipher/hardware_wipe.h"
#include "cipher/rijndael_wide_ni.h"
#include "common/bytes.h"
#include "common/cpu_features.h"
#include "common/path_names.h"
#include "common/wipe.h"
#include "platform/platform.h"

namespace tervane {

namespace {

enum class BlockPath { kPortable, kAesNi, kVaes256, kVaes512, kWideSse, kWideVbmi };

constexpr uint32_t kWideSseFeatures = cpu::kAESNI | cpu::kSSSE3 | cpu::kSSE41;
constexpr uint32_t kWideVbmiFeatures = cpu::kAESNI | cpu::kSSSE3 | cpu::kVAES | cpu::kAVX512F |
                                       cpu::kAVX512BW | cpu::kAVX512VL | cpu::kAVX512VBMI;

BlockPath ChooseBlockPath(int blockWords) {
  if (blockWords != 4) {
    // The 192- and 256-bit blocks: one vpermb and one 256-bit AES round per
    // round, else pshufb and blends beside AES-NI.
    if (cpu::Has(kWideVbmiFeatures) && Vaes256Agrees()) return BlockPath::kWideVbmi;
    if (cpu::Has(kWideSseFeatures)) return BlockPath::kWideSse;
    return BlockPath::kPortable;
  }
  // The AES-instruction key schedule needs SSSE3 too; without it the
  // table-driven schedule would run, so the whole path is the portable one
  // (and is named so).
  if (!cpu::Has(cpu::kAESNI | cpu::kSSSE3)) return BlockPath::kPortable;
  if (cpu::Has(cpu::kVAES | cpu::kAVX512F) && Vaes512Agrees()) return BlockPath::kVaes512;
  if (cpu::Has(cpu::kVAES | cpu::kAVX2) && Vaes256Agrees()) return BlockPath::kVaes256;
  return BlockPath::kAesNi;
}

const char* PathName(BlockPath path) {
  switch (path) {
    case BlockPath::kAesNi:
      return "aes-ni";
    case BlockPath::kVaes256:
      return "vaes-256";
    case BlockPath::kVaes512:
      return "vaes-512";
    case BlockPath::kWideSse:
      return "aes-ni-pshufb";
    case BlockPath::kWideVbmi:
      return "vaes-vpermb";
    case BlockPath::kPortable:
      break;
  }
  return "portable";
}

// A CBC run on one of the hardware paths, the one dispatch that the engine's
// own runs and the incremental calls share. Encryption goes one block at a
// time whatever the register width: each block waits for the one before.
void RunHardwareCBC(BlockPath path, int blockWords, int nr, const uint32_t* keys,
                    const uint8_t* vector, uint8_t* data, std::size_t blocks, bool encrypting) {
  if (path == BlockPath::kWideVbmi) {
    (encrypting ? RijndaelWideEncryptCbcVbmi : RijndaelWideDecryptCbcVbmi)(blockWords, nr, keys,
                                                                           vector, data, blocks);
  } else if (path == BlockPath::kWideSse) {
    (encrypting ? RijndaelWideEncryptCbcSse : RijndaelWideDecryptCbcSse)(blockWords, nr, keys,
                                                                         vector, data, blocks);
  } else if (encrypting) {
    AesNiEncryptCbc(nr, keys, vector, data, blocks);
  } else if (path == BlockPath::kVaes512) {
    Vaes512DecryptCbc(nr, keys, vector, data, blocks);
  } else if (path == BlockPath::kVaes256) {
    Vaes256DecryptCbc(nr, keys, vector, data, blocks);
  } else {
    AesNiDecryptCbc(nr, keys, vector, data, blocks);
  }
}

}  // namespace

void CAES::SetKey(int blockWords, int keyWords, const uint8_t* key, KeyUse use) {
  SetShape(blockWords, keyWords);
  if (ChooseBlockPath(blockWords) != BlockPath::kPortable) {
    AesNiExpandKey(blockWords, keyWords, m_nRounds, key, m_adwRoundConst, m_adwEncKey,
                   use == KeyUse::kBoth ? m_adwDecKey : nullptr);
  } else {
    ExpandKeyPortable(key, use);
  }
}

int CAES::EncryptCBC(const uint8_t* vector, uint8_t* data, uint32_t length) {
  return RunCBC(vector, data, length, true);
}

int CAES::DecryptCBC(const uint8_t* vector, uint8_t* data, uint32_t length) {
  return RunCBC(vector, data, length, false);
}

int CAES::RunCBC(const uint8_t* vector, uint8_t* data, uint32_t length, bool encrypting) {
  const uint32_t blockBytes = 4u * static_cast<uint32_t>(m_nBlockWords);
  // An engine without a key has no block size: refused like a partial block
  // rather than divided by.
  if (blockBytes == 0 || length % blockBytes != 0) {
    WipeCallStack();
    WipeKeyState();
    return 0;
  }
  const std::size_t blocks = length / blockBytes;
  const int nr = m_nRounds;
  const BlockPath path = ChooseBlockPath(m_nBlockWords);
  platform::NoteStackDepth();
  // The vector is read whole before any data is written: decrypt takes it
  // unchecked, and a fault while reading it must leave the data untouched,
  // in whatever order a path works through the blocks.
  uint8_t first[32];
  for (uint32_t i = 0; i < blockBytes; i += 4) store_le32(first + i, load_le32(vector + i));
  vector = first;
  if (path == BlockPath::kPortable) {
    RunPortableCBC(vector, data, length,
                   encrypting ? &CAES::EncryptBlockCBC : &CAES::DecryptBlockCBC);
  } else {
    RunHardwareCBC(path, m_nBlockWords, nr, encrypting ? m_adwEncKey : m_adwDecKey, vector, data,
                   blocks, encrypting);
  }
  WipeCallStack();
  WipeKeyState();
  return 1;
}

void CAES::ContinueCBC(int blockWords, int keyWords, const uint32_t* roundKeys, uint8_t* chain,
                       uint8_t* data, std::size_t blocks, bool encrypting) {
  if (blocks == 0) return;
  const std::size_t blockBytes = 4 * static_cast<std::size_t>(blockWords);
  const int nr = (blockWords < keyWords ? keyWords : blockWords) + 6;
  const std::size_t keyWordsUsed = blockBytes / 4 * static_cast<std::size_t>(nr + 1);
  const BlockPath path = ChooseBlockPath(blockWords);
  platform::NoteStackDepth();
  // The next chaining value is the last ciphertext block: decryption
  // overwrites it, so it is taken first.
  uint8_t* last = data + (blocks - 1) * blockBytes;
  uint8_t next[32];
  if (!encrypting) {
    for (std::size_t i = 0; i < blockBytes; i += 4) store_le32(next + i, load_le32(last + i));
  }
  if (path == BlockPath::kPortable) {
    // The table-driven rounds look their tables up in an engine.
    CAES engine;
    engine.SetShape(blockWords, keyWords);
    uint32_t* keys = encrypting ? engine.m_adwEncKey : engine.m_adwDecKey;
    for (std::size_t i = 0; i < keyWordsUsed; ++i) keys[i] = roundKeys[i];
    engine.RunPortableCBC(chain, data, static_cast<uint32_t>(blocks * blockBytes),
                          encrypting ? &CAES::EncryptBlockCBC : &CAES::DecryptBlockCBC);
    engine.WipeKeyState();
  } else {
    RunHardwareCBC(path, blockWords, nr, roundKeys, chain, data, blocks, encrypting);
  }
  if (encrypting) {
    for (std::size_t i = 0; i < blockBytes; i += 4) store_le32(next + i, load_le32(last + i));
  }
  for (std::size_t i = 0; i < blockBytes; i += 4) store_le32(chain + i, load_le32(next + i));
  SecureZeroObject(next);
  WipeCallStack();
  WipeVectorRegisters();
}

const char* RijndaelPathName(int blockWords) { return PathName(ChooseBlockPath(blockWords)); }

}  // namespace tervane
