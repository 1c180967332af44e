# The LED's colours: each styled colour's brightness y = (3r + 4g + b) / 8
# scales the LED's own colour, then the LED's brightness does; the glow
# (shadow width and spread) grows with the brightness above 80:
# "styled_rgb led_rgb brightness shadow_width shadow_spread out_rgb out_width out_spread", colours in hex.
import random
rnd = random.Random(3119)


def led(styled, own, bright, sw, sp):
    r, g, b = styled >> 16, (styled >> 8) & 255, styled & 255
    y = (r * 3 + g * 4 + b) // 8
    ch = [((c * y) // 255 * bright) // 255 for c in (own >> 16, (own >> 8) & 255, own & 255)]
    glow = bright - 80
    if sw == 0:
        sp = 0  # a style without a shadow gives the descriptor no spread either
    return "%06x" % ((ch[0] << 16) | (ch[1] << 8) | ch[2]), sw * glow // 175, sp * glow // 175


cases = [(0xFFFFFF, 0xC86400, 255, 15, 5), (0xFFFFFF, 0xC86400, 80, 15, 5), (0x000000, 0xFFFFFF, 255, 0, 0)]
for i in range(200):
    cases.append((rnd.randrange(1 << 24), rnd.randrange(1 << 24), rnd.randint(80, 255), rnd.randint(0, 60),
                  rnd.randint(0, 30)))
for c in cases:
    print("%06x" % c[0], "%06x" % c[1], c[2], c[3], c[4], *led(*c))
