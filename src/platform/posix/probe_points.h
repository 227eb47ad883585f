// SPDX-License-Identifier: Apache-2.0
// The probes touch memory at two known instructions; a fault at either one
// resumes at the recovery point, which makes the probe answer "bad".
#pragma once

extern "C" {
// Each touches one byte of every page from first to last (inclusive) and
// returns 1, or 0 when a touch faulted.
int tervane_probe_read(const void* first, const void* last);
int tervane_probe_write(void* first, void* last);

extern const char tervane_probe_read_touch[];
extern const char tervane_probe_write_touch[];
extern const char tervane_probe_recover[];
}
