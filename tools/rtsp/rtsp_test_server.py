#!/usr/bin/env python3
"""An RTSP 1.0 test server for the RTSP H.264 source (standard library only).

Serves one H.264 Annex B file on 127.0.0.1 with OPTIONS, DESCRIBE (SDP with
sprop-parameter-sets), SETUP (RTP interleaved on the connection), PLAY and
TEARDOWN, packetized as single NAL units, STAP-A or FU-A (see h264rtp.py),
and reproduces network faults on request:

    rtsp_test_server.py --file F [--port-file P] [--connections N] [options]

The port it listens on is written to --port-file (or printed). After
--connections connections (default 1) it exits; it also exits when nobody
connects for --idle-exit seconds. --help lists the faults.
"""
import argparse
import os
import select
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import h264rtp  # noqa: E402


def parse_args(argv=None):
    p = argparse.ArgumentParser(description="RTSP test server")
    p.add_argument("--file", help="H.264 Annex B file to serve")
    p.add_argument("--replay", help="RTP packets to send instead: one hexadecimal packet a line")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--connections", type=int, default=1)
    p.add_argument("--idle-exit", type=float, default=60.0)
    p.add_argument("--mode", choices=("single", "stap", "fu"), default="fu")
    p.add_argument("--size", type=int, default=1400, help="largest payload before FU-A")
    p.add_argument("--fps", type=float, default=0, help="pace access units (0: as fast as possible)")
    p.add_argument("--seq-start", type=int, default=0)
    p.add_argument("--channels", type=int, default=0, help="first interleaved channel (0 or 2)")
    p.add_argument("--drop", default="", help="packet indices to drop, comma-separated")
    p.add_argument("--dup", default="", help="packet indices to send twice")
    p.add_argument("--swap", default="", help="packet indices to exchange with the next one")
    p.add_argument("--split-pause", type=float, default=0, help="pause between a response's headers and body")
    p.add_argument("--control", choices=("relative", "absolute", "none", "long"), default="relative",
                   help="the video section's a=control (long: a relative name of 2,100 characters)")
    p.add_argument("--content-base", choices=("slash", "noslash", "none", "path"), default="slash",
                   help="path: the request URL without its query, with a slash (as GStreamer's server)")
    p.add_argument("--session-control", choices=("none", "star", "relative", "absolute"), default="none",
                   help="a session-level a=control: '*', 'agg', or the absolute URL of 'agg'")
    p.add_argument("--strict-aggregate", action="store_true",
                   help="answer 404 to PLAY and TEARDOWN not sent to the aggregate control URL")
    p.add_argument("--options-501", action="store_true")
    p.add_argument("--options-status-line", help="the status line that answers OPTIONS")
    p.add_argument("--trickle", default="", help="answer this method one byte at a time")
    p.add_argument("--trickle-gap", type=float, default=0.15, help="seconds between trickled bytes")
    p.add_argument("--play-seconds", type=float, default=0, help="close after playing this long (0: never)")
    p.add_argument("--repeat-first-au", action="store_true",
                   help="send the first access unit again after the stream: the decoder then gives every picture")
    p.add_argument("--flood-unit", action="store_true",
                   help="after the first access unit, filler units without a marker, 30 MB/s until the client goes")
    p.add_argument("--close-after", type=int, default=-1, help="close after this many packets")
    p.add_argument("--stall-after", type=int, default=-1, help="send nothing more after this many packets")
    p.add_argument("--huge-describe", action="store_true", help="a 3 MiB DESCRIBE body")
    p.add_argument("--huge-content-length", action="store_true")
    p.add_argument("--desync-after", type=int, default=-1, help="a byte out of framing after this many packets")
    p.add_argument("--loop", action="store_true", help="send the stream again and again")
    p.add_argument("--close-at-end", action="store_true", help="close once every packet went")
    p.add_argument("--log", help="append one line a request and 'sent I T' for each access unit's last packet")
    return p.parse_args(argv)


def indices(text):
    return {int(x) for x in text.split(",") if x.strip()}


