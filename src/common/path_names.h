// SPDX-License-Identifier: Apache-2.0
// Which implementation each engine runs on this machine, as short names
// ("portable", "sha-ni", ...). Each engine's dispatch point answers for
// itself; the library reports them all to hosts that ask.
#pragma once

namespace tervane {

const char* Md5PathName();
const char* Sha1PathName();
const char* Sha512PathName();
// blockWords is 4, 6 or 8.
const char* RijndaelPathName(int blockWords);

}  // namespace tervane
