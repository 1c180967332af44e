#!/usr/bin/env python3
"""Times python3's json module (its C accelerator) on the document of
bench_json and prints MB/s of the input text, to set beside the benchmark's
bytes_per_second."""
import json
import timeit


def document(records=8000):
    recs = []
    for i in range(records):
        recs.append('{"id":%d,"name":"item-%d","price":%d.%02d,"tags":["a","b\\n%d"],'
                    '"ok":%s,"nested":{"x":%d,"y":null}}'
                    % (i, i, i, i % 100, i % 7, "true" if i % 2 else "false", i * 3))
    return "[" + ",".join(recs) + "]"


message = document(20)
reps = 20000
t = min(timeit.repeat(lambda: json.loads(message), number=reps, repeat=5))
print(f"python3 json loads message: {len(message.encode()) * reps / t / 1e6:.0f} MB/s")

doc = document()
tree = json.loads(doc)
size = len(doc.encode())
for name, fn in (("loads", lambda: json.loads(doc)),
                 ("dumps compact", lambda: json.dumps(tree, separators=(",", ":"))),
                 ("dumps indent=2", lambda: json.dumps(tree, indent=2))):
    reps = 20
    t = min(timeit.repeat(fn, number=reps, repeat=5))
    print(f"python3 json {name}: {size * reps / t / 1e6:.0f} MB/s")
