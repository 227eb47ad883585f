// SPDX-License-Identifier: Apache-2.0
#ifndef TERVANE_BENCH_CROSS_CHECK_H
#define TERVANE_BENCH_CROSS_CHECK_H

namespace bench {

// True when every export agrees with its peer (digests on a few lengths,
// each cipher shape both ways between Tervane and the peer); reports any
// disagreement on stderr.
bool CrossCheck();

}  // namespace bench

#endif
