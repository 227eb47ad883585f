// SPDX-License-Identifier: Apache-2.0
// tervane md5|sha1|sha512: digests of files, and checks of digest lists.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace tervane::cli {

bool IsDigestCommand(const std::string& command);
void PrintDigestHelp(const std::string& command);

// args are the command's own arguments (after the command name); the
// command loads the library once they are found good.
int RunDigestCommand(const std::string& command, const std::vector<std::string>& args,
                     const CommandStart& start);

}  // namespace tervane::cli
