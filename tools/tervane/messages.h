// SPDX-License-Identifier: Apache-2.0
// Exit codes and the one-line messages the program writes to standard error.
#pragma once

#include <string>

namespace tervane::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // an operation failed: a file, the library or a check
constexpr int kExitUsage = 2;   // the command line is wrong

// "tervane: <text>" on standard error.
void Error(const std::string& text);
// "tervane: warning: <text>" on standard error.
void Warning(const std::string& text);
// A usage error: the text, then where to find help. Returns kExitUsage.
int UsageError(const std::string& text, const std::string& command);

// Last of all, standard output is flushed and closed as the coreutils
// tools close it: when any write to it failed, now or earlier, the program
// says "write error" and its exit status becomes kExitFailed. A command
// that reported such a failure itself calls OutputFailureReported, so it
// is not reported twice.
int CloseStandardOutput(int exitCode);
void OutputFailureReported();

}  // namespace tervane::cli
