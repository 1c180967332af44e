#!/usr/bin/env python3
"""Tests of the sample box: its frame rules, its H.264 and PNG helpers, and
whole sessions over TLS 1.3 with a client written here.

Run: python3 -m unittest discover -s tools/samplebox -p 'test_*.py'
"""

import hashlib
import io
import json
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import samplebox as sb  # noqa: E402

HAVE_OPENSSL = shutil.which("openssl") is not None
SHARED = os.path.normpath(os.environ.get("KAV_TEST_SHARED_DIR") or
                          os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared",
                                       "testdata"))
STREAM = os.path.join(SHARED, "h264", "x264_lowdelay_desktop.264")
TCP_CLOSE = 7  # tcp_info's state of a connection that was reset


def der_element(data, pos):
    """(tag, start of contents, end of contents) of the DER element at pos."""
    tag = data[pos]
    n = data[pos + 1]
    pos += 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, pos, pos + n


def spki_of_cert(der):
    """The SubjectPublicKeyInfo bytes of a certificate, found by walking the
    DER: Certificate -> tbsCertificate -> [version], serial, signature,
    issuer, validity, subject, subjectPublicKeyInfo."""
    _, start, _ = der_element(der, 0)
    _, pos, _ = der_element(der, start)  # tbsCertificate contents
    tag, _, end = der_element(der, pos)
    if tag == 0xA0:
        pos = end
    for _ in range(5):
        _, _, end = der_element(der, pos)
        pos = end
    _, _, end = der_element(der, pos)
    return der[pos:end]


def frame(kind, opcode, payload, r1=0, r2=0):
    return struct.pack("<IHHHH", len(payload), kind, opcode, r1, r2) + payload


def msg(obj):
    return frame(1, 0, json.dumps(obj, separators=(",", ":")).encode())


class Client:
    """The viewer's side, enough to drive the box."""

    def __init__(self, port):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.minimum_version = ssl.TLSVersion.TLSv1_3
        # An end without close_notify must show as an error, not as the end.
        ctx.options &= ~getattr(ssl, "OP_IGNORE_UNEXPECTED_EOF", 0)
        self.raw = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.tls = ctx.wrap_socket(self.raw, suppress_ragged_eofs=False)
        self.reader = sb.FrameReader(sb.BOX)
        self.pin = hashlib.sha256(spki_of_cert(self.tls.getpeercert(binary_form=True))).hexdigest()

    def send(self, data):
        self.tls.sendall(data)

    def hello(self, password=None, **extra):
        m = {"type": "hello", "id": 0, "version": 1, "viewer": "test", "input": True, "video": "h264"}
        if password is not None:
            m["password"] = password
        m.update(extra)
        self.send(msg(m))

    def next(self, timeout=10.0):
        """The next item, or ("closed", how) when the box closed."""
        deadline = time.monotonic() + timeout
        while True:
            item = self.reader.next()
            if item is not None:
                return item
            self.tls.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data = self.tls.recv(65536)
            except socket.timeout:
                return ("timeout", None)
            except ssl.SSLEOFError:
                return ("closed", "without close_notify")
            except ConnectionResetError:
                return ("closed", "reset")
            if not data:
                return ("closed", "close_notify")
            self.reader.feed(data)

    def expect(self, testcase, what, mtype=None):
        item = self.next()
        testcase.assertEqual(item[0], what, item)
        if mtype is not None:
            testcase.assertEqual(item[1]["type"], mtype, item)
        return item[1]

    def late_bytes_met(self, timeout=10.0):
        """After the box's end: sends bytes on the bare TCP connection and
        tells what the box's side made of them, "taken" (acknowledged) or
        "reset"."""
        bare = socket.socket(fileno=os.dup(self.tls.fileno()))
        try:
            try:
                bare.send(b"late")
            except (BrokenPipeError, ConnectionResetError):
                return "reset"  # already
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                info = bare.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104)
                state, unacked = info[0], struct.unpack_from("<I", info, 24)[0]
                if state == TCP_CLOSE:
                    return "reset"
                if unacked == 0:
                    return "taken"
                time.sleep(0.005)
            return "timeout"
        finally:
            bare.close()

    def close(self):
        try:
            self.tls.close()
        except OSError:
            pass


