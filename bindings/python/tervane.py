# SPDX-License-Identifier: Apache-2.0
"""Tervane for Python: MD5, SHA-1 and SHA-512 digests and Rijndael-CBC.

A ctypes binding of the Tervane library: libtervane.so.1 on Linux, Tervane.dll
on Windows (loaded with WinDLL: the exports are stdcall). Set TERVANE_LIBRARY
to a path to load another copy. A single file: copy it beside your program or
into a folder on sys.path (the library is also looked for beside this file).

    import tervane
    tervane.sha512(b"abc")            # 64 raw bytes
    tervane.md5_hex(b"abc")           # '900150983cd24fb0d6963f7d28e17f72'
    iv, sealed = tervane.encrypt(b"16 bytes exactly", key=b"k" * 32)
    tervane.decrypt(sealed, key=b"k" * 32, iv=iv)

Data, keys and vectors are bytes-like objects (bytes, bytearray, memoryview,
array.array, ...: anything with the buffer protocol); anything else, an int
or a list of ints included, raises TypeError, as hashlib does. A call the
library refuses raises TervaneError (its .name is the status name, such as
ERR_MD5_EMPTY), a ValueError: the refusals are of lengths and sizes. Sizes
the binding cannot pass on (4 GiB or more, a key of another size) raise
ValueError. Like the library, the digests refuse empty input, and the cipher
takes whole blocks only (no padding) and adds no integrity tag.
"""

import ctypes
import operator
import os
import sys
from typing import Callable, Optional, Tuple, Union

__version__ = "1.0.0"

__all__ = [
    "TervaneError", "md5", "md5_hex", "sha1", "sha1_hex", "sha512", "sha512_hex",
    "encrypt", "decrypt", "status_name", "BytesLike",
]

# What the functions take: any object with the buffer protocol (these are
# the common ones; typing has no name for all of them before Python 3.12).
BytesLike = Union[bytes, bytearray, memoryview]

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


def status_name(status: int) -> str:
    """The name of a status code, e.g. 'ERR_MD5_EMPTY' (hex if unknown)."""
    if status in _STATUS_NAMES:
        return _STATUS_NAMES[status]
    if status & ~0xFF in _SHA1_ENGINE_CODES:
        return "%s+%d" % (_SHA1_ENGINE_CODES[status & ~0xFF], status & 0xFF)
    return "0x%08X" % status


class TervaneError(ValueError):
    """A call the library refused or could not complete; .function is the
    export, .status the code and .name its name."""

    def __init__(self, function: str, status: int) -> None:
        self.function = function
        self.status = status
        self.name = status_name(status)
        super().__init__("%s: %s (0x%08X)" % (function, self.name, status))


def _candidates() -> Tuple[str, ...]:
    """Where the library is looked for: TERVANE_LIBRARY alone when it is
    set; else beside this file, where an install puts it relative to this
    file (PREFIX/lib for PREFIX/lib/python3/dist-packages), then wherever
    the system's loader finds it."""
    path = os.environ.get("TERVANE_LIBRARY")
    if path:
        return (path,)
    name = "Tervane.dll" if sys.platform == "win32" else "libtervane.so.1"
    here = os.path.dirname(os.path.abspath(__file__))
    nearby = (os.path.join(here, name),
              os.path.normpath(os.path.join(here, os.pardir, os.pardir, name)))
    return tuple(path for path in nearby if os.path.exists(path)) + (name,)


def _open() -> ctypes.CDLL:
    failures = []
    for candidate in _candidates():
        try:
            if sys.platform == "win32":
                return ctypes.WinDLL(candidate, use_last_error=True)
            return ctypes.CDLL(candidate)
        except OSError as error:
            failures.append("%s: %s" % (candidate, error))
    raise ImportError(
        "tervane: cannot load the Tervane library (%s). Install it, put it beside "
        "tervane.py, or set TERVANE_LIBRARY to its path." % "; ".join(failures),
        name="tervane")


