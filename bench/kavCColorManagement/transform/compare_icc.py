#!/usr/bin/env python3
"""Colour-managed conversion to sRGB against LittleCMS (python3-pil
ImageCms) on the benchmark's 12-megapixel photo-like picture (dumped raw
by bench_icc_convert): megapixels per second of ours (the prepared
converter, and the apply functions pixel by pixel) and of ImageCms with its
default optimisation and without precalculated tables (NOTPRECALC, the
setting of the accuracy tests), processor time, best of three; and the
1600 x 900 screenshot of the PNG benchmark with the AdobeRGB profile.

    make bench && python3 bench/kavCColorManagement/transform/compare_icc.py [build/host-release]
"""
import io
import json
import os
import subprocess
import sys
import tempfile
import time

try:
    from PIL import Image, ImageCms
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(ROOT, "tools", "oracles", "scripts"))
import icc_cms  # noqa: E402  (the LUT profile writer of the tests)

W, H = 4000, 3000


def lcms_mps(im, data, flags):
    w, h = im.size
    src = ImageCms.ImageCmsProfile(io.BytesIO(data))
    t = ImageCms.buildTransform(src, ImageCms.createProfile("sRGB"), "RGB", "RGB", renderingIntent=1, flags=flags)
    best = 1e30
    for _ in range(3):
        start = time.process_time()
        ImageCms.applyTransform(im, t)
        best = min(best, time.process_time() - start)
    return w * h / best / 1e6


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "host-release")
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "photo.rgba")
        env = dict(os.environ, KAV_BENCH_PHOTO_RAW=raw)
        out = subprocess.run([os.path.join(build, "bench", "bench_icc_convert"), "--benchmark_format=json",
                              "--benchmark_min_time=1"], check=True, stdout=subprocess.PIPE, env=env).stdout
        im = Image.frombytes("RGBA", (W, H), open(raw, "rb").read()).convert("RGB")
    ours = {}
    for b in json.loads(out)["benchmarks"]:
        if "items_per_second" in b:
            ours[(b["run_name"].split("/")[0], b.get("label", ""))] = b["items_per_second"] / 1e6
    lut = icc_cms.profile(icc_cms.common("lut16-lab") + [(b"A2B0", icc_cms.lut_tag(True, True, 17))], pcs=b"Lab ")
    sources = {"adobe-rgb": open("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", "rb").read(),
               "cineon": open("/usr/share/color/icc/CineonLog_M.icc", "rb").read(), "lut16-lab": lut}
    shot = Image.open(os.path.join(ROOT, "bench", "kavCMedia", "png", "data", "screenshot-1600x900.png"))
    shot = shot.convert("RGB")
    print("%-10s %14s %16s %16s %18s" % ("profile", "ours MP/s", "ours per pixel", "ImageCms MP/s",
                                        "ImageCms NOTPRECALC"))
    for name, data in sources.items():
        print("%-10s %14.1f %16s %16.1f %18.1f" % (
            name, ours.get(("BM_Convert", name), 0.0),
            "%.1f" % ours[("BM_PixelByPixel", name)] if ("BM_PixelByPixel", name) in ours else "-",
            lcms_mps(im, data, 0), lcms_mps(im, data, ImageCms.FLAGS["NOTPRECALC"])))
    adobe = sources["adobe-rgb"]
    print("%-10s %14.1f %16s %16.1f %18.1f" % ("screenshot", ours.get(("BM_ConvertScreenshot", "adobe-rgb"), 0.0),
                                               "-", lcms_mps(shot, adobe, 0),
                                               lcms_mps(shot, adobe, ImageCms.FLAGS["NOTPRECALC"])))


if __name__ == "__main__":
    main()