@unittest.skipUnless(HAVE_OPENSSL and os.path.exists(STREAM), "openssl or the shared H.264 streams are missing")
class LiveBox(unittest.TestCase):
    def start(self, *extra, password=None):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.record = os.path.join(self.tmp.name, "record.jsonl")
        argv = ["--port", "0", "--stream", STREAM, "--record", self.record] + list(extra)
        if password is not None:
            path = os.path.join(self.tmp.name, "password")
            with open(path, "w") as f:
                f.write(password + "\nsecond line\n")
            argv += ["--password-file", path]
        self.out = io.StringIO()
        self.box = sb.Box(sb.parse_args(argv), out=self.out)
        self.box.announce()
        t = threading.Thread(target=self.box.serve, daemon=True)
        t.start()
        self.addCleanup(self.box.close)
        lines = self.out.getvalue().splitlines()
        self.assertRegex(lines[0], r"^pin [0-9a-f]{64}$")
        self.assertEqual(lines[1], "ready 127.0.0.1:%d" % self.box.port)
        self.client = Client(self.box.port)
        self.addCleanup(self.client.close)
        return lines[0][4:]

    def welcome(self, password=None):
        self.client.hello(password)
        w = self.client.expect(self, "json", "welcome")
        self.assertEqual(sb.check_message(w, sb.BOX), (None, None))
        self.assertEqual((w["width"], w["height"]), (1280, 720))
        return w

    def recorded(self):
        with open(self.record) as f:
            return [json.loads(line) for line in f]

    def test_pin_is_the_served_key(self):
        pin = self.start()
        self.assertEqual(self.client.pin, pin)

    def test_wrong_key(self):
        pin = self.start("--misbehave", "wrong-key")
        self.assertNotEqual(self.client.pin, pin)

    def test_password(self):
        cases = [("right", "sesame", "welcome"), ("wrong", "sesam", "auth"), ("absent", None, "auth"),
                 ("longer", "sesame2", "auth")]
        for name, given, outcome in cases:
            with self.subTest(name):
                self.start(password="sesame")
                self.client.hello(given)
                m = self.client.expect(self, "json")
                if outcome == "welcome":
                    self.assertEqual(m["type"], "welcome")
                else:
                    self.assertEqual((m["type"], m["code"], m.get("fatal")), ("error", "auth", True))
                    self.assertEqual(self.client.next(), ("closed", "close_notify"))
                hello = self.recorded()[0]
                self.assertEqual(hello["type"], "hello")
                if given is not None:
                    self.assertEqual(hello["password"], "(redacted)")
                self.box.close()

    def test_no_password_asked(self):
        self.start()
        self.welcome(password="anything")

    def test_credit_and_pictures(self):
        self.start()
        self.welcome()
        self.client.send(msg({"type": "video.start", "shrink": 1, "fps": 60, "qp": 28, "credit": 4}))
        pictures = []

        def take(n):
            for _ in range(n):
                v = self.client.expect(self, "json", "video")
                self.assertEqual(sb.check_message(v, sb.BOX), (None, None))
                opcode, data = self.client.expect(self, "blob")
                self.assertEqual(opcode, 1)
                self.assertEqual(len(data), v["bytes"])
                self.assertEqual(v["seq"], len(pictures))
                pictures.append((data, v["key"]))

        take(4)
        self.assertEqual(self.client.next(timeout=0.3), ("timeout", None))  # no credit left
        for _ in range(300):
            self.client.send(msg({"type": "video.ack", "credit": 1}))
            take(1)
        self.assertEqual(self.client.next(timeout=0.2), ("timeout", None))
        with open(STREAM, "rb") as f:
            aus = sb.access_units(f.read())
        for i, (data, key) in enumerate(pictures):
            self.assertEqual((data, key), aus[i % len(aus)])
        self.assertTrue(pictures[0][1])
        types = [m["type"] for m in self.recorded()]
        self.assertEqual(types.count("video.ack"), 300)

    def test_shot(self):
        shots = tempfile.TemporaryDirectory()
        self.addCleanup(shots.cleanup)
        self.start("--shot-dir", shots.name)
        self.welcome()
        self.client.send(msg({"type": "shot.get", "id": 77, "shrink": 2}))
        s = self.client.expect(self, "json", "shot")
        self.assertEqual((s["about"], s["width"], s["height"]), (77, 640, 360))
        opcode, png = self.client.expect(self, "blob")
        self.assertEqual((opcode, len(png)), (2, s["bytes"]))
        check_png(self, png, 640, 360)
        with open(os.path.join(shots.name, "shot-1.png"), "rb") as f:
            self.assertEqual(f.read(), png)

    def test_viewer_faults(self):
        cases = [
            ("reserved word", frame(1, 0, b"{}", 0, 1), "protocol", True),
            ("blob from viewer", frame(3, 1, b"abc"), "protocol", True),
            ("kind 2", frame(2, 0, b"{}"), "protocol", True),
            ("deep", msg({"type": "bye", "x": [[[[1]]]]}), "protocol", True),
            ("unknown type", msg({"type": "nope", "id": 5}), "unknown_type", False),
            ("box's message", msg({"type": "welcome"}), "unknown_type", False),
            ("field range", msg({"type": "key", "code": 768, "pressed": True, "id": 9}), "bad_field", False),
            ("duplicate", frame(1, 0, b'{"type":"key","code":1,"code":2,"pressed":true}'), "protocol", False),
        ]
        for name, data, code, fatal in cases:
            with self.subTest(name):
                self.start()
                self.welcome()
                self.client.send(data)
                e = self.client.expect(self, "json", "error")
                self.assertEqual(e["code"], code)
                self.assertEqual(e.get("fatal", False), fatal)
                if fatal:
                    self.assertEqual(self.client.next(), ("closed", "close_notify"))
                else:
                    if name != "duplicate":
                        self.assertEqual(e.get("about", -1), json.loads(data[12:]).get("id", -1))
                    self.client.send(msg({"type": "secure"}))
                    self.client.send(msg({"type": "bye"}))
                    self.assertEqual(self.client.next(), ("closed", "close_notify"))
                    self.assertEqual(self.recorded()[-2:], [{"type": "secure"}, {"type": "bye"}])
                self.box.close()

    def test_misbehaviours(self):
        def start_video():
            self.client.send(msg({"type": "video.start", "credit": 2, "fps": 60}))

        cases = {
            "no-welcome": lambda: self.assertEqual(self.client.next(timeout=0.5), ("timeout", None)),
            "silent": lambda: self.assertEqual(self.client.next(timeout=0.5), ("timeout", None)),
            "auth-failure": lambda: self.assertEqual(self.client.expect(self, "json", "error")["code"], "auth"),
        }
        for name, check in cases.items():
            with self.subTest(name):
                self.start("--misbehave", name)
                self.client.hello()
                check()
                self.box.close()

        # Faults that follow the welcome: the bytes the box sends next.
        self.start("--misbehave", "fatal-close")
        self.welcome()
        e = self.client.expect(self, "json", "error")
        self.assertEqual((e["code"], e["fatal"]), ("desktop", True))
        self.assertEqual(self.client.next(), ("closed", "close_notify"))
        self.box.close()

        self.start("--misbehave", "unrequested-shot")
        self.welcome()
        self.client.expect(self, "json", "shot")
        self.assertEqual(self.client.expect(self, "blob")[0], 2)
        self.box.close()

        # The unannounced blob is no picture: the credit of 2 still brings
        # two announced pictures, and then nothing until an acknowledgement.
        self.start("--misbehave", "blob-unannounced")
        self.welcome()
        start_video()
        self.assertEqual(self.client.expect(self, "blob")[0], 1)
        for _ in range(2):
            v = self.client.expect(self, "json", "video")
            self.assertEqual(len(self.client.expect(self, "blob")[1]), v["bytes"])
        self.assertEqual(self.client.next(timeout=0.3), ("timeout", None))
        self.client.send(msg({"type": "video.ack", "credit": 1}))
        self.client.expect(self, "json", "video")
        self.box.close()

        # One picture in four is announced a byte longer than its blob (the
        # second, the sixth, ...); each costs its credit as any other.
        self.start("--misbehave", "blob-mismatch")
        self.welcome()
        start_video()
        lengths = []
        for n in range(8):
            if n >= 2:
                self.client.send(msg({"type": "video.ack", "credit": 1}))
            v = self.client.expect(self, "json", "video")
            self.assertEqual(v["seq"], n)
            lengths.append(v["bytes"] - len(self.client.expect(self, "blob")[1]))
        self.assertEqual(lengths, [0, 1, 0, 0, 0, 1, 0, 0])
        self.assertEqual(self.client.next(timeout=0.3), ("timeout", None))
        self.box.close()

        self.start("--misbehave", "beyond-credit")
        self.welcome()
        start_video()
        for _ in range(6):  # credit 2, six pictures
            self.client.expect(self, "json", "video")
            self.client.expect(self, "blob")
        self.box.close()

        for name, error in [("oversized-json", "a JSON message of 65537 bytes, opcode 0"),
                            ("deep-json", "a message nested deeper than 4 (or with a NUL)"),
                            ("bad-header", "a header whose last two words are not 0")]:
            with self.subTest(name):
                self.start("--misbehave", name)
                self.welcome()
                with self.assertRaises(sb.ProtocolError) as cm:
                    self.client.next()
                self.assertEqual(str(cm.exception), error)
                self.box.close()

        self.start("--misbehave", "trickle")
        self.welcome()
        start_video()
        self.client.expect(self, "json", "video")
        self.client.expect(self, "blob")
        self.box.close()

        # Each picture acknowledged as the viewer does: the box's end is
        # still the plain end of the TCP connection (no reset that would
        # throw away what is under way), and it takes what the viewer sends
        # after it.
        self.start("--misbehave", "no-close-notify")
        self.welcome()
        self.client.send(msg({"type": "video.start", "credit": 2, "fps": 60}))
        for _ in range(3):
            self.client.expect(self, "json", "video")
            self.client.expect(self, "blob")
            self.client.send(msg({"type": "video.ack", "credit": 1}))
        self.assertEqual(self.client.next(), ("closed", "without close_notify"))
        self.assertEqual(self.client.late_bytes_met(), "taken")
        self.box.close()

    def test_later_misbehaviours(self):
        with self.subTest("no-pictures"):
            self.start("--misbehave", "no-pictures")
            self.welcome()
            self.client.send(msg({"type": "video.start", "credit": 4, "fps": 60}))
            self.assertEqual(self.client.next(timeout=0.5), ("timeout", None))
            self.client.send(msg({"type": "shot.get", "shrink": 4}))  # all else as usual
            self.client.expect(self, "json", "shot")
            self.assertEqual(self.client.expect(self, "blob")[0], 2)
            self.box.close()

        with self.subTest("deaf"):
            self.start("--misbehave", "deaf")
            self.welcome()
            # No video.start and no acknowledgement: pictures all the same,
            # more than any credit would allow.
            for _ in range(6):
                self.client.expect(self, "json", "video")
                self.client.expect(self, "blob")
            self.client.send(msg({"type": "bye"}))
            self.client.expect(self, "json", "video")  # it did not read the bye
            self.assertEqual([m["type"] for m in self.recorded()], ["hello"])
            self.box.close()

        with self.subTest("deaf-spent"):
            self.start("--misbehave", "deaf-spent")
            self.welcome()
            # The first credit's pictures, then only state messages.
            for _ in range(4):
                self.client.expect(self, "json", "video")
                self.client.expect(self, "blob")
            self.client.expect(self, "json", "state")
            self.client.send(msg({"type": "bye"}))
            self.client.expect(self, "json", "state")  # it did not read the bye
            self.assertEqual([m["type"] for m in self.recorded()], ["hello"])
            self.box.close()

        with self.subTest("deaf-spent held"), tempfile.TemporaryDirectory() as held:
            go = os.path.join(held, "go")
            self.start("--misbehave", "deaf-spent", "--hold", go)
            self.welcome()
            # One picture, then nothing until the go-ahead; then the rest of
            # the credit and the state messages.
            self.client.expect(self, "json", "video")
            self.client.expect(self, "blob")
            self.assertEqual(self.client.next(timeout=1.0), ("timeout", None))
            open(go, "w").close()
            for _ in range(3):
                self.client.expect(self, "json", "video")
                self.client.expect(self, "blob")
            self.client.expect(self, "json", "state")
            self.box.close()

        with self.subTest("state-flood"):
            self.start("--misbehave", "state-flood", "--flood", "20001")
            self.welcome()
            states = []
            while len(states) < 20001:
                m = self.client.expect(self, "json", "state")
                states.append(m["locked"])
            self.assertEqual(states[-2:], [False, True])
            self.assertEqual(self.client.next(timeout=0.2), ("timeout", None))
            self.client.send(msg({"type": "video.start", "credit": 1}))  # then as usual
            self.client.expect(self, "json", "video")
            self.box.close()

    def test_keyupdate_flood(self):
        why = sb.KeyUpdater().check()
        if why is not None:
            self.skipTest(why)
        self.start("--misbehave", "keyupdate-flood")
        # A client over memory buffers sees the records themselves: after the
        # welcome, KeyUpdates and no data, each asking for the answer that
        # the client's OpenSSL then queues.
        self.client.close()
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        raw = socket.create_connection(("127.0.0.1", self.box.port), timeout=10)
        self.addCleanup(raw.close)
        inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = ctx.wrap_bio(inc, out)

        def pump():
            data = raw.recv(65536)
            self.assertTrue(data)
            inc.write(data)
            return len(data)

        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                raw.sendall(out.read())
                pump()
        tls.write(msg({"type": "hello", "id": 0, "version": 1, "viewer": "test", "video": "h264"}))
        raw.sendall(out.read())
        reader = sb.FrameReader(sb.BOX)
        while True:
            try:
                reader.feed(tls.read(65536))
            except ssl.SSLWantReadError:
                pump()
            item = reader.next()
            if item is not None:
                break
        self.assertEqual(item[1]["type"], "welcome")
        raw.sendall(out.read())
        received = data = 0
        while received < 1000 * 27:  # a KeyUpdate record is 27 bytes on the wire
            received += pump()
            try:
                data += len(tls.read(65536))
            except ssl.SSLWantReadError:
                pass
        self.assertEqual(data, 0)
        self.assertGreaterEqual(len(out.read()), 900 * 27)  # the answers the box asked for

    def test_command_line(self):
        proc = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(sb.__file__), "samplebox.py"),
                                 "--port", "0", "--stream", STREAM, "--once"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            pin = proc.stdout.readline().strip()
            ready = proc.stdout.readline().strip()
            self.assertRegex(pin, r"^pin [0-9a-f]{64}$")
            self.assertRegex(ready, r"^ready 127\.0\.0\.1:\d+$")
            c = Client(int(ready.rsplit(":", 1)[1]))
            self.assertEqual(c.pin, pin[4:])
            c.hello()
            self.assertEqual(c.next()[1]["type"], "welcome")
            c.send(msg({"type": "bye"}))
            self.assertEqual(c.next(), ("closed", "close_notify"))
            c.close()
            self.assertEqual(proc.wait(timeout=10), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.stdout.close()
            proc.stderr.close()


def check_png(testcase, png, width, height):
    testcase.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
    pos, idat, chunks = 8, b"", []
    while pos < len(png):
        n, tag = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + n]
        crc = struct.unpack(">I", png[pos + 8 + n:pos + 12 + n])[0]
        testcase.assertEqual(zlib.crc32(tag + body) & 0xFFFFFFFF, crc)
        chunks.append(tag)
        if tag == b"IHDR":
            testcase.assertEqual(struct.unpack(">II", body[:8]), (width, height))
        if tag == b"IDAT":
            idat += body
        pos += 12 + n
    testcase.assertEqual(chunks, [b"IHDR", b"IDAT", b"IEND"])
    testcase.assertEqual(len(zlib.decompress(idat)), height * (1 + 3 * width))


