# SPDX-License-Identifier: Apache-2.0
"""The Python binding against hashlib, a known AES vector, and a round trip of
every block and key shape; failures raise with the status name; only
bytes-like objects are taken."""

import array
import hashlib
import os
import subprocess
import sys
import tempfile
import threading
import typing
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

    def test_one_object_updated_by_two_threads_takes_both_pieces(self):
        # As with hashlib's objects: each update lands whole, in some order.
        first, second = message(8 << 20), os.urandom(8 << 20)
        for ours, _, reference in ALGORITHMS:
            expected = (reference(first + second).hexdigest(),
                        reference(second + first).hexdigest())
            for trial in range(3):
                with self.subTest(algorithm=reference().name, trial=trial):
                    shared = ours()
                    threads = [threading.Thread(target=shared.update, args=(piece,))
                               for piece in (first, second)]
                    for thread in threads:
                        thread.start()
                    for thread in threads:
                        thread.join()
                    self.assertIn(shared.hexdigest(), expected)

    def test_accepts_any_contiguous_bytes_like_and_nothing_else(self):
        for data in (b"abc", bytearray(b"abc"), memoryview(b"xabc")[1:],
                     array.array("B", b"abc")):
            self.assertEqual(tervane.sha1(data).digest(), hashlib.sha1(b"abc").digest())
        words = array.array("I", range(1000))
        self.assertEqual(tervane.sha512(words).digest(), hashlib.sha512(words).digest())
        for wrong in (5, "abc", [1, 2, 3], None):
            with self.assertRaises(TypeError):
                tervane.md5(wrong)
        # The buffer's bytes, as hashlib takes them: a one-item array is one
        # byte (what np.uint8(7) gives too), wider items all their bytes, a
        # strided view the bytes it shows.
        for data in (array.array("B", [7]), array.array("I", [1, 2, 3]),
                     memoryview(b"abcdef")[::2]):
            with self.subTest(data=data):
                self.assertEqual(tervane.md5(data).digest(), hashlib.md5(bytes(data)).digest())

    def test_refuses_what_is_not_bytes_like(self):
        # bytes() would take 5 as five NUL bytes and a list as byte values.
        for data in (5, 0, [97, 98, 99], (97,), iter([97]), "abc", None, 1.5):
            for function in (tervane.md5, tervane.sha1_hex, tervane.sha512):
                with self.subTest(function=function.__name__, data=data):
                    with self.assertRaises(TypeError) as raised:
                        function(data)
                    self.assertIn("bytes-like", str(raised.exception))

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

    def test_refuses_keys_vectors_and_data_that_are_not_bytes_like(self):
        key = b"k" * 32
        block = b"\0" * 16
        # 32 would have been 32 NUL bytes of key.
        for bad in (32, 16, list(range(16)), "sixteen chars!!!", None):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    tervane.encrypt(block, bad)
                with self.assertRaises(TypeError):
                    tervane.encrypt(bad, key)
                with self.assertRaises(TypeError):
                    tervane.decrypt(block, bad, block)
                with self.assertRaises(TypeError):
                    tervane.decrypt(block, key, bad)
                with self.assertRaises(TypeError):
                    tervane.decrypt(bad, key, block)
        with self.assertRaises(TypeError):
            tervane.encrypt(block, key, block_bits="128")
        iv, sealed = tervane.encrypt(bytearray(block), memoryview(key), block_bits=128)
        self.assertEqual(tervane.decrypt(memoryview(sealed), bytearray(key), bytearray(iv)), block)

    def test_library_refusals_are_value_errors(self):
        self.assertTrue(issubclass(tervane.TervaneError, ValueError))
        with self.assertRaises(ValueError) as raised:
            tervane.encrypt(b"x" * 17, b"k" * 16)
        self.assertIsInstance(raised.exception, tervane.TervaneError)
        self.assertEqual(raised.exception.status, 0x24400001)
        self.assertEqual(raised.exception.function, "encrypt")

    def test_status_names(self):
        self.assertEqual(tervane.status_name(0x24100203), "ERR_SHA1_INPUT+3")
        self.assertEqual(tervane.status_name(0x12345678), "0x12345678")


class Module(unittest.TestCase):
    def test_version_is_the_project_version(self):
        self.assertEqual(tervane.__version__, os.environ["TERVANE_PROJECT_VERSION"])

    def test_every_public_function_is_annotated(self):
        for name in tervane.__all__:
            value = getattr(tervane, name)
            if callable(value) and not isinstance(value, type) and name != "BytesLike":
                with self.subTest(name=name):
                    hints = typing.get_type_hints(value)
                    self.assertIn("return", hints)
                    self.assertEqual(len(hints) - 1, value.__code__.co_argcount)

    def import_in_child(self, code, environment, path):
        env = {k: v for k, v in os.environ.items() if k != "TERVANE_LIBRARY"}
        env.update(environment)
        env["PYTHONPATH"] = path
        return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                              text=True, check=False)

    def test_a_missing_library_is_a_clear_import_error(self):
        module_dir = os.path.dirname(tervane.__file__)
        result = self.import_in_child("import tervane", {"TERVANE_LIBRARY": "/nonexistent/lib.so"},
                                      module_dir)
        self.assertNotEqual(result.returncode, 0)
        last = result.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith("ImportError: tervane: cannot load the Tervane library"),
                        result.stderr)
        self.assertIn("TERVANE_LIBRARY", last)

    def test_finds_the_library_beside_the_module(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(tervane.__file__, "rb") as source:
                module = source.read()
            with open(os.path.join(folder, "tervane.py"), "wb") as copy:
                copy.write(module)
            os.symlink(os.environ["TERVANE_LIBRARY"], os.path.join(folder, "libtervane.so.1"))
            result = self.import_in_child(
                "import tervane; print(tervane._library._name, tervane.md5_hex(b'abc'))", {},
                folder)
            self.assertEqual(result.stdout.split(), [os.path.join(folder, "libtervane.so.1"),
                                                     "900150983cd24fb0d6963f7d28e17f72"],
                             result.stderr)


if __name__ == "__main__":
    unittest.main()
