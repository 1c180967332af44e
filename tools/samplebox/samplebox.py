#!/usr/bin/env python3
"""A sample box: speaks the box protocol "mwyd" version 1 over TLS 1.3 so the
viewer's side can be run and tested on any machine.

It prints its pin (SHA-256 of its key's SubjectPublicKeyInfo, 64 hex digits)
and then a line saying it is ready; checks the remote password; answers hello
with welcome; streams the access units of an H.264 Annex B file under the
credit scheme; answers shot requests with a PNG; records every message the
viewer sends as JSON lines; and can be told to misbehave (--misbehave).

Python 3 standard library only; keys are made with the openssl command.
"""

import argparse
import ctypes
import hashlib
import hmac
import json
import os
import select
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import weakref
import zlib

# The H.264 helpers the fixture makers share live one folder up.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from h264nal import unescape  # noqa: E402

HEADER = struct.Struct("<IHHHH")
KIND_JSON = 1
KIND_BLOB = 3
BLOB_PICTURE = 1
BLOB_SHOT = 2
MAX_JSON = 65536
MAX_BLOB = 67108864
MAX_DEPTH = 4
ID_MAX = 2147483647

FLOOD = 100000  # messages or records of a flood unless --flood says otherwise
ABRUPT_DRAIN_S = 10.0  # no-close-notify: how long the box reads on for the viewer to close

MISBEHAVIOURS = {
    "wrong-key": "serve another key than the pin printed",
    "no-welcome": "never answer the hello",
    "auth-failure": "refuse every password (error \"auth\", fatal, then close)",
    "fatal-close": "after the welcome send a fatal error, then close",
    "blob-mismatch": "announce every fourth picture (the second, the sixth, ...) with one byte more than its blob "
                     "carries",
    "blob-unannounced": "once video starts, send a picture blob that no message announced (no picture: it costs "
                        "no credit)",
    "beyond-credit": "send pictures without waiting for credit",
    "unrequested-shot": "send a shot nobody asked for",
    "oversized-json": "send a message of 65537 bytes",
    "deep-json": "send a message nested 5 deep",
    "bad-header": "send a frame whose reserved words are not 0",
    "trickle": "send every frame a few bytes at a time",
    "silent": "finish the TLS handshake, then say nothing at all",
    "no-close-notify": "after the welcome and a few pictures, close the TCP connection without close_notify",
    "no-pictures": "welcome, then never stream a picture (everything else as usual)",
    "deaf": "after the welcome read nothing more, and stream as if every picture were acknowledged at once",
    "deaf-spent": "as deaf, but within the first credit (4 pictures), then a state message every half second",
    "state-flood": "after the welcome send --flood \"state\" messages (%d), the last one locked, then go on as usual"
                   % FLOOD,
    "keyupdate-flood": "after the welcome send --flood TLS KeyUpdate records (%d) that ask for an answer, reading "
                       "nothing meanwhile, then go on as usual" % FLOOD,
}

# The message table of "mwyd" version 1: name -> (sender mask, fields); the
# viewer's side is 1, the box's 2. A field is (name, required, kind, a, b):
# kind "I" whole number a..b, "S" text of a..b bytes, "B" boolean, "E" one of a.
VIEWER, BOX = 1, 2
ERROR_CODES = ("protocol", "unknown_type", "bad_field", "limit", "unsupported", "busy", "desktop", "auth")
TABLE = {
    "hello": (VIEWER, [("version", True, "I", 1, 65535), ("viewer", True, "S", 1, 95), ("input", False, "B", 0, 0),
                       ("pointer", False, "B", 0, 0), ("video", True, "E", ("h264",), 0),
                       ("password", False, "S", 0, 255)]),
    "welcome": (BOX, [("version", True, "I", 1, 65535), ("box", True, "S", 1, 95), ("width", True, "I", 1, 32767),
                      ("height", True, "I", 1, 32767), ("scale", True, "I", 1, 8), ("input", True, "B", 0, 0),
                      ("locked", True, "B", 0, 0), ("video", True, "E", ("h264",), 0)]),
    "state": (BOX, [("locked", True, "B", 0, 0)]),
    "video.start": (VIEWER, [("shrink", False, "I", 1, 4), ("qp", False, "I", 10, 51), ("fps", False, "I", 1, 60),
                             ("credit", False, "I", 1, 16)]),
    "video.ack": (VIEWER, [("credit", True, "I", 1, 16)]),
    "video.key": (VIEWER, []),
    "video.stop": (VIEWER, []),
    "video": (BOX, [("seq", True, "I", 0, ID_MAX), ("key", True, "B", 0, 0), ("width", True, "I", 1, 32767),
                    ("height", True, "I", 1, 32767), ("bytes", True, "I", 1, MAX_BLOB)]),
    "shot.get": (VIEWER, [("shrink", False, "I", 1, 4)]),
    "shot": (BOX, [("about", False, "I", 0, ID_MAX), ("width", True, "I", 1, 32767), ("height", True, "I", 1, 32767),
                   ("bytes", True, "I", 1, MAX_BLOB)]),
    "pointer": (VIEWER, [("x", True, "I", 0, 32767), ("y", True, "I", 0, 32767)]),
    "button": (VIEWER, [("button", True, "I", 256, 767), ("pressed", True, "B", 0, 0)]),
    "wheel": (VIEWER, [("clicks", True, "I", -100, 100), ("horizontal", False, "B", 0, 0)]),
    "key": (VIEWER, [("code", True, "I", 1, 767), ("pressed", True, "B", 0, 0)]),
    "error": (BOX, [("code", True, "E", ERROR_CODES, 0), ("text", True, "S", 0, 255), ("about", False, "I", 0, ID_MAX),
                    ("fatal", False, "B", 0, 0)]),
    "bye": (VIEWER | BOX, [("text", False, "S", 0, 255)]),
    "secure": (VIEWER, []),
}


