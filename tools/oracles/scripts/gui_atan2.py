# math.atan2 in degrees, 0..360 with y growing down the screen: "y x degrees"
# (three decimals), over small, large and axis-near vectors.
import math, random
rnd = random.Random(1205)
pairs = [(y, x) for y in range(-20, 21) for x in range(-20, 21) if (y, x) != (0, 0)]
for _ in range(3000):
    m = rnd.choice((10, 1000, 100000, 2**31 - 1))
    y, x = rnd.randint(-m, m), rnd.randint(-m, m)
    if (y, x) != (0, 0): pairs.append((y, x))
pairs += [(-2**31, 1), (1, -2**31), (-2**31, -2**31), (2**31 - 1, 2**31 - 1), (-1, 2**31 - 1)]
for y, x in pairs:
    d = math.degrees(math.atan2(y, x))
    if d < 0: d += 360
    print(y, x, "%.3f" % d)
