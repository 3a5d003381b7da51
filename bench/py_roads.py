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

Merge rows (`py_roads.py merges`): merge chains, each link merging the one
before, whose values hold about n*n/2 pairs, on the roads that merge:

- tag options (OPT_PASSTHROUGH_TAG, tag_handler, tags, a chain whose keys
  carry a tag the callbacks receive, OPT_ANNOTATED with tags), each against
  plain loads of the same text (goal <= 1.5x: a merge costs what it costs
  without callbacks), and PyYAML's C loader on the text against ostrevane's
  plain loads;
- the round-trip conversions (to_dict, walk) of a chain of 12,000 links,
  past the alias budget, which they refuse as the plain road does, against
  plain loads of the chain that fits (goal <= 1.5x: refused at once, for
  less than the largest text accepted costs).

Alias-key rows (`py_roads.py alias-keys`, also printed after the rows
above): an anchored list of 10,000 items used as the key of 990 pairs
(90 KB), each of which repeats the key before it, on every road with
OPT_DUPLICATE_KEYS_ERROR and OPT_DUPLICATE_KEYS_WARN, against an ordinary
text of the same size (990 distinct keys, "k%02d", after the same list) on
the same road (goal <= 1.5x: an alias key is read once per anchor, so it
costs what its text costs), with the peak memory of each (a fresh
interpreter per load) and the plain road on the same text. Then, with
OPT_DUPLICATE_KEYS_ERROR, a mapping whose second pair repeats its first
before 990 alias keys of distinct anchors, against the same text with
plain keys in their place (the check ends at the repeat on every road).

Usage: py_roads.py [BITS] (N = 2**BITS keys, default 15: 32,768 keys, 8 MB)
       py_roads.py merges [LINKS] (default 1950)
       py_roads.py alias-keys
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


def merge_chain(n, tag=""):
    return "a0: &a0 {k0: 0}\n" + "".join(
        f"a{i}: &a{i} {{<<: *a{i - 1}, {tag}k{i}: {i}}}\n" for i in range(1, n))


def merge_rows(links):
    import ostrevane as o

    def refused(fn):
        def run(text):
            try:
                fn(text)
            except o.exceptions.OstrevaneParseError:
                return
            raise AssertionError("accepted a text past the budget")
        return run

    def round_trip(convert):
        return refused(lambda t: convert(o.loads(t, option=o.OPT_ROUND_TRIP)))

    same = lambda n, v: v  # noqa: E731
    # Each tag counts one more node: fewer tagged links fit the budget.
    chain, tagged, past = merge_chain(links), merge_chain(min(links, 1700), "!t "), \
        merge_chain(12000)
    fits = lambda t: o.loads(chain)  # noqa: E731
    # (label, text, load, baseline load of the same text)
    return [
        ("OPT_PASSTHROUGH_TAG / loads", chain,
         lambda t: o.loads(t, option=o.OPT_PASSTHROUGH_TAG), o.loads),
        ("tag_handler / loads", chain, lambda t: o.loads(t, tag_handler=same), o.loads),
        ("loads_all, OPT_PASSTHROUGH_TAG / loads_all", chain,
         lambda t: o.loads_all(t, option=o.OPT_PASSTHROUGH_TAG), o.loads_all),
        ("tagged keys, tags / loads", tagged,
         lambda t: o.loads(t, tags={"!t": lambda v: v}), o.loads),
        ("tagged keys, OPT_ANNOTATED, tags / loads", tagged,
         lambda t: o.loads(t, option=o.OPT_ANNOTATED, tags={"!t": lambda v: v}), o.loads),
        ("12000 links: RT load, to_dict() refused / loads", past,
         round_trip(lambda d: d.to_dict()), fits),
        ("12000 links: RT load, walk() refused / loads", past,
         round_trip(lambda d: d.walk()), fits),
    ]


def merges_main(argv):
    import ostrevane as o
    import yaml

    links = int(argv[0]) if argv else 1950
    text = merge_chain(links)
    ours = best_time(o.loads, text)
    peer = best_time(lambda t: yaml.load(t, Loader=yaml.CSafeLoader), text)
    print(f"merge chain of {links:,} links, {len(text.encode()) / 1e3:.0f} KB: "
          f"PyYAML C / loads {peer / ours:5.2f}x")
    for label, text, load, baseline in merge_rows(links):
        ratio = best_time(load, text) / best_time(baseline, text)
        print(f"  {label:48s} {ratio:6.2f}x  "
              f"(goal <= 1.5x: {'met' if ratio <= 1.5 else 'NOT met'})", flush=True)
    return 0


