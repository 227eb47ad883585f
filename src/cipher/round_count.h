// SPDX-License-Identifier: Apache-2.0
// The round count as a compile-time constant, so that the hardware paths
// unroll their rounds and keep the round keys in registers.
#pragma once

#include <type_traits>

namespace tervane {

// Calls body(std::integral_constant<int, Nr>{}) for nr of 10, 12 or 14.
template <typename Body>
void WithRoundCount(int nr, Body body) {
  if (nr == 10) {
    body(std::integral_constant<int, 10>{});
  } else if (nr == 12) {
    body(std::integral_constant<int, 12>{});
  } else {
    body(std::integral_constant<int, 14>{});
  }
}

}  // namespace tervane
