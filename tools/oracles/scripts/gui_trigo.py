# Integer sine: round(32767 sin(i deg)) for the quarter table, then every
# 16-bit angle folded onto it by the quadrant rule: "angle sine".
import math
table = [round(32767 * math.sin(math.radians(i))) for i in range(91)]
def sin_deg(a):
    a = int(math.fmod(a, 360))
    if a < 0:
        a += 360
    if a < 90: return table[a]
    if a < 180: return table[180 - a]
    if a < 270: return -table[a - 180]
    return -table[360 - a]
for a in range(-32768, 32768):
    if -1000 <= a <= 1000 or a % 97 == 0 or abs(a) > 32700:
        print(a, sin_deg(a))