class Session:
    def __init__(self, args, conn, packets, sps, pps):
        self.a, self.conn, self.packets, self.sps, self.pps = args, conn, packets, sps, pps
        self.buf = b""
        self.playing = False
        self.aggregate = None
        self.log = open(args.log, "a") if args.log else None

    def note(self, text):
        if self.log:
            self.log.write(text + "\n")
            self.log.flush()

    def read_request(self):
        while b"\r\n\r\n" not in self.buf:
            data = self.conn.recv(65536)
            if not data:
                return None
            self.buf += data
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, uri = lines[0].split(" ")[:2]
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().lower()] = v.strip()
        return method, uri, headers

    def respond(self, status, reason, cseq, headers=(), body=b"", status_line=None, trickle=False):
        head = (status_line or "RTSP/1.0 %d %s" % (status, reason)) + "\r\nCSeq: %s\r\n" % cseq
        for k, v in headers:
            head += "%s: %s\r\n" % (k, v)
        length = len(body)
        if self.a.huge_content_length and body:
            length = 1 << 40
        if body:
            head += "Content-Length: %d\r\n" % length
        head += "\r\n"
        if trickle:
            for b in head.encode() + body:
                self.conn.sendall(bytes([b]))
                time.sleep(self.a.trickle_gap)
        elif self.a.split_pause > 0:
            self.conn.sendall(head.encode())
            time.sleep(self.a.split_pause)
            self.conn.sendall(body)
        else:
            self.conn.sendall(head.encode() + body)

    def content_base(self, uri):
        if self.a.content_base == "slash":
            return uri.rstrip("/") + "/"
        if self.a.content_base == "noslash":
            return uri.rstrip("/")
        if self.a.content_base == "path":
            return uri.split("?", 1)[0].rstrip("/") + "/"
        return None

    def sdp(self, uri):
        import base64
        sets = base64.b64encode(self.sps).decode() + "," + base64.b64encode(self.pps).decode()
        lines = ["v=0", "o=- 0 0 IN IP4 127.0.0.1", "s=kav test", "t=0 0"]
        # The aggregate control URL by RFC 2326 C.1.1, for --strict-aggregate.
        base = self.content_base(uri) or uri
        self.aggregate = base
        if self.a.session_control == "star":
            lines.append("a=control:*")
        elif self.a.session_control == "relative":
            lines.append("a=control:agg")
            self.aggregate = base + ("agg" if base.endswith("/") else "/agg")
        elif self.a.session_control == "absolute":
            self.aggregate = uri.rstrip("/") + "/agg"
            lines.append("a=control:" + self.aggregate)
        lines += ["m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000",
                  "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=" + sets]
        if self.a.control == "relative":
            lines.append("a=control:track1")
        elif self.a.control == "absolute":
            lines.append("a=control:" + uri.rstrip("/") + "/track1")
        elif self.a.control == "long":
            lines.append("a=control:" + "t" * 2100)
        body = ("\r\n".join(lines) + "\r\n").encode()
        if self.a.huge_describe:
            body += b"a=x-pad:" + b"p" * (3 << 20) + b"\r\n"
        return body

    def serve(self):
        while True:
            req = self.read_request()
            if req is None:
                return
            method, uri, h = req
            self.note("%s %s" % (method, uri))
            cseq = h.get("cseq", "0")
            trickle = method == self.a.trickle
            if (method in ("PLAY", "TEARDOWN") and self.a.strict_aggregate and self.aggregate is not None
                    and uri != self.aggregate):
                self.respond(404, "Not Found", cseq)
                continue
            if method == "OPTIONS":
                if self.a.options_501:
                    self.respond(501, "Not Implemented", cseq)
                else:
                    self.respond(200, "OK", cseq, [("Public", "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN")],
                                 status_line=self.a.options_status_line, trickle=trickle)
            elif method == "DESCRIBE":
                hdrs = [("Content-Type", "application/sdp")]
                base = self.content_base(uri)
                if base is not None:
                    hdrs.append(("Content-Base", base))
                self.respond(200, "OK", cseq, hdrs, self.sdp(uri))
            elif method == "SETUP":
                ch = self.a.channels
                self.respond(200, "OK", cseq, [("Session", "5EED1234;timeout=60"),
                                               ("Transport", "RTP/AVP/TCP;unicast;interleaved=%d-%d" % (ch, ch + 1))])
            elif method == "PLAY":
                self.respond(200, "OK", cseq, [("Session", "5EED1234"), ("Range", "npt=0.000-")])
                if not self.play():
                    return
            elif method == "TEARDOWN":
                self.respond(200, "OK", cseq, [("Session", "5EED1234")], trickle=trickle)
                return
            else:
                self.respond(405, "Method Not Allowed", cseq)

    def flood(self):
        """The first access unit, then filler units of the same picture (no
        marker), 30 MB a second, until the client goes: one access unit
        without end."""
        ch = self.a.channels
        first = h264rtp.access_units(h264rtp.nal_units(self.a.file_bytes))[0]
        filler = b"\x0c" + b"\xff" * 59998 + b"\x80"
        seq = 0
        start = time.monotonic()
        while time.monotonic() - start < 600:
            for u in first if seq == 0 else [filler]:
                pkt = h264rtp.rtp_header(seq, 0, False) + u
                seq += 1
                self.conn.sendall(struct.pack("!BBH", 0x24, ch, len(pkt)) + pkt)
            time.sleep(0.002)
        return False

    def play(self):
        """Sends the packets; False when the connection is to end."""
        if self.a.flood_unit:
            return self.flood()
        ch = self.a.channels
        self.conn.setblocking(True)
        start = time.monotonic()
        sent = 0
        au = 0
        while True:
            for pkt in self.packets:
                if sent == self.a.close_after or (self.a.play_seconds > 0 and
                                                  time.monotonic() - start > self.a.play_seconds):
                    self.conn.close()
                    return False
                if sent == self.a.stall_after:
                    # Keep the connection, send nothing, until the client goes.
                    self.note("stalled")
                    while self.conn.recv(65536):
                        pass
                    return False
                if sent == self.a.desync_after:
                    self.conn.sendall(b"#")
                self.conn.sendall(struct.pack("!BBH", 0x24, ch, len(pkt)) + pkt)
                # RTCP on the second channel now and then: skipped by the client.
                if sent % 50 == 0:
                    self.conn.sendall(struct.pack("!BBH", 0x24, ch + 1, 8) + b"\x80\xc8\x00\x01" + b"\x00" * 4)
                sent += 1
                if pkt[1] & 0x80:
                    self.note("sent %d %.6f" % (au, time.time()))
                    au += 1
                    if self.a.fps > 0:
                        delay = start + au / self.a.fps - time.monotonic()
                        if delay > 0:
                            time.sleep(delay)
            if not self.a.loop:
                if self.a.close_at_end:
                    self.conn.close()
                    return False
                # A sender report every half second until the next request,
                # as a live server keeps the connection busy.
                while not select.select([self.conn], [], [], 0.5)[0]:
                    self.conn.sendall(struct.pack("!BBH", 0x24, ch + 1, 8) + b"\x80\xc8\x00\x01" + b"\x00" * 4)
                return True