class Frames(unittest.TestCase):
    def test_reader_table(self):
        big = b"{" + b" " * (65536 - 2) + b"}"
        cases = [
            ("message", msg({"type": "bye"}), 1, "json"),
            ("short", frame(1, 0, b"{}")[:11], 1, None),
            ("reserved", frame(1, 0, b"{}", 1, 0), 1, "a header whose last two words are not 0"),
            ("blob 0", frame(3, 1, b""), 2, "a blob of 0 bytes, opcode 1"),
            ("blob opcode 3", frame(3, 3, b"a"), 2, "a blob of 1 bytes, opcode 3"),
            ("blob to box", frame(3, 1, b"a"), 1, "a blob from a viewer"),
            ("blob", frame(3, 2, b"a"), 2, "blob"),
            ("kind 2", frame(2, 0, b"{}"), 2, "a frame of kind 2"),
            ("json 0", frame(1, 0, b""), 2, "a JSON message of 0 bytes, opcode 0"),
            ("json opcode", frame(1, 1, b"{}"), 2, "a JSON message of 2 bytes, opcode 1"),
            ("json 65536", frame(1, 0, big), 2, "rejected"),
            ("json 65537", struct.pack("<IHHHH", 65537, 1, 0, 0, 0), 2, "a JSON message of 65537 bytes, opcode 0"),
            ("depth 4", msg({"type": "bye", "x": [[[1]]]}), 1, "json"),
            ("depth 5", msg({"type": "bye", "x": [[[[1]]]]}), 1, "a message nested deeper than 4 (or with a NUL)"),
            ("brackets in string", msg({"type": "bye", "text": "[[[[[[{{{{"}), 1, "json"),
            ("NUL", frame(1, 0, b'{"type":"bye"}\x00'), 1, "a message nested deeper than 4 (or with a NUL)"),
            ("array", frame(1, 0, b"[1]"), 1, "a message that is not a JSON object ()"),
            ("wrong side", msg({"type": "bye"}), 0, "rejected"),
        ]
        for name, data, accepts, want in cases:
            with self.subTest(name):
                r = sb.FrameReader(accepts)
                r.feed(data)
                try:
                    item = r.next()
                    got = None if item is None else item[0]
                except sb.ProtocolError as e:
                    got = str(e)
                self.assertEqual(got, want)

    def test_writers_follow_the_rules(self):
        self.assertEqual(sb.frame_json({"type": "bye"}), frame(1, 0, b'{"type":"bye"}'))
        self.assertEqual(sb.frame_blob(2, b"xy"), frame(3, 2, b"xy"))
        for bad in [(0, b"x"), (3, b"x"), (1, b"")]:
            with self.assertRaises(ValueError):
                sb.frame_blob(*bad)
        with self.assertRaises(ValueError):
            sb.frame_json({"type": "bye", "text": "x" * 65536})

    def test_chunks(self):
        stream = b"".join(msg({"type": "video", "seq": i, "key": False, "width": 1, "height": 1, "bytes": i + 1}) +
                          frame(3, 1, bytes([i]) * (i + 1)) for i in range(10))
        r = sb.FrameReader(sb.BOX)
        items = []
        for b in stream:
            r.feed(bytes([b]))
            item = r.next()
            while item is not None:
                items.append(item)
                item = r.next()
        self.assertEqual(len(items), 20)
        self.assertEqual(items[19], ("blob", (1, bytes([9]) * 10)))

    def test_check_table(self):
        cases = [
            ({"type": "welcome", "version": 1, "box": "b", "width": 1, "height": 32767, "scale": 8, "input": True,
              "locked": False, "video": "h264"}, sb.BOX, None),
            ({"type": "welcome", "version": 1, "box": "b", "width": 1, "height": 1, "scale": 9, "input": True,
              "locked": False, "video": "h264"}, sb.BOX, "welcome.scale: not a whole number in its range"),
            ({"type": "video", "seq": 0, "key": True, "width": 10.5, "height": 1, "bytes": 1}, sb.BOX,
             "video.width: not a whole number in its range"),
            ({"type": "hello", "version": 1, "viewer": "v", "video": "h264"}, sb.BOX,
             "hello is not this side's to send"),
            ({"type": "x" * 100}, sb.BOX, 'unknown type "(unprintable)"'),
            ({"type": "state"}, sb.BOX, "state: locked is missing"),
            ({"type": "error", "code": "auth", "text": "t" * 256}, sb.BOX,
             "error.text: not a string of its length (UTF-8, no control characters)"),
            ({"type": "wheel", "clicks": -100, "horizontal": 1}, sb.VIEWER, "wheel.horizontal: not true or false"),
            ({"type": "bye", "id": 2 ** 31}, sb.VIEWER, "id: not a whole number 0..2^31-1"),
            ({"type": "bye", "id": True}, sb.VIEWER, "id: not a whole number 0..2^31-1"),
        ]
        for m, side, text in cases:
            with self.subTest(text):
                self.assertEqual(sb.check_message(m, side)[1], text)


