#!/usr/bin/env python3
"""Splices three monochrome H.264 streams of one geometry and one frame-type sequence (one slice per picture,
frames only, no weighted prediction, scaling matrices or memory management operations: what libx264 writes
with -bf 0 -x264-params weightp=0) into one stream with separate colour planes: the first stream's sequence parameter set is rewritten
for chroma_format_idc 3 with separate_colour_plane_flag, every slice header gets colour_plane_id, and the
slices of the three streams are interleaved picture by picture (Y, Cb, Cr). Decoding the result must give
each plane exactly as decoding its own stream gives its luma.
usage: splice-h264-colour-planes.py Y.264 CB.264 CR.264 OUT.264"""
import sys

from h264nal import Bits, escape, nal_units, to_rbsp, ue_bits, unescape


def rewrite_sps(payload):
    b = Bits(payload)
    b.u(8)
    b.u(8)
    level = b.u(8)
    sps_id = b.ue()
    if b.ue() != 0:
        raise SystemExit('the Y stream is not monochrome')
    head = format(244, '08b') + '00000000' + format(level, '08b') + ue_bits(sps_id) + ue_bits(3) + '1'
    return to_rbsp(head + b.rest())


def parse_sps(payload):
    b = Bits(payload)
    b.u(24)
    b.ue()
    if b.ue() != 0:
        raise SystemExit('the Y stream is not monochrome')
    b.ue(), b.ue(), b.u(1)
    if b.u(1):
        raise SystemExit('scaling matrices are not handled')
    p = {'log2fn': b.ue() + 4, 'poc': b.ue()}
    if p['poc'] == 1:
        raise SystemExit('picture order count type 1 is not handled')
    if p['poc'] == 0:
        p['log2poc'] = b.ue() + 4
    return p


def parse_pps(payload):
    b = Bits(payload)
    b.ue(), b.ue()
    p = {'cabac': b.u(1), 'bottom': b.u(1)}
    if b.ue() != 0:
        raise SystemExit('slice groups are not handled')
    b.ue(), b.ue()
    if b.u(1) or b.u(2):
        raise SystemExit('weighted prediction is not handled')
    b.se(), b.se(), b.se()
    p['deblock'], p['constrained'], p['redundant'] = b.u(1), b.u(1), b.u(1)
    return p


def add_plane_id(payload, plane, hdr, sps, pps):
    """The slice with colour_plane_id after pic_parameter_set_id. In CAVLC slices the data follows the header
    bit for bit; in CABAC slices it starts at the next byte, so the header is read to its end and the
    alignment bits are written anew."""
    b = Bits(payload)
    first, stype, ppsid = b.ue(), b.ue(), b.ue()
    head = ue_bits(first) + ue_bits(stype) + ue_bits(ppsid) + format(plane, '02b')
    if not pps['cabac']:
        return to_rbsp(head + b.rest())
    start = b.pos
    b.u(sps['log2fn'])
    if hdr & 31 == 5:
        b.ue()
    if sps['poc'] == 0:
        b.u(sps['log2poc'])
        if pps['bottom']:
            b.se()
    if pps['redundant']:
        b.ue()
    intra = stype % 5 == 2
    if not intra:
        if stype % 5 != 0:
            raise SystemExit('only I and P slices are handled')
        if b.u(1):
            b.ue()
        if b.u(1):
            while True:
                idc = b.ue()
                if idc == 3:
                    break
                b.ue()
    if hdr & 0x60:
        if hdr & 31 == 5:
            b.u(2)
        elif b.u(1):
            raise SystemExit('memory management operations are not handled')
    if not intra:
        b.ue()
    b.se()
    if pps['deblock'] and b.ue() != 1:
        b.se(), b.se()
    head += b.bits[start:b.pos]
    head += '1' * (-len(head) % 8)
    data = payload[(b.pos + 7) // 8:]
    return bytes(int(head[i:i + 8], 2) for i in range(0, len(head), 8)) + data


def main():
    streams = [nal_units(open(f, 'rb').read()) for f in sys.argv[1:4]]
    slices = [[u for u in s if u[0] & 31 in (1, 5)] for s in streams]
    if len({len(s) for s in slices}) != 1:
        raise SystemExit('the streams differ in their number of slices')
    out = bytearray()
    put = lambda hdr, rbsp: out.extend(b'\x00\x00\x00\x01' + bytes([hdr]) + escape(rbsp))
    sps = pps = None
    for u in streams[0]:
        if u[0] & 31 == 7:
            sps = parse_sps(unescape(u[1:]))
            put(u[0], rewrite_sps(unescape(u[1:])))
        elif u[0] & 31 == 8:
            pps = parse_pps(unescape(u[1:]))
            put(u[0], unescape(u[1:]))
    for k in range(len(slices[0])):
        for plane in range(3):
            u = slices[plane][k]
            put(u[0], add_plane_id(unescape(u[1:]), plane, u[0], sps, pps))
    open(sys.argv[4], 'wb').write(out)


main()
