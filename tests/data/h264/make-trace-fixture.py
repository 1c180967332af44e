#!/usr/bin/env python3
"""Writes trace_headers.tsv: the header fields that ffmpeg's trace_headers
bitstream filter reports for the first NAL units of a few streams of the
shared H.264 test data. The decoder's parameter-set and slice-header tests
compare their own parse against it, on every build (no ffmpeg needed then).

Run from this folder: ./make-trace-fixture.py ../../../../shared/testdata/h264
"""
import re
import subprocess
import sys

STREAMS = [  # (file, number of NAL units of interest to keep)
    ("BA1_FT_C.264", 60),               # Baseline, several slices a picture
    ("HPCAQ2LQ_BRCM_B.264", 40),        # High, CABAC, scaling lists
    ("x264_mbaff_cabac.264", 40),       # MBAFF, B pictures
    ("PPH10I1_Panasonic_A.264", 40),    # High 10 Intra
    ("x264_444_8bit_cabac.264", 40),    # High 4:4:4
]

KEEP = {
    "Sequence Parameter Set": "SPS",
    "Picture Parameter Set": "PPS",
    "Slice Header": "SLICE",
}

FIELDS = re.compile(r"^\[trace_headers @ [^\]]*\] (\d+)\s+(\S+)\s+([01]+) = (-?\d+)$")
TITLE = re.compile(r"^\[trace_headers @ [^\]]*\] ([A-Za-z][A-Za-z0-9 ]*)$")


def scaling_lists(fields):
    """Lists as parsed (before fall-back), by index, from the delta_scale values."""
    out = {}
    cur = None
    for name, value in fields:
        m = re.match(r"(?:seq|pic)_scaling_list_present_flag\[(\d+)\]", name)
        if m:
            cur = int(m.group(1)) if value == 1 else None
            if cur is not None:
                out[cur] = []
            continue
        if name.startswith("delta_scale") and cur is not None:
            out[cur].append(value)
    lists = {}
    for i, deltas in out.items():
        size = 16 if i < 6 else 64
        last = nxt = 8
        vals = []
        k = 0
        for j in range(size):
            if nxt != 0:
                nxt = (last + deltas[k]) % 256
                k += 1
                if j == 0 and nxt == 0:
                    vals = None  # use-default
                    break
            vals.append(last if nxt == 0 else nxt)
            last = vals[-1]
        if vals is not None:
            lists[i] = vals
    return lists


def main():
    base = sys.argv[1]
    rows = []
    for name, keep in STREAMS:
        if keep == 0:
            continue
        proc = subprocess.run(
            ["ffmpeg", "-hide_banner", "-i", f"{base}/{name}", "-c", "copy", "-bsf:v", "trace_headers",
             "-f", "null", "-"], capture_output=True, text=True)
        units = []
        cur = None
        in_extradata = False
        for line in proc.stderr.splitlines():
            if line.endswith("] Extradata"):
                in_extradata = True
                continue
            if "] Packet:" in line:
                in_extradata = False
                continue
            m = TITLE.match(line)
            if m and not FIELDS.match(line):
                title = m.group(1).strip()
                cur = None
                if title in KEEP and not in_extradata:
                    cur = [KEEP[title], []]
                    units.append(cur)
                continue
            m = FIELDS.match(line)
            if m and cur is not None:
                pos, field, bits, value = int(m.group(1)), m.group(2), m.group(3), int(m.group(4))
                cur[1].append((field, value, pos + len(bits)))
        index = 0
        for kind, fields in units[:keep]:
            plain = [(f, v) for f, v, _ in fields]
            pairs = []
            for f, v, end in fields:
                if f in ("forbidden_zero_bit", "nal_unit_type", "rbsp_stop_one_bit", "rbsp_alignment_zero_bit",
                         "cabac_alignment_one_bit") or f.startswith("delta_scale") or f.startswith("offset_for_ref_frame"):
                    continue
                pairs.append(f"{f}={v}")
            if kind == "SLICE":
                # The first bit of slice_data(), counted from the NAL header byte.
                ends = [end for f, v, end in fields if f not in ("cabac_alignment_one_bit",)]
                pairs.append(f"header_end_bit={ends[-1]}")
            for i, vals in sorted(scaling_lists(plain).items()):
                pairs.append(f"scaling_list[{i}]=" + ".".join(str(v) for v in vals))
            rows.append(f"{name}\t{index}\t{kind}\t" + " ".join(pairs))
            index += 1
    with open("trace_headers.tsv", "w") as f:
        f.write("# stream\tunit (SPS, PPS and slices in stream order)\tkind\tfield=value ... "
                "(ffmpeg -bsf:v trace_headers)\n")
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