class ProtocolError(Exception):
    """The stream is broken: answer with a fatal "protocol" error and close."""


# ---------------------------------------------------------------- frames

def frame_json(message):
    text = json.dumps(message, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    if not 1 <= len(text) <= MAX_JSON:
        raise ValueError("a message of %d bytes" % len(text))
    return HEADER.pack(len(text), KIND_JSON, 0, 0, 0) + text


def frame_blob(opcode, data):
    if opcode not in (BLOB_PICTURE, BLOB_SHOT) or not 1 <= len(data) <= MAX_BLOB:
        raise ValueError("a blob of %d bytes, opcode %d" % (len(data), opcode))
    return HEADER.pack(len(data), KIND_BLOB, opcode, 0, 0) + data


def scan_payload(payload):
    """True when the payload holds no NUL and nests at most MAX_DEPTH deep
    outside strings."""
    depth = deepest = 0
    in_string = False
    i, n = 0, len(payload)
    while i < n:
        c = payload[i]
        if c == 0:
            return False
        if in_string:
            if c == 0x5C:  # backslash: passes over the next byte
                if i + 1 < n and payload[i + 1] == 0:
                    return False
                i += 1
            elif c == 0x22:
                in_string = False
        elif c == 0x22:
            in_string = True
        elif c in (0x5B, 0x7B):
            depth += 1
            deepest = max(deepest, depth)
            if deepest > MAX_DEPTH:
                return False
        elif c in (0x5D, 0x7D):
            depth -= 1
        i += 1
    return True


def _no_duplicates(pairs):
    obj = {}
    for k, v in pairs:
        if k in obj:
            raise ValueError("%s is named twice" % k)
        obj[k] = v
    return obj


def _whole(value):
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value if -(2 ** 53) <= value <= 2 ** 53 else None
    if isinstance(value, float) and value.is_integer() and -(2.0 ** 53) <= value <= 2.0 ** 53:
        return int(value)
    return None


def _text_ok(value, lo, hi):
    if not isinstance(value, str):
        return False
    try:
        raw = value.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return lo <= len(raw) <= hi and not any(b < 32 or b == 127 for b in raw)


def check_message(message, accepts):
    """Returns (None, None) when the message passes, else (code, text)."""
    if not isinstance(message, dict):
        return "protocol", "not a JSON object"
    if "id" in message:
        v = _whole(message["id"])
        if v is None or not 0 <= v <= ID_MAX:
            return "bad_field", "id: not a whole number 0..2^31-1"
    kind = message.get("type")
    if not isinstance(kind, str):
        return "protocol", 'no "type"'
    if kind not in TABLE:
        return "unknown_type", 'unknown type "%s"' % (kind if _text_ok(kind, 1, 64) else "(unprintable)")
    sender, fields = TABLE[kind]
    if sender & accepts == 0:
        return "unknown_type", "%s is not this side's to send" % kind
    for name, required, ftype, a, b in fields:
        if name not in message:
            if required:
                return "bad_field", "%s: %s is missing" % (kind, name)
            continue
        v = message[name]
        if ftype == "I":
            w = _whole(v)
            if w is None or not a <= w <= b:
                return "bad_field", "%s.%s: not a whole number in its range" % (kind, name)
        elif ftype == "S":
            if not _text_ok(v, a, b):
                return "bad_field", "%s.%s: not a string of its length (UTF-8, no control characters)" % (kind, name)
        elif ftype == "B":
            if not isinstance(v, bool):
                return "bad_field", "%s.%s: not true or false" % (kind, name)
        elif ftype == "E":
            if not isinstance(v, str) or v not in a:
                return "bad_field", "%s.%s: not one of its values" % (kind, name)
    return None, None


class FrameReader:
    """Cuts a received byte stream into frames with the rules of "mwyd".
    accepts: the sides whose messages are taken (1 viewer, 2 box); only a
    reader that takes the box's messages takes blobs."""

    def __init__(self, accepts):
        self.accepts = accepts
        self.buf = bytearray()

    def feed(self, data):
        self.buf += data

    def next(self):
        """None when no whole frame is in; ("json", message) for a message that
        passed; ("rejected", (code, text, id)) for one that failed the check;
        ("blob", (opcode, bytes)). Raises ProtocolError for a broken stream."""
        if len(self.buf) < HEADER.size:
            return None
        length, kind, opcode, r1, r2 = HEADER.unpack_from(self.buf)
        if r1 or r2:
            raise ProtocolError("a header whose last two words are not 0")
        if kind == KIND_BLOB:
            if not 1 <= length <= MAX_BLOB or opcode not in (BLOB_PICTURE, BLOB_SHOT):
                raise ProtocolError("a blob of %d bytes, opcode %d" % (length, opcode))
            if not self.accepts & BOX:
                raise ProtocolError("a blob from a viewer")
            if len(self.buf) < HEADER.size + length:
                return None
            data = bytes(self.buf[HEADER.size:HEADER.size + length])
            del self.buf[:HEADER.size + length]
            return "blob", (opcode, data)
        if kind != KIND_JSON:
            raise ProtocolError("a frame of kind %d" % kind)
        if not 1 <= length <= MAX_JSON or opcode != 0:
            raise ProtocolError("a JSON message of %d bytes, opcode %d" % (length, opcode))
        if len(self.buf) < HEADER.size + length:
            return None
        payload = bytes(self.buf[HEADER.size:HEADER.size + length])
        del self.buf[:HEADER.size + length]
        if not scan_payload(payload):
            raise ProtocolError("a message nested deeper than %d (or with a NUL)" % MAX_DEPTH)
        try:
            message = json.loads(payload.decode("utf-8"), object_pairs_hook=_no_duplicates)
        except ValueError as e:
            if "named twice" in str(e):
                return "rejected", ("protocol", str(e), -1)
            raise ProtocolError("a message that is not a JSON object (%s)" % e)
        if not isinstance(message, dict):
            raise ProtocolError("a message that is not a JSON object ()")
        ident = _whole(message.get("id")) if "id" in message else None
        ident = ident if ident is not None and 0 <= ident <= ID_MAX else -1
        code, text = check_message(message, self.accepts)
        if code is not None:
            return "rejected", (code, text, ident)
        return "json", message


# ---------------------------------------------------------------- H.264

def split_nal_units(data):
    """The NAL units of an Annex B stream (without start codes)."""
    units = []
    i, n = 0, len(data)
    starts = []
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        starts.append(j + 3)
        i = j + 3
    for k, s in enumerate(starts):
        end = (starts[k + 1] - 3) if k + 1 < len(starts) else n
        unit = data[s:end]
        while unit.endswith(b"\x00"):  # the zero of a four-byte start code, trailing zeros
            unit = unit[:-1]
        if unit:
            units.append(unit)
    return units


def access_units(data):
    """Groups an Annex B stream into access units: [(annexb_bytes, is_key)]."""
    aus = []
    cur, has_vcl, key = [], False, False
    for nal in split_nal_units(data):
        t = nal[0] & 0x1F
        first_slice = t in (1, 5) and len(nal) > 1 and nal[1] & 0x80
        starts_new = has_vcl and (t in (6, 7, 8, 9) or (t in (14, 15)) or first_slice)
        if starts_new:
            aus.append((b"".join(b"\x00\x00\x00\x01" + u for u in cur), key))
            cur, has_vcl, key = [], False, False
        cur.append(nal)
        if t in (1, 5):
            has_vcl = True
        if t == 5:
            key = True
    if cur and has_vcl:
        aus.append((b"".join(b"\x00\x00\x00\x01" + u for u in cur), key))
    return aus


class _Bits:
    def __init__(self, rbsp):
        self.data, self.pos = rbsp, 0

    def u(self, n):
        v = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3] if (self.pos >> 3) < len(self.data) else 0
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
            if zeros > 31:
                raise ValueError("bad exp-Golomb code")
        return (1 << zeros) - 1 + self.u(zeros)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)


