"""Tervane for Python: MD5, SHA-1 and SHA-512 digests and Rijndael-CBC.

A ctypes binding of the Tervane library: libtervane.so.1 on Linux, Tervane.dll
on Windows (loaded with WinDLL: the exports are stdcall). Set TERVANE_LIBRARY
to a path to load another copy. A single file: copy it beside your program or
into a folder on sys.path.

    import tervane
    h = tervane.sha512(b"ab")         # hashlib-style: update, digest, hexdigest, copy
    h.update(b"c")
    h.digest()                        # 64 raw bytes
    tervane.md5(b"").hexdigest()      # 'd41d8cd98f00b204e9800998ecf8427e'
    tervane.md5_hex(b"abc")           # one call: '900150983cd24fb0d6963f7d28e17f72'
    iv, sealed = tervane.encrypt(b"16 bytes exactly", key=b"k" * 32)
    tervane.decrypt(sealed, key=b"k" * 32, iv=iv)

md5, sha1 and sha512 are hashlib-style objects on the library's incremental
interface: update() takes any contiguous bytes-like object (bytes, bytearray,
memoryview, array, numpy arrays) of any size, and the library reads it where
it lies, without a copy. Every function raises TervaneError (its .name is the
status name, such as ERR_MD5_EMPTY) when the library reports a failure, and
ValueError for arguments it cannot pass on (4 GiB or more, a key of another
size). Like the library, the one-call *_hex functions refuse empty input, and
the cipher takes whole blocks only (no padding) and adds no integrity tag.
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
    for name, argtypes in (
            ("tervane_digest_begin", [ctypes.c_void_p, ctypes.c_uint32]),
            ("tervane_digest_update", [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32]),
            ("tervane_digest_finish", [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32])):
        function = getattr(library, name)
        function.restype = ctypes.c_int
        function.argtypes = argtypes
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


def md5_hex(data):
    """MD5 of data as 32 lowercase hex digits."""
    return _digest("md5digest", data, 33)[:32].decode("ascii")


def sha1_hex(data):
    """SHA-1 of data as 40 lowercase hex digits."""
    return _digest("sha1digest", data, 41)[:40].decode("ascii")


def sha512_hex(data):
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
    on), copy() to branch off. The state lives in this object; the library
    reads each piece where it lies."""

    __slots__ = ("_state",)
    name = None

    def __init__(self, data=b""):
        algorithm = _ALGORITHMS[self.name][0]
        self._state = (ctypes.c_uint64 * _STATE_WORDS)()
        _call("tervane_digest_begin", self._state, algorithm)
        self.update(data)

    @property
    def digest_size(self):
        return _ALGORITHMS[self.name][1]

    @property
    def block_size(self):
        return _ALGORITHMS[self.name][2]

    def update(self, data):
        """Adds the bytes of data, any contiguous bytes-like object."""
        view = _PyBuffer()
        _get_buffer(data, ctypes.byref(view), _PYBUF_SIMPLE)  # TypeError for others
        try:
            done = 0
            while done < view.len:
                length = min(view.len - done, _PIECE)
                _call("tervane_digest_update", self._state, view.buf + done, length)
                done += length
        finally:
            _release_buffer(ctypes.byref(view))

    def copy(self):
        """A digest of its own that starts from this one's input so far."""
        other = object.__new__(type(self))
        other._state = (ctypes.c_uint64 * _STATE_WORDS)()
        ctypes.memmove(other._state, self._state, ctypes.sizeof(self._state))
        return other

    def digest(self):
        """The digest of everything added so far, as bytes."""
        finishing = self.copy()
        output = ctypes.create_string_buffer(self.digest_size)
        _call("tervane_digest_finish", finishing._state, output, self.digest_size)
        return output.raw

    def hexdigest(self):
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
