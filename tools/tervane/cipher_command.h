// SPDX-License-Identifier: Apache-2.0
// tervane encrypt|decrypt: whole files through the cipher exports, in the
// container of container.h.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace tervane::cli {

bool IsCipherCommand(const std::string& command);
void PrintCipherHelp(const std::string& command);

// args are the command's own arguments (after the command name); the
// command loads the library once they are found good.
int RunCipherCommand(const std::string& command, const std::vector<std::string>& args,
                     const CommandStart& start);

}  // namespace tervane::cli
