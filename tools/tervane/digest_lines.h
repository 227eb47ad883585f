// SPDX-License-Identifier: Apache-2.0
// The lines of the *sum tools: writing them ('<hex>  <name>', '<hex> *<name>'
// or, with --tag, 'MD5 (<name>) = <hex>'; names with a backslash, newline or
// carriage return escaped, the line then led by a backslash), reading
// them back from a digest list, and file names quoted in messages as the
// tools quote them.
#pragma once

#include <cstddef>
#include <string>

namespace tervane::cli {

struct LineStyle {
  bool tag = false;     // BSD style: 'MD5 (<name>) = <hex>'
  bool zero = false;    // ended by NUL instead of newline; names never escaped
  bool binary = false;  // '<hex> *<name>' (-b) instead of '<hex>  <name>'
};

// tagName is MD5, SHA1 or SHA512.
std::string FormatLine(const std::string& hex, const std::string& name, const char* tagName,
                       LineStyle style);

enum class ListLine {
  kDigest,     // hex and name filled in
  kIgnored,    // empty or a comment ('#')
  kMalformed,  // not a digest line of this algorithm
};
// One line of a list without its newline, in either style.
ListLine ParseListLine(std::string line, const char* tagName, std::size_t digestSize,
                       std::string* hex, std::string* name);

// A name as check output prints it: escaped, led by a backslash, when it
// holds a newline (a backslash or carriage return alone is left as it is).
std::string PrintedName(const std::string& name);

// A name as messages show it: as it is when that is unambiguous, else in
// shell quotes.
std::string Quoted(const std::string& name);

}  // namespace tervane::cli