def sps_size(nal):
    """The cropped picture size from a sequence parameter set NAL unit."""
    r = _Bits(unescape(nal[1:]))
    profile = r.u(8)
    r.u(16)
    r.ue()
    chroma = 1
    separate = 0
    if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135):
        chroma = r.ue()
        if chroma == 3:
            separate = r.u(1)
        r.ue()
        r.ue()
        r.u(1)
        if r.u(1):
            for i in range(8 if chroma != 3 else 12):
                if r.u(1):
                    last, nxt = 8, 8
                    for _ in range(16 if i < 6 else 64):
                        if nxt:
                            nxt = (last + r.se() + 256) % 256
                        last = nxt or last
    r.ue()
    poc_type = r.ue()
    if poc_type == 0:
        r.ue()
    elif poc_type == 1:
        r.u(1)
        r.se()
        r.se()
        for _ in range(r.ue()):
            r.se()
    r.ue()
    r.u(1)
    width_mbs = r.ue() + 1
    height_units = r.ue() + 1
    frame_only = r.u(1)
    if not frame_only:
        r.u(1)
    r.u(1)
    width, height = width_mbs * 16, height_units * 16 * (2 - frame_only)
    if r.u(1):
        left, right, top, bottom = r.ue(), r.ue(), r.ue(), r.ue()
        array_type = 0 if separate else chroma
        cx = 1 if array_type == 0 else (2 if chroma in (1, 2) else 1)
        cy = (2 - frame_only) * (1 if array_type == 0 else (2 if chroma == 1 else 1))
        width -= cx * (left + right)
        height -= cy * (top + bottom)
    return width, height


