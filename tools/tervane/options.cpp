// SPDX-License-Identifier: Apache-2.0
#include "options.h"

#include <cstring>

namespace tervane::cli {

// The parser keeps a reference to args and the specs pointer, so both must outlive it; nothing is
// copied here.
OptionParser::OptionParser(const std::vector<std::string>& args, const OptionSpec* specs,
                           std::size_t count, bool stopAtOperand)
    : m_args(args), m_specs(specs), m_count(count), m_stopAtOperand(stopAtOperand) {}

// m_next already points past the operand that ended the options, so with args {"-c", "run", "-x"}
// and stopAtOperand the calls give option c, operand "run", and then rest() gives {"-x"}.
std::vector<std::string> OptionParser::rest() const {
  return std::vector<std::string>(m_args.begin() + static_cast<std::ptrdiff_t>(m_next),
                                  m_args.end());
}

// Value and error are cleared on every call so a stale value never carries over to the next item;
// a half-read cluster such as "-cw" is finished before any new argument is looked at.
OptionParser::Item OptionParser::Next() {
  m_value.clear();
  m_error.clear();
  if (m_cluster != 0) return Short();
  if (m_next == m_args.size()) return Item::kEnd;
  const std::string& arg = m_args[m_next];
  // A lone "-" is shorter than two characters and so is an operand; with stopAtOperand the first
  // operand turns every later argument into an operand too.
  if (m_operandsOnly || arg.size() < 2 || arg[0] != '-') {
    m_value = arg;
    ++m_next;
    if (m_stopAtOperand) m_operandsOnly = true;
    return Item::kOperand;
  }
  // "--" is consumed and the recursion returns whatever follows it as an operand, or kEnd.
  if (arg == "--") {
    ++m_next;
    m_operandsOnly = true;
    return Next();
  }
  if (arg[1] == '-') {
    ++m_next;
    return Long(arg);
  }
  // Index 1 is the first letter after the '-'.
  m_cluster = 1;
  return Short();
}

// Prefix matching: with "check" and "checksum" in the specs, "--che" is ambiguous, while "--check"
// matches exactly and wins at once; the first prefix match is kept in found in case it turns out
// to be the only one.
OptionParser::Item OptionParser::Long(const std::string& arg) {
  const std::size_t equals = arg.find('=');
  const std::string name =
      arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  const OptionSpec* found = nullptr;
  std::string possibilities;
  std::size_t matches = 0;
  for (std::size_t i = 0; i < m_count; ++i) {
    const char* longName = m_specs[i].longName;
    if (longName == nullptr || std::strncmp(longName, name.c_str(), name.size()) != 0) continue;
    if (std::strlen(longName) == name.size()) {  // an exact match is never ambiguous
      found = &m_specs[i];
      matches = 1;
      break;
    }
    if (matches++ == 0) found = &m_specs[i];
    possibilities += std::string(" '--") + longName + "'";
  }
  if (matches == 0) {
    m_error = "unrecognized option '" + arg + "'";
    return Item::kError;
  }
  if (matches > 1) {
    m_error = "option '" + arg + "' is ambiguous; possibilities:" + possibilities;
    return Item::kError;
  }
  m_id = found->id;
  // Only the part before '=' is kept: "--che=5" is spelled "--che"; without '=' the whole argument
  // is kept.
  m_spelled = arg.substr(0, equals);
  const std::string full = std::string("--") + found->longName;
  // "--name=" still counts as a value, an empty one, for both kRequired and kOptional.
  if (equals != std::string::npos) {
    if (found->value == OptionSpec::kNone) {
      m_error = "option '" + full + "' doesn't allow an argument";
      return Item::kError;
    }
    m_value = arg.substr(equals + 1);
  } else if (found->value == OptionSpec::kRequired) {
    if (m_next == m_args.size()) {
      m_error = "option '" + full + "' requires an argument";
      return Item::kError;
    }
    m_value = m_args[m_next++];
  }
  return Item::kOption;
}

// The position moves on before the lookup, so after the last letter m_next already points at the
// argument a required value comes from; "-cw" gives 'c' with m_cluster 2, then 'w', which resets
// the cluster.
OptionParser::Item OptionParser::Short() {
  const std::string& arg = m_args[m_next];
  const char letter = arg[m_cluster++];
  const bool last = m_cluster == arg.size();
  if (last) {
    m_cluster = 0;
    ++m_next;
  }
  const OptionSpec* found = nullptr;
  for (std::size_t i = 0; i < m_count && found == nullptr; ++i) {
    if (m_specs[i].shortName != '\0' && m_specs[i].shortName == letter) found = &m_specs[i];
  }
  // An unknown letter has already been consumed, so the next call goes on with the letter after
  // it.
  if (found == nullptr) {
    m_error = std::string("invalid option -- '") + letter + "'";
    return Item::kError;
  }
  m_id = found->id;
  m_spelled = std::string("-") + letter;
  if (found->value == OptionSpec::kNone) return Item::kOption;
  if (!last) {  // the rest of the argument is the value
    m_value = arg.substr(m_cluster);
    m_cluster = 0;
    ++m_next;
  } else if (found->value == OptionSpec::kOptional) {
    return Item::kOption;
  } else if (m_next < m_args.size()) {
    m_value = m_args[m_next++];
  } else {
    m_error = std::string("option requires an argument -- '") + letter + "'";
    return Item::kError;
  }
  return Item::kOption;
}

}  // namespace tervane::cli
