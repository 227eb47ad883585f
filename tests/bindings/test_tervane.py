"""The Python binding against hashlib, a known AES vector, and a round trip of
every block and key shape; failures raise with the status name."""

import array
import hashlib
import os
import unittest

import tervane

# Lengths around the padding boundaries of 64- and 128-byte blocks.
LENGTHS = (1, 3, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000, 65537)


def message(length):
    return bytes((i * 131 + 7) & 0xFF for i in range(length))


ALGORITHMS = ((tervane.md5, tervane.md5_hex, hashlib.md5),
              (tervane.sha1, tervane.sha1_hex, hashlib.sha1),
              (tervane.sha512, tervane.sha512_hex, hashlib.sha512))


class Digests(unittest.TestCase):
    def test_match_hashlib_whole_and_in_pieces(self):
        for ours, hexed, reference in ALGORITHMS:
            for length in (0,) + LENGTHS:
                data = message(length)
                expected = reference(data)
                with self.subTest(algorithm=expected.name, length=length):
                    self.assertEqual(ours(data).digest(), expected.digest())
                    if length:
                        self.assertEqual(hexed(data), expected.hexdigest())
                    pieces = ours()
                    for at in range(0, length, 97):
                        pieces.update(data[at:at + 97])
                    self.assertEqual(pieces.hexdigest(), expected.hexdigest())
                    self.assertEqual(pieces.digest_size, expected.digest_size)
                    self.assertEqual(pieces.block_size, expected.block_size)
                    self.assertEqual(pieces.name, expected.name)

    def test_digest_goes_on_and_copy_branches(self):
        for ours, _, reference in ALGORITHMS:
            with self.subTest(algorithm=reference().name):
                h = ours(b"ab")
                self.assertEqual(h.digest(), reference(b"ab").digest())
                branch = h.copy()
                h.update(b"c")
                branch.update(b"x")
                self.assertEqual(h.hexdigest(), reference(b"abc").hexdigest())
                self.assertEqual(branch.hexdigest(), reference(b"abx").hexdigest())

    def test_accepts_any_contiguous_bytes_like_and_nothing_else(self):
        for data in (b"abc", bytearray(b"abc"), memoryview(b"xabc")[1:],
                     array.array("B", b"abc")):
            self.assertEqual(tervane.sha1(data).digest(), hashlib.sha1(b"abc").digest())
        words = array.array("I", range(1000))
        self.assertEqual(tervane.sha512(words).digest(), hashlib.sha512(words).digest())
        for wrong in (5, "abc", [1, 2, 3], None):
            with self.assertRaises(TypeError):
                tervane.md5(wrong)
        with self.assertRaises(BufferError):
            tervane.md5(memoryview(b"abcdef")[::2])

    def test_empty_input_raises_with_status_name(self):
        for function, name in ((tervane.md5_hex, "ERR_MD5_EMPTY"),
                               (tervane.sha1_hex, "ERR_SHA1_EMPTY"),
                               (tervane.sha512_hex, "ERR_SHA512_EMPTY")):
            with self.subTest(function=function.__name__):
                with self.assertRaises(tervane.TervaneError) as raised:
                    function(b"")
                self.assertEqual(raised.exception.name, name)
                self.assertIn(name, str(raised.exception))


class Cipher(unittest.TestCase):
    def test_round_trip_every_shape(self):
        keys = {16: bytes(range(16)), 24: b"\xff" * 23 + b"\x00", 32: os.urandom(32)}
        for block_bits in (128, 192, 256):
            for key in keys.values():
                for blocks in (1, 5):
                    plain = message(blocks * block_bits // 8)
                    with self.subTest(block=block_bits, key=len(key) * 8, blocks=blocks):
                        iv, sealed = tervane.encrypt(plain, key, block_bits)
                        self.assertEqual(len(iv), block_bits // 8)
                        self.assertEqual(len(sealed), len(plain))
                        self.assertNotEqual(sealed, plain)
                        self.assertEqual(tervane.decrypt(sealed, key, iv), plain)
                        # Another key must not give the plain text back.
                        other = bytes(b ^ 1 for b in key)
                        self.assertNotEqual(tervane.decrypt(sealed, other, iv), plain)

    def test_fresh_vector_each_call(self):
        key = b"k" * 16
        first = tervane.encrypt(b"\0" * 16, key)
        second = tervane.encrypt(b"\0" * 16, key)
        self.assertNotEqual(first[0], second[0])
        self.assertNotEqual(first[1], second[1])

    def test_decrypts_the_aes_cbc_known_answer(self):
        # NIST SP 800-38A, F.2.2 (CBC-AES128.Decrypt), first block.
        key = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
        iv = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
        sealed = bytes.fromhex("7649abac8119b246cee98e9b12e9197d")
        self.assertEqual(tervane.decrypt(sealed, key, iv).hex(),
                         "6bc1bee22e409f96e93d7e117393172a")

    def test_refusals(self):
        key = b"k" * 16
        with self.assertRaises(tervane.TervaneError) as raised:
            tervane.encrypt(b"x" * 15, key)
        self.assertEqual(raised.exception.name, "ERR_CIPHER_LENGTH")
        with self.assertRaises(tervane.TervaneError) as raised:
            tervane.decrypt(b"x" * 20, key, b"\0" * 16)
        self.assertEqual(raised.exception.name, "ERR_CIPHER_PARTIAL_BLOCK")
        with self.assertRaises(ValueError):
            tervane.encrypt(b"x" * 16, b"k" * 20)
        with self.assertRaises(ValueError):
            tervane.encrypt(b"x" * 16, key, block_bits=100)
        with self.assertRaises(ValueError):
            tervane.decrypt(b"x" * 32, key, b"\0" * 16, block_bits=256)

    def test_status_names(self):
        self.assertEqual(tervane.status_name(0x24100203), "ERR_SHA1_INPUT+3")
        self.assertEqual(tervane.status_name(0x12345678), "0x12345678")


if __name__ == "__main__":
    unittest.main()
