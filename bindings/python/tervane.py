"""Tervane for Python: MD5, SHA-1 and SHA-512 digests and Rijndael-CBC.

A ctypes binding of the Tervane library: libtervane.so.1 on Linux, Tervane.dll
on Windows (loaded with WinDLL: the exports are stdcall). Set TERVANE_LIBRARY
to a path to load another copy. A single file: copy it beside your program or
into a folder on sys.path.

    import tervane
    tervane.sha512(b"abc")            # 64 raw bytes
    tervane.md5_hex(b"abc")           # '900150983cd24fb0d6963f7d28e17f72'
    iv, sealed = tervane.encrypt(b"16 bytes exactly", key=b"k" * 32)
    tervane.decrypt(sealed, key=b"k" * 32, iv=iv)

Every function raises TervaneError (its .name is the status name, such as
ERR_MD5_EMPTY) when the library reports a failure, and ValueError for
arguments it cannot pass on (4 GiB or more, a key of another size). Like the
library, the digests refuse empty input, and the cipher takes whole blocks
only (no padding) and adds no integrity tag.
"""

import ctypes
import os
import sys

__all__ = [
    "TervaneError", "md5", "md5_hex", "sha1", "sha1_hex", "sha512", "sha512_hex",
    "encrypt", "decrypt", "status_name",
]

_STATUS_NAMES = {
    0x00000000: "ERROR_SUCCESS",
    0x24000001: "ERR_SOURCE_UNREADABLE",
    0x24000010: "ERR_TARGET_UNWRITABLE",
    0x24010000: "ERR_INVALID_PARAMETER",
    0x24100000: "ERR_SHA1_EMPTY",
    0x24200001: "ERR_MD5_EMPTY",
    0x24400001: "ERR_CIPHER_LENGTH",
    0x24400002: "ERR_CIPHER_BLOCK_SIZE",
    0x24400004: "ERR_CIPHER_KEY_SIZE",
    0x24400008: "ERR_CIPHER_KEY_TOO_LONG",
    0x24400010: "ERR_CIPHER_ENCRYPT_FAILED",
    0x24400020: "ERR_CIPHER_PARTIAL_BLOCK",
    0x24400040: "ERR_CIPHER_DECRYPT_FAILED",
    0x24800001: "ERR_SHA512_EMPTY",
    0x24FF0001: "ERR_CALL_REENTERED",
    0x24FFFFFF: "ERR_EXCEPTION",
}
# SHA-1 codes that carry the engine's own status in their low byte.
_SHA1_ENGINE_CODES = {0x24100200: "ERR_SHA1_INPUT", 0x24100400: "ERR_SHA1_RESULT"}

_MAX_LENGTH = 0xFFFFFFFF
_SIZES_BITS = (128, 192, 256)


def status_name(status):
    """The name of a status code, e.g. 'ERR_MD5_EMPTY' (hex if unknown)."""
    if status in _STATUS_NAMES:
        return _STATUS_NAMES[status]
    if status & ~0xFF in _SHA1_ENGINE_CODES:
        return "%s+%d" % (_SHA1_ENGINE_CODES[status & ~0xFF], status & 0xFF)
    return "0x%08X" % status


class TervaneError(Exception):
    """A call the library refused or could not complete."""

    def __init__(self, function, status):
        self.function = function
        self.status = status
        self.name = status_name(status)
        super().__init__("%s: %s (0x%08X)" % (function, self.name, status))


def _load():
    path = os.environ.get("TERVANE_LIBRARY")
    if sys.platform == "win32":
        library = ctypes.WinDLL(path or "Tervane.dll", use_last_error=True)

        def last_status():
            return ctypes.get_last_error() & 0xFFFFFFFF
    else:
        library = ctypes.CDLL(path or "libtervane.so.1")
        library.tervane_get_last_error.restype = ctypes.c_uint32
        library.tervane_get_last_error.argtypes = []

        def last_status():
            return library.tervane_get_last_error()

    for name in ("md5hash", "md5digest", "sha1hash", "sha1digest", "sha512hash", "sha512digest"):
        function = getattr(library, name)
        function.restype = ctypes.c_int
        function.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32]
    for name in ("encrypt", "decrypt"):
        function = getattr(library, name)
        function.restype = ctypes.c_int
        function.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                             ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32]
    return library, last_status


_library, _last_status = _load()


def _call(name, *args):
    result = getattr(_library, name)(*args)
    status = _last_status()
    if result != 1:
        raise TervaneError(name, status)


def _input(data):
    """A C copy of a bytes-like object (the library reads only what it is given)."""
    data = bytes(data)
    if len(data) > _MAX_LENGTH:
        raise ValueError("Tervane takes at most %d bytes per call" % _MAX_LENGTH)
    return ctypes.create_string_buffer(data, len(data)), len(data)


def _digest(name, data, size):
    source, length = _input(data)
    output = ctypes.create_string_buffer(size)
    _call(name, source, output, length)
    return output.raw


def md5(data):
    """MD5 of data (at least one byte) as 16 bytes."""
    return _digest("md5hash", data, 16)


def md5_hex(data):
    """MD5 of data as 32 lowercase hex digits."""
    return _digest("md5digest", data, 33)[:32].decode("ascii")


def sha1(data):
    """SHA-1 of data (at least one byte) as 20 bytes."""
    return _digest("sha1hash", data, 20)


def sha1_hex(data):
    """SHA-1 of data as 40 lowercase hex digits."""
    return _digest("sha1digest", data, 41)[:40].decode("ascii")


def sha512(data):
    """SHA-512 of data (at least one byte) as 64 bytes."""
    return _digest("sha512hash", data, 64)


def sha512_hex(data):
    """SHA-512 of data as 128 lowercase hex digits."""
    return _digest("sha512digest", data, 129)[:128].decode("ascii")


def _words(bits, what):
    if bits not in _SIZES_BITS:
        raise ValueError("%s must be 128, 192 or 256 bits, not %r" % (what, bits))
    return bits // 32


def _key(key):
    key = bytes(key)
    if len(key) * 8 not in _SIZES_BITS:
        raise ValueError("the key must be 16, 24 or 32 bytes, not %d" % len(key))
    # Zero-filled and one byte longer than any key, so that the library's key
    # text always ends within it, whatever bytes the key holds.
    return ctypes.create_string_buffer(key, 33), len(key) * 8


def encrypt(data, key, block_bits=128):
    """Encrypts data (a whole number of blocks) under key (16, 24 or 32
    bytes) in CBC mode with a fresh random vector. Returns (iv, ciphertext);
    keep the vector with the ciphertext."""
    buffer, length = _input(data)
    key_buffer, key_bits = _key(key)
    block_words = _words(block_bits, "the block")
    iv = ctypes.create_string_buffer(4 * block_words)
    _call("encrypt", buffer, block_words, key_bits // 32, iv, key_buffer, length)
    return iv.raw, buffer.raw


def decrypt(data, key, iv, block_bits=None):
    """Decrypts what encrypt returned: the ciphertext, the same key and the
    vector. The block size follows from the vector unless given."""
    iv = bytes(iv)
    if block_bits is None:
        block_bits = len(iv) * 8
    block_words = _words(block_bits, "the block")
    if len(iv) != 4 * block_words:
        raise ValueError("the vector must be %d bytes for a %d-bit block" % (4 * block_words,
                                                                             block_bits))
    buffer, length = _input(data)
    key_buffer, key_bits = _key(key)
    iv_buffer = ctypes.create_string_buffer(iv, len(iv))
    _call("decrypt", buffer, block_words, key_bits // 32, iv_buffer, key_buffer, length)
    return buffer.raw
