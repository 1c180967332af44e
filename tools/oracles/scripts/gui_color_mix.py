# The GUI colour mixes by plain floor division: lighten and darken of every
# channel value at every amount: "m c lighten darken-colour darken-alpha".
for m in range(256):
    for c in range(256):
        light = (c * (255 - m) + 255 * m) // 255
        dark = (c * (255 - m)) // 255
        dark_alpha = (c * (255 - m) + 255 * m) // 255
        print(m, c, light, dark, dark_alpha)
