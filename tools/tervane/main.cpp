// SPDX-License-Identifier: Apache-2.0
// tervane: a command-line host of the Tervane library. It loads the library
// at run time, as any host does, and drives its exports over whole files.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cipher_command.h"
#include "digest_command.h"
#include "host_platform.h"
#include "messages.h"
#include "options.h"
#include "progress.h"
#include "version.h"

namespace {

using tervane::cli::kExitFailed;
using tervane::cli::kExitOk;
using tervane::cli::OptionParser;
using tervane::cli::OptionSpec;

// The text goes to standard output, so help can be piped and read, unlike the messages on standard
// error.
void PrintHelp() {
  std::fputs(
      "Usage: tervane [--library PATH] COMMAND [OPTIONS] [FILE...]\n"
      "\n"
      "Digests and encrypts files of any size through the Tervane library, which it\n"
      "loads at run time: from PATH, else from next to this program (or, in an\n"
      "install, from the library directory).\n"
      "\n"
      "Commands:\n"
      "  md5 | sha1 | sha512 [--raw | --tag] [-b | -t] [-z] [FILE...]\n"
      "                                         print digests (as the *sum tools)\n"
      "  md5 | sha1 | sha512 -c [OPTIONS] [LIST...]  check digest lists\n"
      "  encrypt --block B --key-bits K [--key-file FILE] [IN [OUT]]\n"
      "  decrypt --block B --key-bits K [--key-file FILE] [IN [OUT]]\n"
      "\n"
      "'tervane COMMAND --help' describes each command.\n"
      "\n"
      "Options:\n"
      "  --library PATH   load the library from PATH\n"
      "  --progress       show a progress line on standard error (by default on a\n"
      "                   terminal, for an operation that takes over a second)\n"
      "  --no-progress    never show it\n"
      "  --help           show this help\n"
      "  --version        show the version, the paths the library takes on this\n"
      "                   machine and any TERVANE_CPU_DISABLE name it ignored\n"
      "\n"
      "Exit status: 0 success, 1 an operation failed, 2 wrong command line.\n"
      "Messages go to standard error and name the file and the library's status.\n",
      stdout);
}

enum GlobalOption { kLibrary = 1, kHelp, kVersion, kProgress, kNoProgress };
// No global option has a short letter ('\0').
constexpr OptionSpec kGlobalOptions[] = {
    {"library", '\0', OptionSpec::kRequired, kLibrary},
    {"progress", '\0', OptionSpec::kNone, kProgress},
    {"no-progress", '\0', OptionSpec::kNone, kNoProgress},
    {"help", '\0', OptionSpec::kNone, kHelp},
    {"version", '\0', OptionSpec::kNone, kVersion},
};

// The options before the command; the command reads the rest itself.
int Run(const std::vector<std::string>& argv) {
  // This runs before anything reads or writes the standard streams, so they are binary from the
  // first byte.
  tervane::cli::PrepareProcess();
  // argv[0] is dropped, and an empty argv is still handled.
  const std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  OptionParser parser(args, kGlobalOptions, sizeof kGlobalOptions / sizeof kGlobalOptions[0], true);
  tervane::cli::CommandStart start;
  std::string command;
  bool version = false;
  // Parsing stops at the first operand, which is the command. Everything after it, options
  // included, reaches the command through parser.rest().
  for (bool done = false; !done;) {
    switch (parser.Next()) {
      case OptionParser::Item::kOption:
        if (parser.id() == kLibrary) start.libraryPath = parser.value();
        if (parser.id() == kHelp) start.help = true;
        if (parser.id() == kVersion) version = true;
        // Each flag sets the mode when it is seen, so the later of --progress and --no-progress
        // wins.
        if (parser.id() == kProgress || parser.id() == kNoProgress) {
          tervane::cli::SetProgressMode(parser.id() == kProgress
                                            ? tervane::cli::ProgressMode::kAlways
                                            : tervane::cli::ProgressMode::kNever);
        }
        break;
      case OptionParser::Item::kOperand:
        command = parser.value();
        done = true;
        break;
      case OptionParser::Item::kEnd:
        done = true;
        break;
      case OptionParser::Item::kError:
        return tervane::cli::UsageError(parser.error(), "");
    }
  }
  // --version wins over --help and over any command, and it gets the library path so it can report
  // where the library is taken from.
  if (version) {
    tervane::cli::PrintVersion(start.libraryPath);
    return kExitOk;
  }
  // --help alone prints the global help. With a command, start.help is passed on, so the command
  // prints its own help.
  if (command.empty()) {
    if (start.help) {
      PrintHelp();
      return kExitOk;
    }
    // The command is empty here, so the hint names "tervane --help".
    return tervane::cli::UsageError("no command given", command);
  }
  if (tervane::cli::IsDigestCommand(command)) {
    return tervane::cli::RunDigestCommand(command, parser.rest(), start);
  }
  if (tervane::cli::IsCipherCommand(command)) {
    return tervane::cli::RunCipherCommand(command, parser.rest(), start);
  }
  return tervane::cli::UsageError("unknown command '" + command + "'", "");
}

}  // namespace

int main(int argc, char** argv) {
  // The status defaults to failure, so an exception escaping Run exits with 1 after its message.
  int status = kExitFailed;
  try {
    status = Run(tervane::cli::ProgramArguments(argc, argv));
  } catch (const std::bad_alloc&) {
    tervane::cli::Error("out of memory");
  } catch (const std::exception& e) {
    tervane::cli::Error(e.what());
  }
  // Closing standard output last can still turn success into failure when its final flush fails.
  return tervane::cli::CloseStandardOutput(status);
}
