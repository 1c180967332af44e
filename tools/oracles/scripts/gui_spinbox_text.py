# The spin box's text of a value with a decimal point: the magnitude m split
# by p = 10^d (d = the point position, at most 9) and the sign in front, for
# every point position, the ends of the 32-bit range and random values:
# "point-position value text".
import random
rnd = random.Random(9106)
values = [-2**31, 2**31 - 1, -1, 0, 1, 5, -5, 345, -345, 10**9, -10**9]
for dec in range(0, 22):
    for v in values + [rnd.randrange(-2**31, 2**31) for _ in range(8)]:
        if dec == 0:
            t = str(v)
        else:
            d, m = min(dec, 9), abs(v)
            p = 10 ** d
            t = ("-" if v < 0 else "") + f"{m // p}.{m % p:0{d}d}"
        print(dec, v, t)
