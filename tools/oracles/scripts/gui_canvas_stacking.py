# Stacking orders of 3D canvases, modelled from their rule over seeded random
# trees. One case a line: "nodes orders".
# nodes: ";"-joined "parent:canvas" in creation order; parent is the index of
# an earlier node, or a root: a (active screen), t (top layer), s (system
# layer), o (another screen). canvas is 1 for a canvas, 0 for a plain object.
# orders: ","-joined order of each canvas, in creation order: the number of
# other canvases that lie below it.
import random

LEVEL = {"s": 3, "t": 2, "a": 1, "o": 0}


def below(parent, j, i):
    """Canvas j lies below canvas i. parent maps a node to its parent (None
    for the four roots); children are in creation order."""
    def depth(n):
        d = 0
        while parent[n] is not None:
            n, d = parent[n], d + 1
        return d
    def index(n):
        return [k for k in parent if parent[k] == parent[n]].index(n)
    a, b = i, j
    da, db = depth(a), depth(b)
    j_shallower = db < da
    while da > db:
        a, da = parent[a], da - 1
    while db > da:
        b, db = parent[b], db - 1
    if a == b:
        return j_shallower  # j contains i
    while parent[a] != parent[b]:
        a, b = parent[a], parent[b]
    if parent[a] is not None:
        return index(b) < index(a)
    return LEVEL[b] < LEVEL[a]


rnd = random.Random(8107)
for case in range(150):
    nodes, canvas = [], []
    n = rnd.randrange(2, 16)
    for k in range(n):
        if k == 0 or rnd.random() < 0.3:
            nodes.append(rnd.choice("aaaatso"))
        else:
            nodes.append(rnd.randrange(k))
        canvas.append(1 if rnd.random() < 0.5 and sum(canvas) < 8 else 0)
    if sum(canvas) == 0:
        canvas[-1] = 1
    cs = [k for k in range(n) if canvas[k]]
    parent = {r: None for r in "atso"}
    for k in range(n):
        parent[k] = nodes[k]
    orders = [sum(1 for j in cs if j != i and below(parent, j, i)) for i in cs]
    print(";".join("%s:%d" % (p, c) for p, c in zip(nodes, canvas)), ",".join(map(str, orders)))
