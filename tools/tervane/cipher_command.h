// tervane encrypt|decrypt: whole files through the cipher exports, in the
// container of container.h.
#pragma once

#include <string>
#include <vector>

#include "library.h"

namespace tervane::cli {

bool IsCipherCommand(const std::string& command);
void PrintCipherHelp(const std::string& command);

// args are the command's own arguments (after the command name).
int RunCipherCommand(const std::string& command, const std::vector<std::string>& args,
                     const Library& library);

}  // namespace tervane::cli
