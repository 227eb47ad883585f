// SPDX-License-Identifier: Apache-2.0
// The cipher's known-answer files: the NIST CBC sets (through the .rsp
// parser) and the three Rijndael layouts of tests/vectors/rijndael.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tervane::test {

struct CbcVector {
  std::string where;  // file and record, for messages
  bool encrypt;       // the record's section: [ENCRYPT] or [DECRYPT]
  std::vector<uint8_t> key, iv, plaintext, ciphertext;
};

// Every record of the CBC known-answer and multi-block files (not the Monte
// Carlo ones) for all three key sizes.
std::vector<CbcVector> LoadAesCbcVectors();

// One single-block Rijndael answer; iterated[k] is the block after
// iterations[k] encryptions in a row (NESSIE sets 1 to 4 only).
struct RijndaelVector {
  std::string where;
  int blockWords = 0;
  int keyWords = 0;
  std::vector<uint8_t> key, plaintext, ciphertext;
  std::vector<int> iterations;
  std::vector<std::vector<uint8_t>> iterated;
};

// The ecbn{k,t}BK.txt tables for B, K in {6, 8} x {4, 6, 8}.
std::vector<RijndaelVector> LoadVariableKeyAndTextVectors();
// The NESSIE sets for a 256-bit key and 128-, 192- and 256-bit blocks.
std::vector<RijndaelVector> LoadNessieVectors();
// rijndael-individual-vectors.txt, less the key sizes outside 4, 6, 8 words.
std::vector<RijndaelVector> LoadIndividualVectors();

}  // namespace tervane::test
