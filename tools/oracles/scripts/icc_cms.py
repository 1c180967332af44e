#!/usr/bin/env python3
"""ICC profiles as LittleCMS (python3-pil ImageCms) reads and applies them,
for the colour-management tests.

One case a line, fields split by spaces, bytes as hexadecimal:

  profile NAME BYTES CLASS,SPACE,PCS,VERSION,DESCRIPTION
      every profile of /usr/share/color/icc (Debian's icc-profiles-free), as
      LittleCMS reads its header and description (the description as hex,
      "-" when it has none);
  grid NAME PNG RGB
      a 64 x 64 PNG of the 4,096 colours of a 16-level grid (alpha varying)
      carrying the profile NAME in iCCP, and the RGB that LittleCMS gives for
      those colours converted to its built-in sRGB (relative colorimetric,
      no precalculated tables); the profiles are the named ones of the
      shared folder and RGB profiles written here: lut8 and lut16 A2B0 tags
      with XYZ and Lab PCS (lut8 XYZ answered through its lut16 twin, see
      lut8_xyz_twin), and parametric tone curves;
  lut NAME PROFILE -
      the profiles written here, for the tests of their tables.
"""
import io
import math
import os
import struct
import sys

try:
    from PIL import Image, ImageCms
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

FOLDER = "/usr/share/color/icc"
NAMED = ["sRGB.icc", "compatibleWithAdobeRGB1998.icc", "LStar-RGB.icc", "CineonLog_M.icc"]
D50 = (0.9642, 1.0, 0.8249)


def h(b):
    return b.hex() or "-"


def s15(v):
    return struct.pack(">i", int(round(v * 65536)))


def tag_xyz(x, y, z):
    return b"XYZ \0\0\0\0" + s15(x) + s15(y) + s15(z)


def tag_desc(text):
    t = text.encode() + b"\0"
    return b"desc\0\0\0\0" + struct.pack(">I", len(t)) + t + b"\0" * 12 + b"\0" * 67


def tag_text(text):
    return b"text\0\0\0\0" + text.encode() + b"\0"


def tag_para(fn, params):
    return b"para\0\0\0\0" + struct.pack(">H", fn) + b"\0\0" + b"".join(s15(p) for p in params)


def profile(tags, pcs=b"XYZ ", space=b"RGB ", cls=b"mntr"):
    """A version 2.1 profile holding the tags (signature, bytes) in order."""
    body = b""
    table = b""
    off = 128 + 4 + 12 * len(tags)
    for sig, data in tags:
        while (off + len(body)) % 4:
            body += b"\0"
        table += sig + struct.pack(">II", off + len(body), len(data))
        body += data
    size = off + len(body)
    hdr = struct.pack(">I", size) + b"none" + bytes([2, 0x10, 0, 0]) + cls + space + pcs
    hdr += struct.pack(">6H", 2024, 1, 2, 3, 4, 5) + b"acsp" + b"\0" * 4 + struct.pack(">I", 0)
    hdr += b"\0" * 16 + struct.pack(">I", 0) + s15(D50[0]) + s15(D50[1]) + s15(D50[2]) + b"none"
    hdr += b"\0" * (128 - len(hdr))
    return hdr + struct.pack(">I", len(tags)) + table + body


# The device side of the LUT profiles: Adobe-like primaries adapted to D50
# (columns red, green, blue) and a gamma of 2.2 in the input tables.
PRIM = [[0.6097, 0.2053, 0.1492], [0.3111, 0.6257, 0.0632], [0.0195, 0.0609, 0.7446]]


def lin_to_xyz(r, g, b):
    return tuple(PRIM[i][0] * r + PRIM[i][1] * g + PRIM[i][2] * b for i in range(3))


def xyz_to_lab(x, y, z):
    e, k = 216 / 24389, 24389 / 27

    def f(t):
        return t ** (1 / 3) if t > e else (k * t + 16) / 116
    fx, fy, fz = f(x / D50[0]), f(y / D50[1]), f(z / D50[2])
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def lut_tag(wide, lab, grid):
    """An A2B0 from gamma-2.2 input tables, a CLUT of the primaries' matrix
    (to XYZ, or on to Lab) and identity output tables."""
    n_in = 1024 if wide else 256
    top = 65535 if wide else 255
    pack = (lambda v: struct.pack(">H", v)) if wide else (lambda v: bytes([v]))

    def q(v):
        return max(0, min(top, int(round(v * top))))
    ident = s15(1) + s15(0) + s15(0) + s15(0) + s15(1) + s15(0) + s15(0) + s15(0) + s15(1)
    out = (b"mft2" if wide else b"mft1") + b"\0" * 4 + bytes([3, 3, grid, 0]) + ident
    if wide:
        out += struct.pack(">HH", n_in, 2)
    intab = b"".join(pack(q((i / (n_in - 1)) ** 2.2)) for i in range(n_in))
    out += intab * 3
    for i in range(grid):
        for j in range(grid):
            for k in range(grid):
                x, y, z = lin_to_xyz(i / (grid - 1), j / (grid - 1), k / (grid - 1))
                if lab:
                    L, a, b = xyz_to_lab(x, y, z)
                    if wide:
                        vals = (L * 0xFF00 / 100 / 65535, (a + 128) * 256 / 65535, (b + 128) * 256 / 65535)
                    else:
                        vals = (L / 100, (a + 128) / 255, (b + 128) / 255)
                else:
                    k16 = 32768 / 65535 if wide else 1.0
                    vals = (x * k16, y * k16, z * k16)
                out += b"".join(pack(q(v)) for v in vals)
    if wide:
        out += (pack(0) + pack(65535)) * 3
    else:
        out += bytes(range(256)) * 3
    return out