def alias_key_texts(items=10000, uses=990):
    head = "x: &x [" + ", ".join(f"e{i}" for i in range(items)) + "]\nm:\n"
    aliased = head + "".join(f"  *x : {i}\n" for i in range(uses))
    ordinary = head + "".join(f"  k{i:02d}: {i}\n" for i in range(uses))
    # A repeat at the second pair, then alias keys of 990 anchors of ten
    # items each: _ERROR ends at the repeat without reading them.
    anchors = "".join(f"a{i}: &a{i} [" + ", ".join(f"e{j}" for j in range(10)) + "]\n"
                      for i in range(uses))
    repeat_first = anchors + "m:\n  k: 0\n  k: 1\n" + "".join(f"  *a{i} : {i}\n"
                                                             for i in range(uses))
    ordinary_repeat = anchors + "m:\n  k: 0\n  k: 1\n" + "".join(f"  b{i:03d}: {i}\n"
                                                                for i in range(uses))
    return aliased, ordinary, repeat_first, ordinary_repeat


ALIAS_KEY_RUN = """
import json, logging, resource, sys, time
sys.path.insert(0, {here!r})
import ostrevane as o
from py_roads import alias_key_texts
logging.getLogger("ostrevane").addHandler(logging.NullHandler())
logging.getLogger("ostrevane").propagate = False
text = alias_key_texts()[{which}]
option = {option}
def load():
    try:
        if {all_docs}:
            return o.loads_all(text, option=option)
        value = o.loads(text, option=option)
        return value.to_dict() if option & o.OPT_ROUND_TRIP else value
    except o.exceptions.OstrevaneDuplicateKeyError:
        return None
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
load()
peak = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base) / 1024
times = []
for _ in range(5):
    t0 = time.perf_counter(); load(); times.append(time.perf_counter() - t0)
print(json.dumps([min(times), peak]))
"""


def alias_key_main():
    import json
    import subprocess
    import ostrevane as o

    aliased, ordinary = alias_key_texts()[:2]
    print(f"\nalias keys: a 10,000-item anchored list as the key of 990 pairs "
          f"({len(aliased.encode()) / 1e3:.0f} KB; ordinary text {len(ordinary.encode()) / 1e3:.0f} "
          f"KB), time and peak memory growth in a fresh interpreter:")

    def run(which, option, all_docs=False):
        code = ALIAS_KEY_RUN.format(here=HERE, which=which, option=option, all_docs=all_docs)
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              check=True)
        return json.loads(done.stdout.strip().splitlines()[-1])

    roads = [("plain", 0, False), ("loads_all", 0, True), ("OPT_ANNOTATED", o.OPT_ANNOTATED, False),
             ("OPT_ROUND_TRIP", o.OPT_ROUND_TRIP, False), ("OPT_ENV_VAR", o.OPT_ENV_VAR, False)]
    for check, flag in (("_ERROR", o.OPT_DUPLICATE_KEYS_ERROR), ("_WARN", o.OPT_DUPLICATE_KEYS_WARN)):
        plain = run(0, flag)
        for road, option, all_docs in roads:
            t, peak = run(0, option | flag, all_docs)
            t_ord, peak_ord = run(1, option | flag, all_docs)
            ratio = t / t_ord
            print(f"  {road + ' ' + check:24s} {t * 1e3:8.1f} ms {peak:6.1f} MB   "
                  f"ordinary {t_ord * 1e3:7.1f} ms {peak_ord:6.1f} MB   "
                  f"alias keys/ordinary {ratio:6.2f}x, memory {peak / max(peak_ord, 0.1):5.2f}x   "
                  f"against plain with {check} {t / plain[0]:6.2f}x  "
                  f"(goal <= 1.5x: {'met' if ratio <= 1.5 else 'NOT met'})", flush=True)
    print("  a repeat at the second pair, then 990 alias keys of distinct anchors, _ERROR:")
    plain = run(2, o.OPT_DUPLICATE_KEYS_ERROR)
    for road, option, all_docs in roads:
        t, peak = run(2, option | o.OPT_DUPLICATE_KEYS_ERROR, all_docs)
        t_ord, peak_ord = run(3, option | o.OPT_DUPLICATE_KEYS_ERROR, all_docs)
        ratio = t / t_ord
        print(f"  {road + ' _ERROR':24s} {t * 1e3:8.1f} ms {peak:6.1f} MB   "
              f"ordinary {t_ord * 1e3:7.1f} ms {peak_ord:6.1f} MB   "
              f"alias keys/ordinary {ratio:6.2f}x   against plain {t / plain[0]:6.2f}x  "
              f"(goal <= 1.5x: {'met' if ratio <= 1.5 else 'NOT met'})", flush=True)
    return 0


def main(argv):
    import yaml

    if argv and argv[0] == "merges":
        return merges_main(argv[1:])
    if argv and argv[0] == "alias-keys":
        return alias_key_main()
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
    alias_key_main()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
