// Replaces the program's global allocation so that a test can make the next
// allocation fail, as an exhausted heap would.
#pragma once

namespace tervane::test {

// The next operator new throws std::bad_alloc; later ones work again.
void FailNextAllocation(bool fail);

}  // namespace tervane::test
