// SPDX-License-Identifier: Apache-2.0
#include "cipher/cipher_vectors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>

#include "support/hex.h"
#include "support/vectors.h"

namespace tervane::test {

namespace {

// Strips only spaces and tabs from both ends, so "  ab \t" becomes "ab"; a line of nothing but
// blanks becomes the empty string.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An empty string is rejected, so a blank line can never pass as a wrapped continuation of a hex
// value.
bool IsHex(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::vector<CbcVector> LoadAesCbcVectors() {
  std::vector<CbcVector> vectors;
  // Five kinds times three key sizes gives fifteen file names, such as
  // vectors/aes-cbc/CBCGFSbox128.rsp.
  for (const char* kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
    for (const char* bits : {"128", "192", "256"}) {
      const std::string file = std::string("vectors/aes-cbc/CBC") + kind + bits + ".rsp";
      for (const VectorRecord& record : LoadRecords(file)) {
        // Records with no KEY field are skipped instead of producing a vector.
        if (!record.Has("KEY")) continue;
        CbcVector v;
        // For example "vectors/aes-cbc/CBCVarKey256.rsp [DECRYPT] COUNT 3".
        v.where = file + " [" + record.section + "] COUNT " + record["COUNT"];
        // Any section other than ENCRYPT is treated as a decryption record.
        v.encrypt = record.section == "ENCRYPT";
        v.key = FromHex(record["KEY"]);
        v.iv = FromHex(record["IV"]);
        v.plaintext = FromHex(record["PLAINTEXT"]);
        v.ciphertext = FromHex(record["CIPHERTEXT"]);
        vectors.push_back(v);
      }
    }
  }
  return vectors;
}

std::vector<RijndaelVector> LoadVariableKeyAndTextVectors() {
  std::vector<RijndaelVector> vectors;
  // Two kinds times two block sizes times three key sizes gives twelve files, such as ecbnt84.txt
  // for kind t, 8-word block and 4-word key.
  for (const char* kind : {"k", "t"}) {
    for (int block : {6, 8}) {
      for (int key : {4, 6, 8}) {
        const std::string file = std::string("vectors/rijndael/ecbn") + kind +
                                 std::to_string(block) + std::to_string(key) + ".txt";
        // One record object serves the whole file, so sizes, key and plaintext carry over until
        // restated. A vector is emitted only when a CT line arrives, so CT must follow the fields
        // it pairs with.
        RijndaelVector current;
        std::string test;
        for (const std::string& line : LoadLines(file)) {
          const auto equals = line.find('=');
          if (equals == std::string::npos) continue;
          const std::string name = Trim(line.substr(0, equals));
          const std::string value = Trim(line.substr(equals + 1));
          if (name == "BLOCKSIZE") {
            // Sizes are given in bits; 192 divided by 32 gives 6 words.
            current.blockWords = std::stoi(value) / 32;
          } else if (name == "KEYSIZE") {
            current.keyWords = std::stoi(value) / 32;
          } else if (name == "TEST") {
            test = value;
          } else if (name == "KEY") {
            current.key = FromHex(value);
          } else if (name == "PT") {
            current.plaintext = FromHex(value);
          } else if (name == "CT") {
            current.ciphertext = FromHex(value);
            current.where = file;
            current.where += " TEST " + test;
            vectors.push_back(current);
          }
        }
        // Checks the last sizes read against the file name; a file with no BLOCKSIZE line leaves 0
        // and fails here.
        EXPECT_EQ(current.blockWords, block) << file;
        EXPECT_EQ(current.keyWords, key) << file;
      }
    }
  }
  return vectors;
}

std::vector<RijndaelVector> LoadNessieVectors() {
  std::vector<RijndaelVector> vectors;
  for (const char* block : {"128", "192", "256"}) {
    const std::string file =
        std::string("vectors/rijndael/rijndael-256-") + block + ".unverified.test-vectors";
    // The size headers stay in force across every set that follows until another header changes
    // them.
    int blockWords = 0;
    int keyWords = 0;
    std::map<std::string, std::string> fields;
    std::string last;
    std::string where;
    // Emits the pending record only if a key was seen. It always clears fields and the last name,
    // so a wrapped hex line cannot extend the previous record.
    auto flush = [&] {
      if (fields.count("key") != 0) {
        RijndaelVector v;
        v.where = where;
        v.blockWords = blockWords;
        v.keyWords = keyWords;
        v.key = FromHex(fields["key"]);
        v.plaintext = FromHex(fields["plain"]);
        v.ciphertext = FromHex(fields["cipher"]);
        // decrypted= / encrypted= restate plain / cipher; checked all the same.
        if (fields.count("decrypted") != 0) {
          EXPECT_EQ(fields["decrypted"], fields["plain"]) << where;
        }
        if (fields.count("encrypted") != 0) {
          EXPECT_EQ(fields["encrypted"], fields["cipher"]) << where;
        }
        // Only the 100 and 1000 counts are read, appended in that order so iterations[k] stays
        // paired with iterated[k].
        for (int n : {100, 1000}) {
          const std::string name = "Iterated " + std::to_string(n) + " times";
          if (fields.count(name) == 0) continue;
          v.iterations.push_back(n);
          v.iterated.push_back(FromHex(fields[name]));
        }
        vectors.push_back(v);
      }
      fields.clear();
      last.clear();
    };
    for (const std::string& raw : LoadLines(file)) {
      const std::string line = Trim(raw);
      if (line.rfind("Key size:", 0) == 0) {
        // std::stoi skips leading blanks and stops at the first non-digit, so " 256 bits" gives
        // 256, which is 8 words.
        keyWords = std::stoi(line.substr(9)) / 32;
      } else if (line.rfind("Block size:", 0) == 0) {
        blockWords = std::stoi(line.substr(11)) / 32;
      } else if (line.rfind("Set ", 0) == 0) {
        // A "Set " line closes the previous record and names the records that follow.
        flush();
        where = file;
        where += " " + line;
      } else if (line.empty() || line.rfind("Test vectors", 0) == 0 ||
                 line.rfind("End of", 0) == 0) {
        flush();
      } else if (line.find('=') != std::string::npos && !where.empty()) {
        const auto equals = line.find('=');
        last = Trim(line.substr(0, equals));
        fields[last] = Trim(line.substr(equals + 1));
      } else if (!last.empty() && IsHex(line)) {
        fields[last] += line;  // a value wrapped onto the next line
      }
    }
    // Emits the last record of a file that does not end with a blank or closing line.
    flush();
  }
  return vectors;
}

std::vector<RijndaelVector> LoadIndividualVectors() {
  std::vector<RijndaelVector> vectors;
  const std::string file = "vectors/rijndael/rijndael-individual-vectors.txt";
  int lineNumber = 0;
  for (const std::string& line : LoadLines(file)) {
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    std::string word;
    // Splits on whitespace; words without '=' are dropped, and a repeated name keeps its last
    // value.
    while (words >> word) {
      const auto equals = word.find('=');
      if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    RijndaelVector v;
    v.where = file + ":" + std::to_string(lineNumber) + " (" + fields["SRC"] + ")";
    // std::stoi throws std::invalid_argument if the line has no BLOCK field, since the lookup then
    // yields an empty string.
    v.blockWords = std::stoi(fields["BLOCK"]) / 32;
    v.key = FromHex(fields["KEY"]);
    // The key size comes from the key's length: 24 bytes give 6 words.
    v.keyWords = static_cast<int>(v.key.size() / 4);
    // Lines whose key gives any other word count are skipped without a message; a 20-byte key
    // gives 5 words, for example.
    if (v.keyWords != 4 && v.keyWords != 6 && v.keyWords != 8) continue;
    v.plaintext = FromHex(fields["PT"]);
    v.ciphertext = FromHex(fields["CT"]);
    vectors.push_back(v);
  }
  return vectors;
}

}  // namespace tervane::test