@unittest.skipUnless(os.path.isdir(os.path.join(SHARED, "h264")), "the shared H.264 streams are missing")
class H264(unittest.TestCase):
    def test_sizes_match_the_stream_table(self):
        seen = 0
        with open(os.path.join(SHARED, "h264", "streams.tsv")) as f:
            next(f)
            for line in f:
                name, _, size = line.split("\t")[:3]
                with self.subTest(name):
                    with open(os.path.join(SHARED, "h264", name), "rb") as s:
                        got = sb.stream_size(s.read())
                    self.assertEqual("%dx%d" % got, size)
                    seen += 1
        self.assertGreater(seen, 50)

    def test_access_units_cover_the_stream(self):
        with open(os.path.join(SHARED, "h264", "streams.tsv")) as f:
            rows = [line.split("\t") for line in f][1:]
        for name, frames in [(r[0], int(r[4])) for r in rows if r[0].startswith("x264_") and "mbaff" not in r[0]]:
            with self.subTest(name):
                with open(os.path.join(SHARED, "h264", name), "rb") as s:
                    data = s.read()
                aus = sb.access_units(data)
                self.assertEqual(len(aus), frames)
                self.assertTrue(aus[0][1])
                nals = b"".join(b"\x00\x00\x00\x01" + n for n in sb.split_nal_units(data))
                self.assertEqual(b"".join(a for a, _ in aus), nals)


