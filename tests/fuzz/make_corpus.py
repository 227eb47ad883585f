#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the differential fuzz target's seed corpus from the repository's
known-answer vectors (one file per case, in the target's input format)."""
import pathlib
import re

here = pathlib.Path(__file__).resolve().parent
vectors = here.parent / "vectors"
out = here / "corpus"
out.mkdir(exist_ok=True)


def first_fields(path, names, count):
    """The first `count` records of an rsp file, as dicts of the named fields."""
    records, record = [], {}
    for line in path.read_text().splitlines():
        m = re.match(r"\s*(\w+)\s*=\s*([0-9a-fA-F]*)\s*$", line)
        if m and m.group(1) in names:
            record[m.group(1)] = bytes.fromhex(m.group(2))
            if len(record) == len(names):
                records.append(record)
                record = {}
                if len(records) == count:
                    break
    return records


def write(name, data):
    (out / name).write_bytes(data)


# Digests: the algorithm byte, then the message.
for index, name in ((0, "md5"), (1, "sha1"), (2, "sha512")):
    write(f"{name}-abc", bytes([index]) + b"abc")
for index, name, file in ((1, "sha1", "SHA1ShortMsg.rsp"), (2, "sha512", "SHA512ShortMsg.rsp")):
    for n, record in enumerate(first_fields(vectors / "sha" / file, ("Msg",), 3)):
        write(f"{name}-short-{n}", bytes([index]) + record["Msg"])

# AES-CBC: 3, the shape (block 4 words; key 4, 6, 8 words), key, vector, data.
for shape, bits in ((0, 128), (1, 192), (2, 256)):
    path = vectors / "aes-cbc" / f"CBCMMT{bits}.rsp"
    for n, r in enumerate(first_fields(path, ("KEY", "IV", "CIPHERTEXT"), 2)):
        write(f"aes{bits}-cbc-{n}", bytes([3, shape]) + r["KEY"] + r["IV"] + r["CIPHERTEXT"])

# Rijndael with wider blocks: the first variable-key case of each shape, with
# a zero vector (CBC of one block from a zero vector is the ECB case).
for nb, nk in ((6, 4), (6, 6), (6, 8), (8, 4), (8, 6), (8, 8)):
    text = (vectors / "rijndael" / f"ecbnk{nb}{nk}.txt").read_text()
    key = bytes.fromhex(re.search(r"KEY=\s*([0-9a-fA-F]+)", text).group(1))
    ct = bytes.fromhex(re.search(r"CT=\s*([0-9a-fA-F]+)", text).group(1))
    shape = (nb - 4) // 2 * 3 + (nk - 4) // 2
    write(f"rijndael-{32 * nb}-{32 * nk}", bytes([3, shape]) + key + bytes(4 * nb) + ct)
