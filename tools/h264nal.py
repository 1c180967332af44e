"""NAL units, emulation prevention and exp-Golomb bits of H.264 streams, for the fixture makers that rewrite
stock-encoder streams (parameter sets, slice headers). Bits are kept as a string of '0'/'1': the streams are
small and rewriting is mostly slicing and splicing bit runs."""


def nal_units(data):
    """The NAL units of an Annex B byte stream, without start codes or trailing zero bytes."""
    starts, i = [], 0
    while True:
        j = data.find(b'\x00\x00\x01', i)
        if j < 0:
            break
        starts.append(j + 3)
        i = j + 3
    units = []
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        while e > s and data[e - 1] == 0:
            e -= 1
        units.append(data[s:e])
    return units


def unescape(b):
    out, zeros = bytearray(), 0
    for x in b:
        if zeros >= 2 and x == 3:
            zeros = 0
            continue
        out.append(x)
        zeros = zeros + 1 if x == 0 else 0
    return bytes(out)


def escape(b):
    out, zeros = bytearray(), 0
    for x in b:
        if zeros >= 2 and x <= 3:
            out.append(3)
            zeros = 0
        out.append(x)
        zeros = zeros + 1 if x == 0 else 0
    return bytes(out)


class Bits:
    def __init__(self, rbsp):
        self.bits = ''.join(format(x, '08b') for x in rbsp)
        self.end = self.bits.rstrip('0')[:-1]  # payload without the stop bit and alignment
        self.pos = 0

    def u(self, n):
        v = int(self.bits[self.pos:self.pos + n], 2) if n else 0
        self.pos += n
        return v

    def ue(self):
        z = 0
        while self.bits[self.pos] == '0':
            z += 1
            self.pos += 1
        self.pos += 1
        return (1 << z) - 1 + self.u(z)

    def se(self):
        v = self.ue()
        return (v + 1) // 2 if v & 1 else -(v // 2)

    def rest(self):
        return self.end[self.pos:]


def u_bits(n, v):
    return format(v, '0%db' % n) if n else ''


def ue_bits(v):
    s = format(v + 1, 'b')
    return '0' * (len(s) - 1) + s


def to_rbsp(bits):
    """Payload bits with the stop bit and alignment added."""
    bits += '1'
    bits += '0' * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