class ProjectStreams(unittest.TestCase):
    """The streams kept with the project (tools/make-samplebox-streams.sh),
    which the box serves without the shared test data."""

    def rows(self):
        with open(os.path.join(sb.PROJECT_H264, "samplebox.tsv")) as f:
            return [line.rstrip("\n").split("\t") for line in f][1:]

    def test_sizes_and_access_units(self):
        rows = self.rows()
        self.assertEqual(sorted(r[0] for r in rows), sorted(["samplebox_desktop.264"] + list(sb.TESTCARDS.values())))
        for name, size, frames, _ in rows:
            with self.subTest(name):
                with open(os.path.join(sb.PROJECT_H264, name), "rb") as s:
                    data = s.read()
                self.assertEqual("%dx%d" % sb.stream_size(data), size)
                aus = sb.access_units(data)
                self.assertEqual(len(aus), int(frames))
                self.assertTrue(aus[0][1])

    @unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg is missing")
    def test_cards_are_still_and_decode_as_recorded(self):
        for name, size, frames, md5 in self.rows():
            with self.subTest(name):
                raw = subprocess.run(["ffmpeg", "-v", "error", "-i", os.path.join(sb.PROJECT_H264, name), "-f",
                                      "rawvideo", "-pix_fmt", "yuv420p", "-"], check=True,
                                     stdout=subprocess.PIPE).stdout
                self.assertEqual(hashlib.md5(raw).hexdigest(), md5)
                if name not in sb.TESTCARDS.values():
                    continue
                w, h = (int(v) for v in size.split("x"))
                n = w * h * 3 // 2
                pictures = {raw[i:i + n] for i in range(0, len(raw), n)}
                self.assertEqual(len(raw), n * int(frames))
                self.assertEqual(len(pictures), 1, "every picture of a card is the same")

    def test_command_line_picks_the_streams(self):
        for card, name in sb.TESTCARDS.items():
            args = sb.parse_args(["--testcard", card, "--stream", "ignored.264"])
            self.assertEqual(args.stream, os.path.join(sb.PROJECT_H264, name))
        with self.assertRaises(SystemExit):
            sb.parse_args(["--testcard", "1080"])
        saved = os.environ.get("KAV_TEST_SHARED_DIR")
        try:
            os.environ["KAV_TEST_SHARED_DIR"] = os.path.join(sb.PROJECT_H264, "no-such-folder")
            self.assertEqual(sb.default_stream(), os.path.join(sb.PROJECT_H264, "samplebox_desktop.264"))
        finally:
            if saved is None:
                del os.environ["KAV_TEST_SHARED_DIR"]
            else:
                os.environ["KAV_TEST_SHARED_DIR"] = saved


class Png(unittest.TestCase):
    def test_png(self):
        for w, h in [(1, 1), (7, 3), (640, 360)]:
            check_png(self, sb.make_png(w, h), w, h)


if __name__ == "__main__":
    unittest.main()
