"""Tests of the RTSP test server and its packetizer (python3 -m unittest)."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import h264rtp  # noqa: E402
import rtsp_test_server  # noqa: E402

SHARED = os.path.join(HERE, "..", "..", "..", "shared", "testdata", "h264")
SMALL = os.path.join(SHARED, "x264_cavlc_baseline.264")


def units_of(path):
    with open(path, "rb") as f:
        return h264rtp.nal_units(f.read())


class ServerThread:
    """The server on a thread, for one connection."""

    def __init__(self, *args):
        self.dir = tempfile.mkdtemp()
        self.port_file = os.path.join(self.dir, "port")
        argv = ["--port-file", self.port_file, "--idle-exit", "20"] + list(args)
        self.thread = threading.Thread(target=rtsp_test_server.main, args=(argv,), daemon=True)
        self.thread.start()
        for _ in range(200):
            if os.path.exists(self.port_file):
                break
            time.sleep(0.05)
        with open(self.port_file) as f:
            self.port = int(f.read())

    def close(self):
        self.thread.join(30)
        shutil.rmtree(self.dir, ignore_errors=True)


def request(sock, text):
    sock.sendall(text.encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += sock.recv(65536)
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode(), rest


@unittest.skipUnless(os.path.exists(SMALL), "no shared test data")
class PacketizerTest(unittest.TestCase):
    def test_every_mode_gives_back_the_units(self):
        units = units_of(SMALL)
        for mode, size in (("single", 1400), ("stap", 1400), ("fu", 100), ("fu", 3)):
            with self.subTest(mode=mode, size=size):
                packets = h264rtp.packetize(units, mode, size, seq0=65530)
                out, nals, frames, gaps, statuses = h264rtp.depacketize(packets)
                self.assertEqual(h264rtp.nal_units(out), units)
                self.assertEqual(gaps, 0)
                self.assertEqual(frames, len(h264rtp.access_units(units)))
                self.assertEqual(set(statuses), {0})
                kinds = {p[12] & 0x1F for p in packets}
                self.assertIn(28 if mode == "fu" else (24 if mode == "stap" else 1), kinds)

    def test_faults(self):
        packets = h264rtp.packetize(units_of(SMALL), "fu", 300)
        n = len(packets)
        self.assertEqual(len(h264rtp.apply_faults(packets, drop={1, 2})), n - 2)
        self.assertEqual(len(h264rtp.apply_faults(packets, dup={1})), n + 1)
        swapped = h264rtp.apply_faults(packets, swap={4})
        self.assertEqual((swapped[4], swapped[5]), (packets[5], packets[4]))
        self.assertEqual(h264rtp.depacketize(h264rtp.apply_faults(packets, drop={3}))[3], 1)


@unittest.skipUnless(os.path.exists(SMALL), "no shared test data")
class ServerTest(unittest.TestCase):
    def test_options_501_and_relative_control(self):
        srv = ServerThread("--file", SMALL, "--options-501", "--content-base", "none", "--channels", "2")
        try:
            url = "rtsp://127.0.0.1:%d/cam" % srv.port
            with socket.create_connection(("127.0.0.1", srv.port)) as s:
                head, _ = request(s, "OPTIONS %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % url)
                self.assertTrue(head.startswith("RTSP/1.0 501"))
                head, rest = request(s, "DESCRIBE %s RTSP/1.0\r\nCSeq: 2\r\n\r\n" % url)
                self.assertNotIn("Content-Base", head)
                self.assertIn("a=control:track1", rest.decode())
                head, _ = request(s, "SETUP %s/track1 RTSP/1.0\r\nCSeq: 3\r\n\r\n" % url)
                self.assertIn("interleaved=2-3", head)
                request(s, "TEARDOWN %s RTSP/1.0\r\nCSeq: 4\r\n\r\n" % url)
        finally:
            srv.close()

    def test_strict_aggregate_like_gstreamer(self):
        srv = ServerThread("--file", SMALL, "--content-base", "path", "--session-control", "star",
                           "--strict-aggregate")
        try:
            url = "rtsp://127.0.0.1:%d/cam?x=1" % srv.port
            base = "rtsp://127.0.0.1:%d/cam/" % srv.port
            with socket.create_connection(("127.0.0.1", srv.port)) as s:
                head, rest = request(s, "DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % url)
                self.assertIn("Content-Base: " + base, head)
                self.assertIn("a=control:*\r\nm=video", rest.decode())
                request(s, "SETUP %strack1 RTSP/1.0\r\nCSeq: 2\r\n\r\n" % base)
                head, _ = request(s, "PLAY %s RTSP/1.0\r\nCSeq: 3\r\n\r\n" % url)
                self.assertTrue(head.startswith("RTSP/1.0 404"))
                head, _ = request(s, "TEARDOWN %s RTSP/1.0\r\nCSeq: 4\r\n\r\n" % base)
                self.assertTrue(head.startswith("RTSP/1.0 200"))
        finally:
            srv.close()

    def test_huge_content_length(self):
        srv = ServerThread("--file", SMALL, "--huge-content-length")
        try:
            with socket.create_connection(("127.0.0.1", srv.port)) as s:
                head, _ = request(s, "DESCRIBE rtsp://127.0.0.1/x RTSP/1.0\r\nCSeq: 1\r\n\r\n")
                self.assertIn("Content-Length: 1099511627776", head)
        finally:
            srv.close()

    @unittest.skipUnless(shutil.which("ffmpeg"), "no ffmpeg")
    def test_ffmpeg_as_client_gets_the_units(self):
        for mode in ("single", "stap", "fu"):
            with self.subTest(mode=mode):
                srv = ServerThread("--file", SMALL, "--mode", mode, "--size", "500", "--close-at-end")
                try:
                    out = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "fatal", "-rtsp_transport", "tcp",
                                          "-i", "rtsp://127.0.0.1:%d/s" % srv.port, "-c", "copy", "-f", "h264", "-"],
                                         capture_output=True, timeout=60).stdout
                finally:
                    srv.close()
                def slices(u):
                    return [x for x in u if x[0] & 0x1F not in (7, 8)]
                self.assertEqual(slices(h264rtp.nal_units(out)), slices(units_of(SMALL)))


if __name__ == "__main__":
    unittest.main()
