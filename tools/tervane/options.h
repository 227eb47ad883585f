// SPDX-License-Identifier: Apache-2.0
// Command lines read as GNU getopt_long reads them, so that the options of
// the *sum tools behave as they do there: options and operands in any
// order, "--" ending the options, short options combined ("-cw"), a long
// option abbreviated to any prefix that names only it ("--che"), values
// as "--name=value" or the next argument, and getopt's own messages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tervane::cli {

struct OptionSpec {
  enum Value {
    kNone,
    kRequired,  // "--name=value", "--name value", "-nvalue", "-n value"
    kOptional,  // only "--name=value" or "-nvalue"
  };
  const char* longName;  // without "--"; null for a short option only
  char shortName;        // '\0' for a long option only
  Value value;
  int id;
};

class OptionParser {
 public:
  enum class Item {
    kOption,   // id() and, for an option that takes one, value()
    kOperand,  // value()
    kEnd,
    kError,  // error() holds getopt's message, e.g. "invalid option -- 'x'"
  };

  // stopAtOperand: the first operand ends the options (like a '+' in
  // getopt's option string), and rest() gives what follows it.
  OptionParser(const std::vector<std::string>& args, const OptionSpec* specs, std::size_t count,
               bool stopAtOperand = false);

  Item Next();
  int id() const { return m_id; }
  const std::string& value() const { return m_value; }
  const std::string& error() const { return m_error; }
  // How the last option was written on the command line ("--che", "-c").
  const std::string& spelled() const { return m_spelled; }
  // After an operand with stopAtOperand: the arguments that follow it.
  std::vector<std::string> rest() const;

 private:
  Item Long(const std::string& arg);
  Item Short();

  const std::vector<std::string>& m_args;
  const OptionSpec* m_specs;
  std::size_t m_count;
  bool m_stopAtOperand;
  std::size_t m_next = 0;       // the next argument to look at
  std::size_t m_cluster = 0;    // within "-abc": the next letter, 0 when none
  bool m_operandsOnly = false;  // after "--"
  int m_id = 0;
  std::string m_value;
  std::string m_error;
  std::string m_spelled;
};

// What the options before the command gave: the command goes on from it.
struct CommandStart {
  std::string libraryPath;  // --library PATH; empty: the usual places
  bool help = false;        // --help came before the command
};

}  // namespace tervane::cli