def load(args):
    if args.replay:
        with open(args.replay) as f:
            packets = [bytes.fromhex(line.strip()) for line in f if line.strip() and not line.startswith("#")]
        with open(args.file, "rb") as f:
            sps, pps = h264rtp.sps_pps(h264rtp.nal_units(f.read()))
        return packets, sps, pps
    with open(args.file, "rb") as f:
        args.file_bytes = f.read()
    units = h264rtp.nal_units(args.file_bytes)
    sps, pps = h264rtp.sps_pps(units)
    if args.repeat_first_au:
        units = units + h264rtp.access_units(units)[0]
    packets = h264rtp.packetize(units, args.mode, args.size, seq0=args.seq_start)
    packets = h264rtp.apply_faults(packets, indices(args.drop), indices(args.dup), indices(args.swap))
    return packets, sps, pps


def main(argv=None):
    args = parse_args(argv)
    packets, sps, pps = load(args)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(8)
    port = srv.getsockname()[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    else:
        print(port, flush=True)
    srv.settimeout(args.idle_exit)
    threads = []
    for _ in range(args.connections):
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            break
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def run(c=conn):
            try:
                Session(args, c, packets, sps, pps).serve()
            except OSError:
                pass
            finally:
                try:
                    c.close()
                except OSError:
                    pass
        t = threading.Thread(target=run, daemon=True)
        t.start()
        threads.append(t)
    for t in threads:
        t.join(args.idle_exit)
    srv.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
