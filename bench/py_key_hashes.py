#!/usr/bin/env python3
"""Mapping keys that Python's own hash puts in one bucket, against twins with
distinct keys, on the roads that build dicts from a document's keys.

int, float and tuple hashes are not randomised: every multiple of 2**61-1
hashes to 0, so a dict of n such keys costs n*n/2 comparisons. Each crafted
row holds N keys that are such multiples (as ints, as integral floats, or
as one-item sequences, which load as tuples; the floats are the 34 that
hash as 1.0 followed by ints that do) in one anchored mapping; the twin row
holds keys as long, of distinct hashes (i * (2**61-1) + i; floats:
0.5..N-0.5). Shapes:

- one: the mapping alone, N = 35,000;
- fan-out: the mapping, then a list of C aliases of it (the plain road
  copies it for every use);
- merge: the mapping, then C mappings that each merge it (`<<: *s`), on
  plain loads and on OPT_ROUND_TRIP's to_dict().

Printed per row: crafted / twin time, and "refused" when the crafted text
is refused by the key budget (goal <= 3x: a crafted text costs a small
multiple of its twin, or is refused before it does); the last rows are the
largest texts of each shape that the budget lets through. Then the ordinary rows:
a config-like text of str keys and a mapping of 20,000 int keys copied by
aliases, each against PyYAML's C loader (to compare before and after a
change; these must not move).

Usage: py_key_hashes.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from py_loads import best_time  # noqa: E402

import ostrevane  # noqa: E402
import yaml  # noqa: E402
from ostrevane.exceptions import OstrevaneParseError  # noqa: E402

M = 2**61 - 1


# Floats that hash as 1 (x and x * 2**61 hash alike); past them, the ints
# that do.
FLOATS_OF_HASH_ONE = [repr(2.0 ** (61 * k)) for k in range(-17, 17)]


def key_text(kind, i, crafted):
    # The twin's ints are as long, each of its own hash.
    n = i * M if crafted else i * M + i
    if kind == "int":
        return str(n)
    if kind == "float":
        if not crafted:
            return f"{i}.5"
        return FLOATS_OF_HASH_ONE[i] if i < len(FLOATS_OF_HASH_ONE) else str(1 + i * M)
    return f"? [{n}]"


def mapping(kind, n, crafted):
    sep = " : " if kind == "tuple" else ": "
    return "{" + ", ".join(f"{key_text(kind, i, crafted)}{sep}{i}" for i in range(n)) + "}"


def text(shape, kind, n, copies, crafted):
    src = "src: &s " + mapping(kind, n, crafted) + "\n"
    if shape == "one":
        return src
    if shape == "fan-out":
        return src + "l:\n" + "- *s\n" * copies
    return src + "".join(f"m{i}: {{<<: *s}}\n" for i in range(copies))


def loads_or_refusal(load):
    def run(data):
        try:
            return load(data)
        except OstrevaneParseError as e:
            if "hash flooding" not in str(e):
                raise
            return "refused"
    return run


ROADS = {
    "plain": lambda d: ostrevane.loads(d),
    "annotated": lambda d: ostrevane.loads(d, option=ostrevane.OPT_ANNOTATED),
    "to_dict": lambda d: ostrevane.loads(d, option=ostrevane.OPT_ROUND_TRIP).to_dict(),
}

ROWS = [
    ("one", "int", 35_000, 0, ["plain", "annotated", "to_dict"]),
    ("one", "float", 35_000, 0, ["plain"]),
    ("one", "tuple", 35_000, 0, ["plain", "to_dict"]),
    ("fan-out", "int", 3000, 1000, ["plain"]),
    ("fan-out", "int", 100, 3000, ["plain"]),
    ("fan-out", "tuple", 100, 3000, ["plain"]),
    ("merge", "int", 3000, 200, ["plain", "annotated", "to_dict"]),
    ("merge", "int", 100, 3000, ["plain", "to_dict"]),
    # The largest texts of each shape that the budget lets through.
    ("one", "int", 440, 0, ["plain", "to_dict"]),
    ("fan-out", "int", 100, 20, ["plain"]),
    ("fan-out", "int", 40, 200, ["plain"]),
    ("merge", "int", 40, 200, ["plain", "to_dict"]),
]


def crafted_rows():
    for shape, kind, n, copies, roads in ROWS:
        crafted = text(shape, kind, n, copies, True)
        twin = text(shape, kind, n, copies, False)
        for road in roads:
            run = loads_or_refusal(ROADS[road])
            outcome = run(crafted)
            t_crafted = best_time(run, crafted, budget_s=2.0, max_runs=3)
            t_twin = best_time(run, twin, budget_s=2.0, max_runs=5)
            verdict = "refused" if outcome == "refused" else "loaded"
            print(f"{shape:8} {kind:6} n={n:<6} copies={copies:<5} {road:10}"
                  f" {len(crafted) // 1024:5} KB  {verdict:8}"
                  f" crafted/twin {t_crafted / t_twin:6.2f}x (goal <= 3x)", flush=True)


def ordinary_rows():
    config = "".join(
        f"service_{i}:\n  name: web{i}\n  port: {8000 + i}\n  enabled: true\n"
        f"  tags: [a, b, c]\n  limits: {{cpu: 2, memory: 512}}\n"
        for i in range(4000))
    ints = "src: &s {" + ", ".join(f"{i}: v" for i in range(20_000)) + "}\nl:\n" + \
        "- *s\n" * 50
    int_rows = "".join(f"- {{{i}: a, {i + 1}: b, -1: c, -2: d}}\n" for i in range(20_000))
    for name, data in (("str-keyed config", config), ("20,000 int keys x 50 aliases", ints),
                       ("20,000 small int-keyed maps", int_rows)):
        ours = best_time(ostrevane.loads, data)
        peer = best_time(lambda d: yaml.load(d, Loader=yaml.CSafeLoader), data,
                         budget_s=3.0, max_runs=3)
        print(f"ordinary {name:30} {len(data) // 1024:6} KB  ostrevane/PyYAML-C"
              f" {ours / peer:6.3f}x", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "ordinary":
        ordinary_rows()
    else:
        crafted_rows()
        ordinary_rows()
