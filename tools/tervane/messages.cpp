#include "messages.h"

#include <cstdio>

namespace tervane::cli {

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

}  // namespace tervane::cli