def lut8_xyz_twin(tag):
    """The lut16 tag that LittleCMS reads as the lut8 XYZ tag reads here.
    LittleCMS takes lut8 XYZ samples for the 16-bit encoding (0x8000 = 1.0,
    so 255 is almost 2.0); the decoder keeps the lut8 formulas (255 is 1.0),
    so its answer is LittleCMS's for the same numbers in a lut16 tag: input
    and output tables widened by 257, CLUT samples rescaled to u1Fixed15."""
    grid = tag[10]
    out = b"mft2" + tag[4:48] + struct.pack(">HH", 256, 256)
    pos = 48
    out += b"".join(struct.pack(">H", v * 257) for v in tag[pos:pos + 768])
    pos += 768
    n = grid ** 3 * 3
    out += b"".join(struct.pack(">H", int(round(v / 255 * 32768))) for v in tag[pos:pos + n])
    pos += n
    out += b"".join(struct.pack(">H", v * 257) for v in tag[pos:pos + 768])
    return out


def common(name):
    return [(b"desc", tag_desc(name)), (b"cprt", tag_text("written by the ICC oracle")),
            (b"wtpt", tag_xyz(*D50))]


def written_profiles():
    out = {}
    for wide in (False, True):
        for lab in (False, True):
            name = "%s-%s" % ("lut16" if wide else "lut8", "lab" if lab else "xyz")
            out[name] = profile(common(name) + [(b"A2B0", lut_tag(wide, lab, 17))], pcs=b"Lab " if lab else b"XYZ ")
    # Matrix/TRC with the parametric curves of types 0 to 4 on the channels.
    curves = {"para-0-3-4": [tag_para(0, [1.8]), tag_para(3, [2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045]),
                             tag_para(4, [2.2, 0.95, 0.05, 0.1, 0.08, 0.002, 0.001])],
              "para-1-2": [tag_para(1, [2.0, 1.1, -0.1]), tag_para(2, [2.2, 0.9, 0.1, 0.01]),
                           tag_para(0, [1.0])]}
    for name, (r, g, b) in curves.items():
        cols = [(PRIM[0][i], PRIM[1][i], PRIM[2][i]) for i in range(3)]
        out[name] = profile(common(name) + [(b"rXYZ", tag_xyz(*cols[0])), (b"gXYZ", tag_xyz(*cols[1])),
                                            (b"bXYZ", tag_xyz(*cols[2])), (b"rTRC", r), (b"gTRC", g),
                                            (b"bTRC", b)])
    return out


def grid_picture():
    levels = [17 * i for i in range(16)]
    img = Image.new("RGBA", (64, 64))
    px = []
    for n in range(4096):
        r, g, b = levels[n >> 8], levels[(n >> 4) & 15], levels[n & 15]
        px.append((r, g, b, (n * 7) & 255))
    img.putdata(px)
    return img


def main():
    if os.path.isdir(FOLDER):
        for name in sorted(os.listdir(FOLDER)):
            if not name.lower().endswith((".icc", ".icm")):
                continue
            with open(os.path.join(FOLDER, name), "rb") as f:
                data = f.read()
            p = ImageCms.ImageCmsProfile(io.BytesIO(data)).profile
            desc = (p.profile_description or "").encode()
            print("profile", name, h(data), ",".join([p.device_class.strip() or "-", p.xcolor_space.strip() or "-",
                                                      p.connection_space.strip() or "-", "%.1f" % p.version, h(desc)]))
    sources = {}
    for name in NAMED:
        path = os.path.join(FOLDER, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                sources[name] = f.read()
    made = written_profiles()
    sources.update(made)
    srgb = ImageCms.createProfile("sRGB")
    pic = grid_picture()
    twins = {"lut8-xyz": profile(common("lut8-xyz") + [(b"A2B0", lut8_xyz_twin(lut_tag(False, False, 17)))])}
    for name, data in sources.items():
        buf = io.BytesIO()
        pic.save(buf, format="PNG", icc_profile=data)
        src = ImageCms.ImageCmsProfile(io.BytesIO(twins.get(name, data)))
        t = ImageCms.buildTransform(src, srgb, "RGB", "RGB", renderingIntent=1,
                                    flags=ImageCms.FLAGS["NOTPRECALC"])
        rgb = ImageCms.applyTransform(pic.convert("RGB"), t)
        print("grid", name, h(buf.getvalue()), h(rgb.tobytes()))
    for name, data in made.items():
        print("lut", name, h(data), "-")


if __name__ == "__main__":
    main()
