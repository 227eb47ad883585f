// SPDX-License-Identifier: Apache-2.0
#include "support/vectors.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tervane::test {

namespace {
// Cuts spaces, tabs and carriage returns from both ends; a line of only those gives "" rather than
// reaching substr with npos. Example: "  Len = 8\r" becomes "Len = 8".
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}
}  // namespace

// TERVANE_TEST_FILES is a macro fixed at build time, so the path does not depend on the working
// directory the tests run from.
std::string VectorPath(const std::string& relative) {
  return std::string(TERVANE_TEST_FILES) + "/" + relative;
}

std::vector<std::string> LoadLines(const std::string& relative) {
  std::ifstream in(VectorPath(relative), std::ios::binary);
  // EXPECT_TRUE does not stop the test: an unreadable file yields an empty list, and LoadRecords
  // then also reports that it found no records.
  EXPECT_TRUE(in.good()) << "cannot read " << VectorPath(relative);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Fields accumulate in current until a blank line, a header or the end flushes it. flush keeps
// only records that have fields, so runs of blank lines and headers add nothing, and each new
// record starts under the latest section.
std::vector<VectorRecord> LoadRecords(const std::string& relative) {
  std::vector<VectorRecord> records;
  VectorRecord current;
  std::string section;
  auto flush = [&] {
    if (!current.fields.empty()) records.push_back(current);
    current = VectorRecord{};
    current.section = section;
  };
  for (const std::string& raw : LoadLines(relative)) {
    const std::string line = Trim(raw);
    if (line.empty()) {
      flush();
    } else if (line[0] == '#') {
      continue;
    } else if (line.front() == '[' && line.back() == ']') {
      flush();
      section = line.substr(1, line.size() - 2);
      // flush ran before section changed and stamped the old name on the fresh record, so the new
      // name is set again here; "[L = 20]" gives section "L = 20".
      current.section = section;
    } else {
      // Split at the first '=', so a value may itself hold '='; lines without one are ignored.
      // Within one record a repeated name keeps its last value.
      const auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      current.fields[Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
    }
  }
  // Picks up the last record of a file that does not end with a blank line.
  flush();
  EXPECT_FALSE(records.empty()) << "no records in " << relative;
  return records;
}

}  // namespace tervane::test
