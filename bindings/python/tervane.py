# SPDX-License-Identifier: Apache-2.0
"""Tervane for Python: MD5, SHA-1 and SHA-512 digests and Rijndael-CBC.

A ctypes binding of the Tervane library: libtervane.so.1 on Linux, Tervane.dll
on Windows (loaded with WinDLL: the exports are stdcall). Set TERVANE_LIBRARY
to a path to load another copy. A single file: copy it beside your program or
into a folder on sys.path (the library is also looked for beside this file).

    import tervane
    h = tervane.sha512(b"ab")         # hashlib-style: update, digest, hexdigest, copy
    h.update(b"c")
    h.digest()                        # 64 raw bytes
    tervane.md5(b"").hexdigest()      # 'd41d8cd98f00b204e9800998ecf8427e'
    tervane.md5_hex(b"abc")           # one call: '900150983cd24fb0d6963f7d28e17f72'
    iv, sealed = tervane.encrypt(b"16 bytes exactly", key=b"k" * 32)
    tervane.decrypt(sealed, key=b"k" * 32, iv=iv)

md5, sha1 and sha512 are hashlib-style objects on the library's incremental
interface: update() takes a bytes-like object of any size, and the library
reads a contiguous one where it lies, without a copy (a strided view is taken
as the bytes it shows). Data, keys and vectors are bytes-like objects (bytes,
bytearray, memoryview, array.array, ...: anything with the buffer protocol);
anything else, an int or a list of ints included, raises TypeError, as hashlib
does. A call the library refuses raises TervaneError (its .name is the status
name, such as ERR_MD5_EMPTY), a ValueError: the refusals are of lengths and
sizes. Sizes the binding cannot pass on (4 GiB or more, a key of another size)
raise ValueError. The one-call *_hex functions refuse empty input as the
library's one-shot calls do; the cipher takes whole blocks only (no padding)
and adds no integrity tag.
"""

import ctypes
import operator
import os
import sys
import threading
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
    0x24020001: "ERR_STATE_INVALID",
    0x24020002: "ERR_STATE_MISALIGNED",
    0x24020004: "ERR_DIGEST_ALGORITHM",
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
    for name, argtypes in (
            ("tervane_digest_begin", [ctypes.c_void_p, ctypes.c_uint32]),
            ("tervane_digest_update", [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32]),
            ("tervane_digest_finish", [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32])):
        function = getattr(library, name)
        function.restype = ctypes.c_int
        function.argtypes = argtypes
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


def md5_hex(data: BytesLike) -> str:
    """MD5 of data as 32 lowercase hex digits."""
    return _digest("md5digest", data, 33)[:32].decode("ascii")


def sha1_hex(data: BytesLike) -> str:
    """SHA-1 of data as 40 lowercase hex digits."""
    return _digest("sha1digest", data, 41)[:40].decode("ascii")


def sha512_hex(data: BytesLike) -> str:
    """SHA-512 of data as 128 lowercase hex digits."""
    return _digest("sha512digest", data, 129)[:128].decode("ascii")


class _PyBuffer(ctypes.Structure):
    """Python's Py_buffer, as PyObject_GetBuffer fills it."""
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.c_void_p), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int),
                ("ndim", ctypes.c_int), ("format", ctypes.c_char_p),
                ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
_get_buffer.restype = ctypes.c_int
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.argtypes = [ctypes.POINTER(_PyBuffer)]
_release_buffer.restype = None
_PYBUF_SIMPLE = 0  # contiguous bytes, read-only is fine

# Bytes per update call: the library takes up to 4 GiB - 1 at a time.
_PIECE = 1 << 30

_ALGORITHMS = {"md5": (1, 16, 64), "sha1": (2, 20, 64), "sha512": (3, 64, 128)}
_STATE_WORDS = 256 // 8  # TERVANE_DIGEST_STATE_SIZE in 8-byte words: aligned to 8


class _Hash(object):
    """A digest in progress, as hashlib's objects are: update() with pieces of
    any size, digest() and hexdigest() of everything so far (the object goes
    on), copy() to branch off; one object may be shared by threads. The state
    lives in this object; the library reads each piece where it lies."""

    # The library's calls run without the GIL, and two calls on one state at
    # once would lose input: the lock makes them take turns. Reentrant, for a
    # signal handler that runs between the pieces of a large update.
    __slots__ = ("_state", "_lock")
    name = ""

    def __init__(self, data: BytesLike = b"") -> None:
        algorithm = _ALGORITHMS[self.name][0]
        self._state = (ctypes.c_uint64 * _STATE_WORDS)()
        self._lock = threading.RLock()
        _call("tervane_digest_begin", self._state, algorithm)
        self.update(data)

    @property
    def digest_size(self) -> int:
        return _ALGORITHMS[self.name][1]

    @property
    def block_size(self) -> int:
        return _ALGORITHMS[self.name][2]

    def update(self, data: BytesLike) -> None:
        """Adds the bytes of data, any bytes-like object."""
        try:
            shown = memoryview(data)  # type: ignore[arg-type]
        except TypeError:
            raise TypeError("data must be a bytes-like object, not %s"
                            % type(data).__name__) from None
        with shown:
            if not shown.c_contiguous:
                # A strided view: the bytes it shows, as hashlib takes them.
                data = shown.tobytes()
        view = _PyBuffer()
        _get_buffer(data, ctypes.byref(view), _PYBUF_SIMPLE)
        try:
            with self._lock:
                done = 0
                while done < view.len:
                    length = min(view.len - done, _PIECE)
                    _call("tervane_digest_update", self._state, view.buf + done, length)
                    done += length
        finally:
            _release_buffer(ctypes.byref(view))

    def copy(self) -> "_Hash":
        """A digest of its own that starts from this one's input so far."""
        other = object.__new__(type(self))
        other._state = (ctypes.c_uint64 * _STATE_WORDS)()
        other._lock = threading.RLock()
        with self._lock:
            ctypes.memmove(other._state, self._state, ctypes.sizeof(self._state))
        return other

    def digest(self) -> bytes:
        """The digest of everything added so far, as bytes."""
        finishing = self.copy()
        output = ctypes.create_string_buffer(self.digest_size)
        _call("tervane_digest_finish", finishing._state, output, self.digest_size)
        return output.raw

    def hexdigest(self) -> str:
        """The digest as lowercase hex digits."""
        return self.digest().hex()


class md5(_Hash):
    """MD5, hashlib-style: md5(b"abc").hexdigest()."""
    __slots__ = ()
    name = "md5"


class sha1(_Hash):
    """SHA-1, hashlib-style."""
    __slots__ = ()
    name = "sha1"


class sha512(_Hash):
    """SHA-512, hashlib-style."""
    __slots__ = ()
    name = "sha512"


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
