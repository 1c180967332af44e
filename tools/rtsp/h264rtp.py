"""H.264 over RTP for the RTSP test server and the oracles (standard library
only): Annex B splitting, an RFC 6184 packetizer (single NAL units, STAP-A,
FU-A at a chosen size) with chosen faults, and a model of the client's
depacketizer rules (sequence gaps, FU-A runs, STAP-A, the 4 MiB unit limit).
"""
import struct

START = b"\x00\x00\x00\x01"
MAX_FU = 4194304


def nal_units(data):
    """The NAL units of an Annex B stream, without start codes (trailing
    zero bytes of a unit belong to the next start code)."""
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
        e = starts[k + 1] - 3 if k + 1 < len(starts) else n
        unit = data[s:e]
        while unit.endswith(b"\x00"):
            unit = unit[:-1]
        if unit:
            units.append(unit)
    return units


def access_units(units):
    """Groups units into access units: a new one begins at an access unit
    delimiter, SEI or parameter set after a slice, or at a slice whose first
    macroblock is 0."""
    aus, cur, seen_slice = [], [], False
    for u in units:
        t = u[0] & 0x1F
        first_mb_zero = len(u) > 1 and (u[1] & 0x80) != 0
        starts = (t in (6, 7, 8, 9) and seen_slice) or (t in (1, 5) and first_mb_zero and seen_slice)
        if starts and cur:
            aus.append(cur)
            cur, seen_slice = [], False
        cur.append(u)
        if t in (1, 5):
            seen_slice = True
    if cur:
        aus.append(cur)
    return aus


def sps_pps(units):
    sps = next((u for u in units if u[0] & 0x1F == 7), None)
    pps = next((u for u in units if u[0] & 0x1F == 8), None)
    return sps, pps


def rtp_header(seq, ts, marker, pt=96, ssrc=0x1234ABCD):
    return struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc)


def payloads(au, mode, size):
    """RTP payloads for one access unit. mode: 'single' (one unit a packet,
    units larger than `size` as FU-A), 'stap' (small units aggregated in
    STAP-A, large ones as FU-A), 'fu' (FU-A for every unit larger than
    `size`, the rest single)."""
    out = []
    pending = []

    def flush_stap():
        if len(pending) == 1:
            out.append(pending[0])
        elif pending:
            nri = max(u[0] & 0x60 for u in pending)
            out.append(bytes([nri | 24]) + b"".join(struct.pack("!H", len(u)) + u for u in pending))
        pending.clear()

    for u in au:
        if len(u) > size:
            flush_stap()
            hdr, body = u[0], u[1:]
            step = max(1, size - 2)
            for k in range(0, len(body), step):
                frag = body[k:k + step]
                fu = hdr & 0x1F
                if k == 0:
                    fu |= 0x80
                if k + step >= len(body):
                    fu |= 0x40
                out.append(bytes([(hdr & 0xE0) | 28, fu]) + frag)
        elif mode == "stap":
            if pending and 1 + sum(2 + len(p) for p in pending) + 2 + len(u) > size:
                flush_stap()
            pending.append(u)
        else:
            out.append(u)
    flush_stap()
    return out


def packetize(units, mode="fu", size=1400, seq0=0, pt=96, fps=30):
    """RTP packets for a list of NAL units; the marker is set on each access
    unit's last packet, timestamps advance 90000 / fps per access unit."""
    packets, seq = [], seq0
    for i, au in enumerate(access_units(units)):
        ps = payloads(au, mode, size)
        for k, p in enumerate(ps):
            packets.append(rtp_header(seq, i * (90000 // fps), k == len(ps) - 1, pt) + p)
            seq += 1
    return packets


def apply_faults(packets, drop=(), dup=(), swap=()):
    """Drops, duplicates and swaps chosen packets (indices of the clean list;
    a swap of i exchanges packets i and i + 1)."""
    order = list(range(len(packets)))
    for i in swap:
        if i + 1 < len(order):
            order[i], order[i + 1] = order[i + 1], order[i]
    out = []
    for i in order:
        if i in drop:
            continue
        out.append(packets[i])
        if i in dup:
            out.append(packets[i])
    return out


class Depacketizer:
    """The client's depacketizing rules, as a model."""

    def __init__(self):
        self.out = bytearray()
        self.nal_count = self.frame_count = self.gap_count = 0
        self.last_seq = None
        self.fu = None

    def write(self, unit):
        self.out += START + unit
        self.nal_count += 1

    def packet(self, pkt):
        if len(pkt) < 12 or pkt[0] >> 6 != 2:
            return 8
        cc, ext, pad = pkt[0] & 15, pkt[0] & 0x10, pkt[0] & 0x20
        pos = 12 + 4 * cc
        if pos > len(pkt):
            return 8
        if ext:
            if len(pkt) - pos < 4:
                return 8
            words = struct.unpack("!H", pkt[pos + 2:pos + 4])[0]
            pos += 4 + 4 * words
            if pos > len(pkt):
                return 8
        end = len(pkt)
        if pad:
            if end == pos or pkt[-1] == 0 or pkt[-1] > end - pos:
                return 8
            end -= pkt[-1]
        seq = struct.unpack("!H", pkt[2:4])[0]
        if self.last_seq is not None and seq != (self.last_seq + 1) & 0xFFFF:
            self.gap_count += 1
            self.fu = None
        self.last_seq = seq
        if pkt[1] & 0x80:
            self.frame_count += 1
        p = pkt[pos:end]
        if not p:
            return 0
        t = p[0] & 0x1F
        if 1 <= t <= 23:
            self.write(p)
        elif t == 24:
            i = 1
            while len(p) - i >= 2:
                n = struct.unpack("!H", p[i:i + 2])[0]
                i += 2
                if n > len(p) - i:
                    break
                if n:
                    self.write(p[i:i + n])
                i += n
        elif t == 28:
            if len(p) < 2:
                return 8
            fu = p[1]
            if fu & 0x80:
                self.fu = bytearray([(p[0] & 0xE0) | (fu & 0x1F)])
            elif self.fu is None:
                return 0
            if len(self.fu) + len(p) - 2 > MAX_FU:
                self.fu = None
                return 2
            self.fu += p[2:]
            if fu & 0x40:
                self.write(bytes(self.fu))
                self.fu = None
        return 0


def depacketize(packets):
    d = Depacketizer()
    statuses = [d.packet(p) for p in packets]
    return bytes(d.out), d.nal_count, d.frame_count, d.gap_count, statuses
