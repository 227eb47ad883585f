// SPDX-License-Identifier: Apache-2.0
// Known-answer files: the NIST .rsp layout of "NAME = value" lines grouped in
// records by blank lines, under "[SECTION]" headers.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tervane::test {

struct VectorRecord {
  std::string section;
  std::map<std::string, std::string> fields;
  bool Has(const std::string& name) const { return fields.count(name) != 0; }
  const std::string& operator[](const std::string& name) const { return fields.at(name); }
};

// Full path of a file under tests/, e.g. "vectors/sha/SHA1ShortMsg.rsp".
std::string VectorPath(const std::string& relative);

// The records of a vector file; a file that cannot be read fails the test.
std::vector<VectorRecord> LoadRecords(const std::string& relative);

// The lines of a vector file, with line endings removed.
std::vector<std::string> LoadLines(const std::string& relative);

}  // namespace tervane::test
