# The default theme's scaled sizes: DPX(n) = max(1, (dpi n + 80) / 160)
# truncated, and the size class from the default display's width (320 or
# less small, 321 to 719 medium, 720 or more large). One line per dpi and
# width: "dpi width pad_def pad_small pad_tiny radius_def radius_btn
# scrollbar_width scrollbar_pad border outline calendar_gap switch_inset"
# (calendar_gap is the small pad halved, switch_inset the negative DPX(4)).


def dpx(dpi, n):
    return max(1, (dpi * n + 80) // 160)


for dpi in (20, 96, 130, 192):
    for width in (320, 321, 719, 720, 800):
        size = 3 if width <= 320 else 2 if width < 720 else 1
        pad_def = dpx(dpi, {1: 24, 2: 20, 3: 16}[size])
        pad_small = dpx(dpi, {1: 14, 2: 12, 3: 10}[size])
        pad_tiny = dpx(dpi, {1: 8, 2: 6, 3: 2}[size])
        radius_def = dpx(dpi, {1: 12, 2: 8, 3: 8}[size])
        radius_btn = dpx(dpi, {1: 16, 2: 12, 3: 8}[size])
        print(dpi, width, pad_def, pad_small, pad_tiny, radius_def, radius_btn, dpx(dpi, 5), dpx(dpi, 7),
              dpx(dpi, 2), dpx(dpi, 3), pad_small // 2, -dpx(dpi, 4))
