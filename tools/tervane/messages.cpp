// SPDX-License-Identifier: Apache-2.0
#include "messages.h"

#include <cstdio>

namespace tervane::cli {

namespace {
// This flag keeps a second "write error" from being printed after a write failure on standard
// output has already been reported.
bool g_outputFailureReported = false;
}  // namespace

void Error(const std::string& text) { std::fprintf(stderr, "tervane: %s\n", text.c_str()); }

void Warning(const std::string& text) {
  std::fprintf(stderr, "tervane: warning: %s\n", text.c_str());
}

int UsageError(const std::string& text, const std::string& command) {
  Error(text);
  const std::string help = command.empty() ? "tervane --help" : "tervane " + command + " --help";
  std::fprintf(stderr, "Try '%s' for more information.\n", help.c_str());
  return kExitUsage;
}

void OutputFailureReported() { g_outputFailureReported = true; }

int CloseStandardOutput(int exitCode) {
  // The error flag is read before fclose, because a failure during an earlier write and a failure
  // during the final flush must both end with kExitFailed.
  const bool failed = std::ferror(stdout) != 0;
  if (std::fclose(stdout) == 0 && !failed) return exitCode;
  if (!g_outputFailureReported) Error("write error");
  return kExitFailed;
}

}  // namespace tervane::cli
