// SPDX-License-Identifier: Apache-2.0
#include "digest_lines.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace tervane::cli {

namespace {

bool NeedsEscape(const std::string& name) {
  // Only these three characters force escaping; any other byte, a tab included, is written
  // unchanged.
  return name.find_first_of("\\\n\r") != std::string::npos;
}

// Example: a\nb (with a real newline) becomes a\\nb as written text, which Unescape turns back
// into the original name.
std::string Escape(const std::string& name) {
  std::string escaped;
  for (const char c : name) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Accepts only the three escapes Escape writes; a trailing lone backslash or any other escape,
// such as \t, makes the line malformed.
bool Unescape(const std::string& text, std::string* name) {
  name->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *name += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        *name += '\\';
        break;
      case 'n':
        *name += '\n';
        break;
      case 'r':
        *name += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsHex(const std::string& text) {
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// 'TAG (<name>) = <hex>', after the tag: the name runs to the last ')'.
bool ParseTagged(const std::string& rest, std::size_t hexLength, std::string* hex,
                 std::string* name) {
  std::size_t i = 0;
  // At most one space may come between the tag and '('; "MD5(" is accepted as well.
  if (i < rest.size() && rest[i] == ' ') ++i;
  if (i == rest.size() || rest[i] != '(') return false;
  // Searching from the end lets a name contain ')': in "MD5 (a)b) = <hex>" the name is "a)b".
  const std::size_t close = rest.rfind(')');
  if (close == std::string::npos || close <= i) return false;
  *name = rest.substr(i + 1, close - i - 1);
  std::size_t j = close + 1;
  while (j < rest.size() && IsBlank(rest[j])) ++j;
  if (j == rest.size() || rest[j] != '=') return false;
  ++j;
  while (j < rest.size() && IsBlank(rest[j])) ++j;
  *hex = rest.substr(j);
  // The hex must have exactly twice the digest size in characters, so a line of another algorithm
  // with the same tag is rejected.
  return hex->size() == hexLength && IsHex(*hex);
}

// '<hex>  <name>' or '<hex> *<name>'.
bool ParseUntagged(const std::string& rest, std::size_t hexLength, std::string* hex,
                   std::string* name) {
  // hexLength + 3 is the hex, a space, the mode character and at least one character of name.
  if (rest.size() < hexLength + 3 || rest[hexLength] != ' ' ||
      (rest[hexLength + 1] != ' ' && rest[hexLength + 1] != '*')) {
    return false;
  }
  *hex = rest.substr(0, hexLength);
  *name = rest.substr(hexLength + 2);
  return IsHex(*hex);
}

// Characters that a shell would take as more than a name.
bool IsShellSpecial(char c, std::size_t at) {
  // '#' and '~' are special only in the first position, where a shell would read a comment or a
  // home directory.
  if (at == 0 && (c == '#' || c == '~')) return true;
  return std::strchr(" !\"$&'()*;<=>?[\\]^`|:", c) != nullptr;
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

std::string FormatLine(const std::string& hex, const std::string& name, const char* tagName,
                       LineStyle style) {
  // With -z a line ends at NUL, so a newline in the name is harmless and is left as it is.
  const bool escaped = !style.zero && NeedsEscape(name);
  const std::string shown = escaped ? Escape(name) : name;
  // The leading backslash tells ParseListLine to unescape the name when reading the line back.
  std::string line = escaped ? "\\" : "";
  if (style.tag) {
    line += std::string(tagName) + " (" + shown + ") = " + hex;
  } else {
    line += hex + (style.binary ? " *" : "  ") + shown;
  }
  line += style.zero ? '\0' : '\n';
  return line;
}

ListLine ParseListLine(std::string line, const char* tagName, std::size_t digestSize,
                       std::string* hex, std::string* name) {
  // Dropping a trailing carriage return lets lists with CRLF line ends parse.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i == line.size() || line[i] == '#') return ListLine::kIgnored;
  const bool escaped = line[i] == '\\';
  if (escaped) ++i;
  const std::size_t tagLength = std::strlen(tagName);
  std::string rawName;
  // A line that starts with the tag name is parsed only as tagged, and any other line only as
  // untagged; neither parser is tried as a fallback for the other.
  const bool parsed = line.compare(i, tagLength, tagName) == 0
                          ? ParseTagged(line.substr(i + tagLength), 2 * digestSize, hex, &rawName)
                          : ParseUntagged(line.substr(i), 2 * digestSize, hex, &rawName);
  if (!parsed) return ListLine::kMalformed;
  if (!escaped) {
    *name = rawName;
  } else if (!Unescape(rawName, name)) {
    return ListLine::kMalformed;
  }
  // A digest line with an empty name, as in "MD5 () = <hex>", is counted as malformed.
  return name->empty() ? ListLine::kMalformed : ListLine::kDigest;
}

std::string PrintedName(const std::string& name) {
  return name.find('\n') != std::string::npos ? "\\" + Escape(name) : name;
}

std::string Quoted(const std::string& name) {
  // An empty name is special, so it is shown as '' rather than as nothing.
  bool special = name.empty();
  bool control = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    special = special || IsShellSpecial(name[i], i) || IsControl(name[i]);
    control = control || IsControl(name[i]);
  }
  if (!special) return name;
  // Double quotes are used only when the name has an apostrophe but no control character and none
  // of the characters that stay live inside double quotes.
  if (!control && name.find('\'') != std::string::npos &&
      name.find_first_of("$`\\\"!") == std::string::npos) {
    return "\"" + name + "\"";
  }
  // Single quotes, with each apostrophe written as '\'' and each control character in a $'...'
  // piece: a tab between a and b gives 'a'$'\t''b'.
  std::string quoted = "'";
  for (const char c : name) {
    if (c == '\'') {
      quoted += "'\\''";
    } else if (IsControl(c)) {
      char code[8];
      const char* named = c == '\t' ? "t" : c == '\n' ? "n" : c == '\r' ? "r" : nullptr;
      if (named != nullptr) {
        std::snprintf(code, sizeof code, "\\%s", named);
      } else {
        std::snprintf(code, sizeof code, "\\%03o", static_cast<unsigned char>(c));
      }
      quoted += "'$'" + std::string(code) + "''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace tervane::cli
