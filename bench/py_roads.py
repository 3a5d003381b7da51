#!/usr/bin/env python3
"""Texts built against the standard string hash, on every road that keeps a
table of document text, against ordinary texts of the same size.

The crafted keys are pairs of two 8-byte pieces after an 8-byte-aligned
prefix (the family on which libstdc++'s string hash gives one value for
every key): mapping keys "qq..." (the duplicate-key tables put 6 bytes of
their own before them) and anchor names with no prefix. The ordinary keys
are the same keys with the first two letters of each piece changed. Each
row loads both texts on one road:

- plain loads with OPT_DUPLICATE_KEYS_ERROR and with OPT_DUPLICATE_KEYS_WARN
  (the duplicate-key set), and OPT_ROUND_TRIP with OPT_DUPLICATE_KEYS_ERROR
  (the round-trip duplicate-key pass), on N keys;
- plain loads of N anchors and N aliases (the decoder's anchor table), and
  OPT_ROUND_TRIP then `doc.anchors` and a cursor's `.target` (the composer's
  anchor set and the anchor index).

Printed per row: crafted / ordinary time (goal <= 1.5x: the document cannot
steer the tables), and PyYAML's C loader (yaml.load with CSafeLoader) on
the same crafted text against ostrevane's time on it; on the anchor rows
PyYAML reads numbered names of the same size, since it refuses the crafted
ones. Each time is the best of several runs.

Usage: py_roads.py [BITS] (N = 2**BITS keys, default 15: 32,768 keys, 8 MB)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from py_loads import best_time  # noqa: E402

A = bytes.fromhex("6e6d37566e69714d").decode()
B = bytes.fromhex("6e6d7a3cd383c9be").decode()


def crafted_keys(bits, prefix):
    return [prefix + "".join(A + A if i >> b & 1 else B + B for b in range(bits))
            for i in range(2 ** bits)]


def ordinary_keys(bits, prefix):
    """The crafted keys with the first two letters of every piece changed:
    the same bytes per key and the same share of non-ASCII text, distinct,
    and no longer a family the standard hash sends to one value."""
    keys = []
    for i in range(2 ** bits):
        parts = []
        for b in range(bits):
            piece = A if i >> b & 1 else B
            digit = (i // 26 ** b) % 26 if b < 4 else (i * 7 + b) % 26
            piece = chr(97 + digit) + chr(97 + (i + b) % 26) + piece[2:]
            parts.append(piece + piece)
        keys.append(prefix + "".join(parts))
    return keys


def mapping_text(keys):
    return "".join(f"{k}: {i}\n" for i, k in enumerate(keys))


def anchors_text(keys):
    return ("defined:\n" + "".join(f"  - &{k} {i}\n" for i, k in enumerate(keys))
            + "used:\n" + "".join(f"  - *{k}\n" for k in keys))


def rows():
    import ostrevane as o

    def anchors_and_targets(text):
        doc = o.loads(text, option=o.OPT_ROUND_TRIP)
        used = doc.node["used"]
        return len(doc.anchors), [used[i].target for i in range(0, len(doc.anchors), 1024)]

    # (label, prefix of the keys, text of the keys, load)
    return [
        ("OPT_DUPLICATE_KEYS_ERROR", "qq", mapping_text,
         lambda t: o.loads(t, option=o.OPT_DUPLICATE_KEYS_ERROR)),
        ("OPT_DUPLICATE_KEYS_WARN", "qq", mapping_text,
         lambda t: o.loads(t, option=o.OPT_DUPLICATE_KEYS_WARN)),
        ("OPT_ROUND_TRIP | OPT_DUPLICATE_KEYS_ERROR", "qq", mapping_text,
         lambda t: o.loads(t, option=o.OPT_ROUND_TRIP | o.OPT_DUPLICATE_KEYS_ERROR)),
        ("anchors, plain loads", "", anchors_text, o.loads),
        ("anchors, doc.anchors and .target", "", anchors_text, anchors_and_targets),
    ]


def numbered_keys(bits, prefix):
    """ASCII keys of the crafted keys' length, for PyYAML's anchor names."""
    return [prefix + str(i).zfill(16 * bits) for i in range(2 ** bits)]


def pyyaml_time(yaml, make, bits, prefix, crafted_text):
    """PyYAML's C loader on the crafted text, or on numbered keys of the
    same size where it refuses the crafted (its anchor names take letters
    and digits only)."""
    def load(t):
        return yaml.load(t, Loader=yaml.CSafeLoader)
    try:
        return best_time(load, crafted_text), "crafted"
    except yaml.YAMLError:
        return best_time(load, make(numbered_keys(bits, prefix))), "numbered"


def main(argv):
    import yaml

    bits = int(argv[0]) if argv else 15
    print(f"{2 ** bits:,} keys of {16 * bits} bytes after their prefix")
    pyyaml = {}
    for label, prefix, make, load in rows():
        texts = make(crafted_keys(bits, prefix)), make(ordinary_keys(bits, prefix))
        assert len(texts[0].encode()) == len(texts[1].encode())
        t_crafted, t_ordinary = (best_time(load, t) for t in texts)
        if make not in pyyaml:
            pyyaml[make] = pyyaml_time(yaml, make, bits, prefix, texts[0])
        peer, on = pyyaml[make]
        ratio = t_crafted / t_ordinary
        print(f"  {label:42s} {len(texts[0].encode()) / 1e6:4.1f} MB  "
              f"crafted/ordinary {ratio:6.2f}x  "
              f"PyYAML C ({on}) / crafted {peer / t_crafted:5.2f}x  "
              f"(goal <= 1.5x: {'met' if ratio <= 1.5 else 'NOT met'})", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