def stream_size(data):
    for nal in split_nal_units(data):
        if nal[0] & 0x1F == 7:
            try:
                return sps_size(nal)
            except (ValueError, IndexError):
                return None
    return None


# ---------------------------------------------------------------- PNG

def make_png(width, height, seed=0):
    """An RGB PNG with a gradient: what a screenshot of the box looks like to
    the viewer (bytes it stores as they are)."""
    # Made a row at a time by slices: pixel by pixel, a full-size shot took
    # the box seconds on a loaded machine, eating into the viewer's wait.
    red = bytes((x * 255 // max(1, width - 1)) ^ seed & 0xFF for x in range(width))
    blue = bytes(range(256)) * ((width + 255) // 256 + 1)
    rows = bytearray((3 * width + 1) * height)
    for y in range(height):
        at = y * (3 * width + 1) + 1
        rows[at:at + 3 * width:3] = red
        rows[at + 1:at + 3 * width:3] = bytes((y * 255 // max(1, height - 1),)) * width
        rows[at + 2:at + 3 * width:3] = blue[y & 0xFF:(y & 0xFF) + width]

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")


# ---------------------------------------------------------------- KeyUpdate

class KeyUpdater:
    """Sends TLS 1.3 KeyUpdate records (RFC 8446 4.6.3) on an ssl module
    socket. The module has no call for it, so ctypes reaches SSL_key_update
    in the very libssl the module runs on, and the SSL pointer inside the
    module's socket object is used only once the object's layout is proven
    (its weak reference to the Python socket sits where CPython puts it, and
    the SSL object's descriptor is the socket's). Anything else leaves the
    updater unusable with a reason, never guessing at memory."""

    SSL_KEY_UPDATE_REQUESTED = 1
    SSL_ERROR_WANT_READ = 2
    SSL_ERROR_WANT_WRITE = 3

    def __init__(self):
        self.lib = None
        self.why = None
        try:
            if sys.implementation.name != "cpython" or ctypes.sizeof(ctypes.c_void_p) != 8:
                raise OSError("not a 64-bit CPython")
            import _ssl
            path = getattr(_ssl, "__file__", None)
            lib = ctypes.CDLL(path) if path else ctypes.CDLL(None)  # a built-in module: the program's own
            for name, res, args in (("SSL_key_update", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
                                    ("SSL_do_handshake", ctypes.c_int, [ctypes.c_void_p]),
                                    ("SSL_get_error", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
                                    ("SSL_get_fd", ctypes.c_int, [ctypes.c_void_p]),
                                    ("ERR_clear_error", None, []),
                                    ("OpenSSL_version_num", ctypes.c_ulong, [])):
                f = getattr(lib, name)
                f.restype, f.argtypes = res, args
            if lib.OpenSSL_version_num() != ssl.OPENSSL_VERSION_NUMBER:
                raise OSError("ctypes found another libssl than the ssl module's")
            self.lib = lib
        except (OSError, AttributeError, ImportError) as e:
            self.why = str(e)

    def pointer(self, tls):
        """The SSL pointer of an ssl.SSLSocket, or None when it cannot be
        proven."""
        if self.lib is None:
            return None
        obj = getattr(tls, "_sslobj", None)
        if obj is None:
            return None
        head = object.__basicsize__  # the object header of this build
        ref = weakref.ref(tls)       # the module's own reference: one per object
        if ctypes.c_void_p.from_address(id(obj) + head).value != id(ref):
            return None
        ptr = ctypes.c_void_p.from_address(id(obj) + head + ctypes.sizeof(ctypes.c_void_p)).value
        if not ptr or self.lib.SSL_get_fd(ptr) != tls.fileno():
            return None
        return ptr

    def check(self):
        """None when KeyUpdates can be sent here, else why not (tried on a
        socket pair, no handshake needed)."""
        if self.lib is None:
            return self.why
        a, b = socket.socketpair()
        try:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            tls = ctx.wrap_socket(a, do_handshake_on_connect=False, server_hostname="x")
            try:
                if self.pointer(tls) is None:
                    return "the ssl module's objects are not laid out as expected"
            finally:
                tls.close()
        finally:
            a.close()
            b.close()
        return None

    def flood(self, tls, count, stall=10.0):
        """Sends up to count KeyUpdates that ask for an answer; stops early
        when the peer takes nothing for `stall` seconds or the connection
        fails. Returns how many went out."""
        ptr = self.pointer(tls)
        if ptr is None:
            return 0
        lib = self.lib
        sent = 0
        try:
            for _ in range(count):
                if lib.SSL_key_update(ptr, self.SSL_KEY_UPDATE_REQUESTED) != 1:
                    break
                while True:
                    r = lib.SSL_do_handshake(ptr)
                    if r == 1:
                        break
                    err = lib.SSL_get_error(ptr, r)
                    if err != self.SSL_ERROR_WANT_WRITE:
                        return sent
                    _, writable, _ = select.select([], [tls.fileno()], [], stall)
                    if not writable:
                        return sent
                sent += 1
        finally:
            lib.ERR_clear_error()  # nothing of ours left for the ssl module to misread
        return sent


# ---------------------------------------------------------------- keys

def make_key(directory, name):
    """An EC P-256 key and a self-signed certificate made by openssl; returns
    (cert path, key path, pin)."""
    key = os.path.join(directory, name + ".key.pem")
    cert = os.path.join(directory, name + ".cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=samplebox"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chmod(key, 0o600)
    return cert, key, pin_of_key(key)


def pin_of_key(key_path):
    spki = subprocess.run(["openssl", "pkey", "-in", key_path, "-pubout", "-outform", "DER"], check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return hashlib.sha256(spki).hexdigest()


# ---------------------------------------------------------------- the box

class Box:
    def __init__(self, args, out=sys.stdout):
        self.args = args
        self.out = out
        self.password = None
        if args.password_file:
            with open(args.password_file, "rb") as f:
                line = f.readline(256).rstrip(b"\r\n")
            self.password = line
        with open(args.stream, "rb") as f:
            data = f.read()
        self.pictures = access_units(data)
        if not self.pictures:
            raise SystemExit("samplebox: %s holds no access units" % args.stream)
        size = stream_size(data)
        self.pic_w, self.pic_h = size if size else (args.width, args.height)
        self.record_lock = threading.Lock()
        self.shots = 0
        self.record = open(args.record, "a", encoding="utf-8") if args.record else None
        self.send_log = open(args.send_log, "a", encoding="utf-8") if args.send_log else None
        self.tmp = tempfile.TemporaryDirectory(prefix="samplebox-")
        if args.key:
            cert, key = args.cert, args.key
            pin = pin_of_key(key)
        else:
            cert, key, pin = make_key(self.tmp.name, "box")
        self.pin = pin
        if args.misbehave == "wrong-key":
            cert, key, _ = make_key(self.tmp.name, "other")
        self.key_updater = None
        if args.misbehave == "keyupdate-flood":
            self.key_updater = KeyUpdater()
            why = self.key_updater.check()
            if why is not None:
                self.tmp.cleanup()
                raise SystemExit("samplebox: --misbehave keyupdate-flood cannot run here: %s" % why)
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.minimum_version = ssl.TLSVersion.TLSv1_3
        self.ctx.load_cert_chain(cert, key)
        self.listener = socket.create_server((args.host, args.port), reuse_port=False)
        if args.misbehave in ("deaf", "deaf-spent"):
            # The connections hold little unread, so that the viewer feels
            # soon that the box stopped reading.
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()

    def announce(self):
        print("pin %s" % self.pin, file=self.out, flush=True)
        print("ready %s:%d" % (self.args.host, self.port), file=self.out, flush=True)

    def serve(self):
        self.listener.settimeout(0.2)
        served = 0
        while not self.stopping.is_set():
            try:
                raw, peer = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            served += 1
            t = threading.Thread(target=self._connection, args=(raw,), daemon=True)
            t.start()
            if self.args.once:
                t.join()
                break

    def close(self):
        self.stopping.set()
        try:
            self.listener.close()
        except OSError:
            pass
        with self.record_lock:
            if self.record:
                self.record.close()
                self.record = None
            if self.send_log:
                self.send_log.close()
                self.send_log = None
        self.tmp.cleanup()

    def log_send(self, seq, sent_at_us):
        if self.send_log is None:
            return
        with self.record_lock:
            if self.send_log is not None:
                self.send_log.write("%d %d\n" % (seq, sent_at_us))
                self.send_log.flush()

    def keep_shot(self, png):
        if not self.args.shot_dir:
            return
        with self.record_lock:
            self.shots += 1
            n = self.shots
        with open(os.path.join(self.args.shot_dir, "shot-%d.png" % n), "wb") as f:
            f.write(png)

    def log(self, message):
        if self.record is None:
            return
        entry = dict(message)
        if "password" in entry:
            entry["password"] = "(redacted)"  # never a password in clear in a file
        with self.record_lock:
            if self.record is not None:
                self.record.write(json.dumps(entry, separators=(",", ":")) + "\n")
                self.record.flush()

    def _connection(self, raw):
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        raw.settimeout(10)
        try:
            tls = self.ctx.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            return
        session = Session(self, tls, raw)
        try:
            session.run()
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            session.finish()


class Session:
    def __init__(self, box, tls, raw):
        self.box = box
        self.args = box.args
        self.tls = tls
        self.raw = raw
        self.reader = FrameReader(VIEWER)
        self.credit = 0
        self.started = False
        self.seq = 0
        self.next_picture = 0
        self.fps = 30
        self.shrink = 1
        self.due = 0.0
        self.welcomed = False
        self.closed = False
        self.abrupt = False
        self.deaf = False
        self.sent_pictures = 0

    # -- sending

    def send(self, data):
        if self.args.misbehave == "trickle":
            # Tiny TLS records, now and then a pause: the viewer must put
            # frames together from any number of chunks.
            for n, i in enumerate(range(0, len(data), 5)):
                self.tls.sendall(data[i:i + 5])
                if n % 50 == 49:
                    time.sleep(0.001)
        else:
            self.tls.sendall(data)

    def send_message(self, message):
        self.send(frame_json(message))

    def send_error(self, code, text, about=-1, fatal=False):
        m = {"type": "error", "code": code, "text": text[:255]}
        if about >= 0:
            m["about"] = about
        if fatal:
            m["fatal"] = True
        self.send_message(m)

    def send_picture(self):
        data, key = self.box.pictures[self.next_picture]
        self.next_picture = (self.next_picture + 1) % len(self.box.pictures)
        # A picture is what an announcement announced: a bad one costs its
        # credit as any other, and a viewer gives it back.
        bad = self.args.misbehave == "blob-mismatch" and self.seq % 4 == 1
        announced = len(data) + (1 if bad else 0)
        frames = frame_json({"type": "video", "seq": self.seq, "key": bool(key), "width": self.box.pic_w,
                             "height": self.box.pic_h, "bytes": announced}) + frame_blob(BLOB_PICTURE, data)
        sent_at = time.monotonic_ns() // 1000
        self.send(frames)
        self.box.log_send(self.seq, sent_at)
        self.seq = (self.seq + 1) & ID_MAX
        self.sent_pictures += 1

    def send_shot(self, shrink, about):
        w = max(1, self.box.pic_w // shrink)
        h = max(1, self.box.pic_h // shrink)
        png = make_png(w, h, self.seq)
        self.box.keep_shot(png)
        m = {"type": "shot", "width": w, "height": h, "bytes": len(png)}
        if about >= 0:
            m["about"] = about
        self.send(frame_json(m) + frame_blob(BLOB_SHOT, png))

    # -- the session

    def _sending(self):
        self.tls.settimeout(10)

    def _receiving(self):
        self.tls.settimeout(0.0)

    def run(self):
        self._receiving()
        while not self.closed and not self.box.stopping.is_set():
            if self.deaf:
                # Reads nothing, streams on.
                time.sleep(max(0.0, min(0.05, self.due - time.monotonic())))
                self._sending()
                self._stream()
                continue
            timeout = 0.05
            if self.started and (self.credit > 0 or self.args.misbehave == "beyond-credit"):
                timeout = max(0.0, min(timeout, self.due - time.monotonic()))
            if self.tls.pending() == 0:
                readable, _, _ = select.select([self.tls], [], [], timeout)
            else:
                readable = [self.tls]
            if readable:
                try:
                    data = self.tls.recv(65536)
                except ssl.SSLWantReadError:
                    data = None
                except (ssl.SSLError, OSError):
                    return
                if data == b"":
                    return  # the viewer closed
                if data:
                    self.reader.feed(data)
                    self._sending()
                    self._drain()
                    self._receiving()
            if self.closed:
                return
            self._sending()
            self._stream()
            self._receiving()

    def _drain(self):
        while not self.closed and not self.deaf:
            try:
                item = self.reader.next()
            except ProtocolError as e:
                self.box.log({"type": "(broken)", "error": str(e)})
                self.send_error("protocol", str(e), fatal=True)
                self.closed = True
                return
            if item is None:
                return
            what, body = item
            if what == "rejected":
                code, text, ident = body
                self.box.log({"type": "(rejected)", "code": code, "error": text})
                self.send_error(code, text, about=ident)
                continue
            self.box.log(body)
            self._handle(body)

    def _handle(self, m):
        kind = m["type"]
        mis = self.args.misbehave
        if kind == "hello":
            if self.welcomed:
                self.send_error("protocol", "a second hello", fatal=True)
                self.closed = True
                return
            if mis == "silent" or mis == "no-welcome":
                return
            if mis == "auth-failure" or not self._password_ok(m.get("password")):
                self.send_error("auth", "the remote password is wrong", fatal=True)
                self.closed = True
                return
            self.welcomed = True
            self.send_message({"type": "welcome", "version": 1, "box": self.args.name, "width": self.box.pic_w,
                               "height": self.box.pic_h, "scale": 1, "input": True, "locked": False, "video": "h264"})
            self._after_welcome()
            return
        if not self.welcomed:
            if mis not in ("silent", "no-welcome"):
                self.send_error("protocol", "%s before the hello" % kind, fatal=True)
                self.closed = True
            return
        if kind == "video.start":
            self.started = True
            self.credit = int(m.get("credit", 4))
            self.fps = int(m.get("fps", 30))
            self.shrink = int(m.get("shrink", 1))
            self.due = time.monotonic()
            if mis == "blob-unannounced":
                # After the credit, so the viewer judges the blob alone. No
                # message announced it: no picture, no credit spent.
                self.send(frame_blob(BLOB_PICTURE, self.box.pictures[0][0]))
        elif kind == "video.ack":
            self.credit = min(16, self.credit + int(m["credit"]))
        elif kind == "video.stop":
            self.started = False
        elif kind == "video.key":
            self._seek_key()
        elif kind == "shot.get":
            about = _whole(m.get("id")) if "id" in m else -1
            self.send_shot(int(m.get("shrink", 1)), about if about is not None else -1)
        elif kind == "bye":
            self.closed = True

    def _seek_key(self):
        for i in range(len(self.box.pictures)):
            j = (self.next_picture + i) % len(self.box.pictures)
            if self.box.pictures[j][1]:
                self.next_picture = j
                return

    def _after_welcome(self):
        mis = self.args.misbehave
        if mis == "fatal-close":
            self.send_error("desktop", "the desktop went away", fatal=True)
            self.closed = True
        elif mis == "unrequested-shot":
            self.send_shot(1, -1)
        elif mis == "oversized-json":
            self.send(HEADER.pack(MAX_JSON + 1, KIND_JSON, 0, 0, 0) + b"{" + b" " * (MAX_JSON - 1) + b"}")
        elif mis == "deep-json":
            self.send_message({"type": "state", "locked": False, "x": [[[[1]]]]})
        elif mis == "bad-header":
            self.send(HEADER.pack(2, KIND_JSON, 0, 0, 1) + b"{}")
        elif mis in ("deaf", "deaf-spent"):
            # As if video.start had come with the defaults, a little after
            # the welcome so that the viewer has sent it; never reads again.
            # deaf-spent keeps to the credit it cannot see come back: a
            # viewer slow to take its first picture breaks no rule.
            self.deaf = True
            self.started = True
            self.credit = 4
            self.due = time.monotonic() + 0.25
        elif mis == "state-flood":
            frames = [frame_json({"type": "state", "locked": i % 2 == 1}) for i in range(2)]
            n = self.args.flood  # alternating, so that the last one is locked
            self.send((frames[1] if n % 2 else b"") + (frames[0] + frames[1]) * (n // 2))
        elif mis == "keyupdate-flood":
            self._sending()
            self.box.key_updater.flood(self.tls, self.args.flood)

    def _stream(self):
        if not self.started or self.closed:
            return
        mis = self.args.misbehave
        if mis == "no-pictures" or self._held():
            return
        now = time.monotonic()
        if now < self.due:
            return
        if self.credit <= 0 and mis == "deaf-spent":
            self.send_message({"type": "state", "locked": False})
            self.due = now + 0.5
            return
        if self.credit <= 0 and mis not in ("beyond-credit", "deaf"):
            return
        self.send_picture()
        self.credit -= 1
        self.due = max(now, self.due + 1.0 / max(1, self.fps))
        if mis == "beyond-credit" and self.credit >= 0:
            # The credit and one picture more go back to back: paced, a
            # viewer that keeps up would acknowledge each in time and never
            # see the breach.
            self.due = now
        if mis == "no-close-notify" and self.sent_pictures >= 3:
            self.abrupt = True
            self.closed = True

    def _held(self):
        if self.args.hold is None or self.sent_pictures < 1:
            return False
        if not os.path.exists(self.args.hold):
            self.due = time.monotonic() + 0.05  # looked at again soon, not in a spin
            return True
        self.args.hold = None  # once given, for good
        # The pictures held back go out at their pace from now.
        self.due = time.monotonic()
        return False

    def _password_ok(self, given):
        if self.box.password is None:
            return True
        got = given.encode("utf-8") if isinstance(given, str) else b""
        return hmac.compare_digest(got, self.box.password)

    def finish(self):
        if self.abrupt:
            # No close_notify: the TCP connection just ends, with the box's
            # FIN behind all it sent. Closing with the viewer's bytes unread
            # (its acknowledgements) would reset the connection instead, and
            # a reset throws away what the viewer has not taken yet: so what
            # the viewer still sends is read and dropped until it closes.
            # (The wrapped socket owns the descriptor; its shutdown drops the
            # TLS state without a close_notify.)
            try:
                self.tls.shutdown(socket.SHUT_WR)
                deadline = time.monotonic() + ABRUPT_DRAIN_S
                while time.monotonic() < deadline:
                    self.tls.settimeout(max(0.01, deadline - time.monotonic()))
                    if not self.tls.recv(65536):
                        break
            except OSError:
                pass
            self.tls.close()
            return
        try:
            self.tls.settimeout(1)
            self.tls.unwrap()
        except (OSError, ssl.SSLError, ValueError):
            pass
        try:
            self.tls.close()
        except OSError:
            pass


PROJECT_H264 = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data",
                                            "h264"))
# The still test cards (tools/make-samplebox-streams.sh): one frame of
# testsrc2 for every picture, so a grab of the window at any moment can be
# compared with the decoded card.
TESTCARDS = {"720": "samplebox_card720.264", "540": "samplebox_card540.264"}


def default_stream():
    """The shared test data's desktop stream where that folder is, else the
    project's own small desktop stream."""
    here = os.path.dirname(os.path.abspath(__file__))
    shared = os.environ.get("KAV_TEST_SHARED_DIR") or os.path.join(here, "..", "..", "..", "shared", "testdata")
    stream = os.path.normpath(os.path.join(shared, "h264", "x264_lowdelay_desktop.264"))
    return stream if os.path.isfile(stream) else os.path.join(PROJECT_H264, "samplebox_desktop.264")


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="samplebox.py",
        description="A sample box speaking the box protocol mwyd 1 over TLS 1.3. Prints \"pin <hex>\", then "
                    "\"ready <host>:<port>\".",
        epilog="misbehaviours: " + "; ".join("%s: %s" % kv for kv in MISBEHAVIOURS.items()))
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=4790, help="TCP port, 0 for any free one (default 4790)")
    p.add_argument("--stream", default=default_stream(), help="H.264 Annex B file to stream (default: %(default)s)")
    p.add_argument("--testcard", choices=sorted(TESTCARDS),
                   help="stream the still test card of 1280x720 or 960x540 pictures instead of --stream")
    p.add_argument("--password-file", help="the remote password is this file's first line (default: none asked)")
    p.add_argument("--key", help="PEM private key (default: a new P-256 key made with openssl)")
    p.add_argument("--cert", help="PEM certificate for --key")
    p.add_argument("--name", default="samplebox", help="the box's name in its welcome")
    p.add_argument("--width", type=int, default=1280, help="screen width when the stream does not say")
    p.add_argument("--height", type=int, default=720, help="screen height when the stream does not say")
    p.add_argument("--record", help="append every message the viewer sends to this file as JSON lines")
    p.add_argument("--shot-dir", help="also write every shot sent to this folder as shot-1.png, shot-2.png, ...")
    p.add_argument("--send-log", help="append \"<seq> <monotonic microseconds>\" for each picture as its send starts")
    p.add_argument("--misbehave", choices=sorted(MISBEHAVIOURS), help="misbehave in one way (see below)")
    p.add_argument("--once", action="store_true", help="serve one connection, then exit")
    p.add_argument("--hold", help="after the first picture stream nothing more until this file exists (a harness's "
                                  "go-ahead, given once it has seen that picture shown)")
    p.add_argument("--flood", type=int, default=FLOOD, help="messages or records of a flood (default %(default)s)")
    args = p.parse_args(argv)
    if args.key and not args.cert:
        p.error("--key needs --cert")
    if not 1 <= len(args.name.encode("utf-8")) <= 95:
        p.error("--name must be 1..95 bytes")
    if args.flood < 1:
        p.error("--flood must be at least 1")
    if args.testcard:
        args.stream = os.path.join(PROJECT_H264, TESTCARDS[args.testcard])
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    box = Box(args)
    box.announce()
    try:
        box.serve()
    except KeyboardInterrupt:
        pass
    finally:
        box.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