def _load() -> Tuple[ctypes.CDLL, Callable[[], int]]:
    library = _open()
    if sys.platform == "win32":
        def last_status() -> int:
            return ctypes.get_last_error() & 0xFFFFFFFF
    else:
        library.tervane_get_last_error.restype = ctypes.c_uint32
        library.tervane_get_last_error.argtypes = []

        def last_status() -> int:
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


def _call(name: str, *args: object) -> None:
    result = getattr(_library, name)(*args)
    status = _last_status()
    if result != 1:
        raise TervaneError(name, status)


def _bytes(value: object, what: str) -> bytes:
    """The bytes of a bytes-like object. Anything else is a TypeError: bytes()
    would take an int as a count of zero bytes and a list as byte values."""
    try:
        view = memoryview(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError("%s must be a bytes-like object, not %s"
                        % (what, type(value).__name__)) from None
    with view:
        return view.tobytes()


def _input(data: object) -> Tuple[ctypes.Array, int]:
    """A C copy of the data (the library reads only what it is given)."""
    data = _bytes(data, "data")
    if len(data) > _MAX_LENGTH:
        raise ValueError("Tervane takes at most %d bytes per call" % _MAX_LENGTH)
    return ctypes.create_string_buffer(data, len(data)), len(data)


def _digest(name: str, data: BytesLike, size: int) -> bytes:
    source, length = _input(data)
    output = ctypes.create_string_buffer(size)
    _call(name, source, output, length)
    return output.raw


def md5(data: BytesLike) -> bytes:
    """MD5 of data (at least one byte) as 16 bytes."""
    return _digest("md5hash", data, 16)


def md5_hex(data: BytesLike) -> str:
    """MD5 of data as 32 lowercase hex digits."""
    return _digest("md5digest", data, 33)[:32].decode("ascii")


def sha1(data: BytesLike) -> bytes:
    """SHA-1 of data (at least one byte) as 20 bytes."""
    return _digest("sha1hash", data, 20)


def sha1_hex(data: BytesLike) -> str:
    """SHA-1 of data as 40 lowercase hex digits."""
    return _digest("sha1digest", data, 41)[:40].decode("ascii")


def sha512(data: BytesLike) -> bytes:
    """SHA-512 of data (at least one byte) as 64 bytes."""
    return _digest("sha512hash", data, 64)


def sha512_hex(data: BytesLike) -> str:
    """SHA-512 of data as 128 lowercase hex digits."""
    return _digest("sha512digest", data, 129)[:128].decode("ascii")


def _words(bits: int, what: str) -> int:
    bits = operator.index(bits)  # TypeError for anything but an integer
    if bits not in _SIZES_BITS:
        raise ValueError("%s must be 128, 192 or 256 bits, not %r" % (what, bits))
    return bits // 32


def _key(key: BytesLike) -> Tuple[ctypes.Array, int]:
    key = _bytes(key, "key")
    if len(key) * 8 not in _SIZES_BITS:
        raise ValueError("the key must be 16, 24 or 32 bytes, not %d" % len(key))
    # Zero-filled and one byte longer than any key, so that the library's key
    # text always ends within it, whatever bytes the key holds.
    return ctypes.create_string_buffer(key, 33), len(key) * 8


def encrypt(data: BytesLike, key: BytesLike, block_bits: int = 128) -> Tuple[bytes, bytes]:
    """Encrypts data (a whole number of blocks) under key (16, 24 or 32
    bytes) in CBC mode with a fresh random vector. Returns (iv, ciphertext);
    keep the vector with the ciphertext."""
    buffer, length = _input(data)
    key_buffer, key_bits = _key(key)
    block_words = _words(block_bits, "the block")
    iv = ctypes.create_string_buffer(4 * block_words)
    _call("encrypt", buffer, block_words, key_bits // 32, iv, key_buffer, length)
    return iv.raw, buffer.raw


def decrypt(data: BytesLike, key: BytesLike, iv: BytesLike,
            block_bits: Optional[int] = None) -> bytes:
    """Decrypts what encrypt returned: the ciphertext, the same key and the
    vector. The block size follows from the vector unless given."""
    iv = _bytes(iv, "iv")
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
