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
#include "library.h"
#include "messages.h"
#include "progress.h"

namespace {

using tervane::cli::kExitFailed;
using tervane::cli::kExitOk;

#ifndef TERVANE_VERSION
#define TERVANE_VERSION "unknown"
#endif

void PrintHelp() {
  std::fputs(
      "Usage: tervane [--library PATH] COMMAND [OPTIONS] [FILE...]\n"
      "\n"
      "Digests and encrypts files of any size through the Tervane library, which it\n"
      "loads at run time: from PATH, else from next to this program (or, in an\n"
      "install, from the library directory).\n"
      "\n"
      "Commands:\n"
      "  md5 | sha1 | sha512 [--raw | --tag] [-z] [FILE...]\n"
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
      "  --version        show the version\n"
      "\n"
      "Exit status: 0 success, 1 an operation failed, 2 wrong command line.\n"
      "Messages go to standard error and name the file and the library's status.\n",
      stdout);
}

// The version, and which implementation each algorithm takes on this
// machine as the library reports it (tervane_paths); a library that cannot
// be loaded or has no such export is named, not an error.
void PrintVersion(const std::string& libraryPath) {
  std::printf("tervane %s\n", TERVANE_VERSION);
  tervane::cli::Library library;
  std::string error;
  if (!library.Load(libraryPath, &error)) {
    std::printf("paths: unknown (%s)\n", error.c_str());
    return;
  }
  using PathsExport = uint32_t(TERVANE_CALL*)(char*, uint32_t);
  const auto paths = reinterpret_cast<PathsExport>(library.Symbol("tervane_paths"));
  if (paths == nullptr) {
    std::printf("paths: not reported by this library\n");
    return;
  }
  char text[512];
  paths(text, sizeof text);
  std::printf("paths: %s\n", text);
}

int Run(const std::vector<std::string>& argv) {
  tervane::cli::PrepareProcess();
  const int argc = static_cast<int>(argv.size());
  std::string libraryPath;
  std::string command;
  std::vector<std::string> args;
  bool help = false;
  bool version = false;
  bool operandsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string& arg = argv[i];
    if (!operandsOnly && arg == "--library") {
      if (i + 1 == argc) return tervane::cli::UsageError("--library needs a PATH", command);
      libraryPath = argv[++i];
    } else if (!operandsOnly && arg.rfind("--library=", 0) == 0) {
      libraryPath = arg.substr(10);
    } else if (!operandsOnly && arg == "--help") {
      help = true;
    } else if (!operandsOnly && (arg == "--progress" || arg == "--no-progress")) {
      tervane::cli::SetProgressMode(arg == "--progress" ? tervane::cli::ProgressMode::kAlways
                                                        : tervane::cli::ProgressMode::kNever);
    } else if (command.empty() && arg == "--version") {
      version = true;
    } else if (command.empty()) {
      if (!arg.empty() && arg[0] == '-') {
        return tervane::cli::UsageError("unknown option '" + arg + "'", command);
      }
      command = arg;
    } else {
      if (arg == "--") operandsOnly = true;
      args.push_back(arg);
    }
  }
  if (version) {
    PrintVersion(libraryPath);
    return kExitOk;
  }
  const bool digest = tervane::cli::IsDigestCommand(command);
  const bool cipher = tervane::cli::IsCipherCommand(command);
  if (command.empty()) {
    if (help) {
      PrintHelp();
      return kExitOk;
    }
    return tervane::cli::UsageError("no command given", command);
  }
  if (!digest && !cipher) return tervane::cli::UsageError("unknown command '" + command + "'", "");
  if (help) {
    if (digest) tervane::cli::PrintDigestHelp(command);
    if (cipher) tervane::cli::PrintCipherHelp(command);
    return kExitOk;
  }
  tervane::cli::Library library;
  std::string error;
  if (!library.Load(libraryPath, &error)) {
    tervane::cli::Error(error);
    return kExitFailed;
  }
  return digest ? tervane::cli::RunDigestCommand(command, args, library)
                : tervane::cli::RunCipherCommand(command, args, library);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(tervane::cli::ProgramArguments(argc, argv));
  } catch (const std::bad_alloc&) {
    tervane::cli::Error("out of memory");
  } catch (const std::exception& e) {
    tervane::cli::Error(e.what());
  }
  return kExitFailed;
}
