# The switch knob's left edge relative to the widget: the travel is the width
# minus the height; while an animation runs the knob sits travel x state / 256
# (truncated toward zero) from the left end, else at the end the checked state
# names; right to left mirrors it: "w h anim_state checked rtl knob_x1".
import random
rnd = random.Random(3117)


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def knob(w, h, state, checked, rtl):
    travel = w - h
    offset = tdiv(travel * state, 256) if state != -1 else (travel if checked else 0)
    if rtl:
        offset = travel - offset
    return offset


cases = [(52, 30, -1, 0, 0), (52, 30, -1, 1, 0), (52, 30, -1, 1, 1), (52, 30, 128, 1, 0), (52, 30, 0, 0, 1)]
for i in range(60):
    h = rnd.randint(8, 40)
    cases.append((h + rnd.randint(0, 120), h, rnd.choice([-1, 0, 256, rnd.randint(0, 256)]), rnd.randint(0, 1),
                  rnd.randint(0, 1)))
for c in cases:
    print(*c, knob(*c))
