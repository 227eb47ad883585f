#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the expected digests of the length table: the test pattern
(byte i = (i * 31 + 7) mod 256) at every length 1..1100 and a few large
ones, for MD5, SHA-1 and SHA-512, as computed by Python's hashlib."""
import hashlib
import sys

LARGE = [65536, 1000003, 16 * 1024 * 1024 + 5]


def pattern(n):
    return bytes((i * 31 + 7) & 0xFF for i in range(n))


def main(path):
    big = pattern(max(LARGE))
    with open(path, "w", newline="\n") as out:
        out.write("# algorithm length digest-of-pattern (see make_length_digests.py)\n")
        for name in ("md5", "sha1", "sha512"):
            for n in list(range(1, 1101)) + LARGE:
                out.write(f"{name} {n} {hashlib.new(name, big[:n]).hexdigest()}\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "length_digests.txt")
