#!/usr/bin/env python3
"""Loading with schema validation against PyYAML's C loader followed by
jsonschema, side by side.

The texts are config-like documents from gen_corpus.py's writer (a small one
and a large one). Two schemas, both answered by the keywords built so far:
- "type": {"type": "object", "not": {"type": "array"}}: the cost of the
  check itself, mostly reading the document once more;
- "const": {"const": <the document>}: the whole tree compared with a value.
Each measure is the best of several runs; the ratios are jsonschema's time
(with PyYAML's C loader) over ostrevane's, and ostrevane's validated load
over its plain load.

Then validation alone, on a generated config: services with `properties`,
`required`, `additionalProperties`, patterns, enums and bounds, and an array
of 100,000 distinct ids under `uniqueItems`. Ours is the time of
`loads(t, schema=s)` minus that of `loads(t)`; the peer's is
`jsonschema.Draft7Validator(s).validate(data)` on the loaded data. The ratio
is the peer's time over ours.

First, aliases of one long scalar on the round-trip road against the
round-trip load of the same text (each once paid for the whole text per
alias), then against an ordinary text of the same size (the validation copy
shares the text). Then cost bounds: schemas and
documents that once took seconds or
gigabytes (patterns too large to compile, many distinct patterns, $ref
fan-out, uniqueItems and enum on values that shared one hash bucket or
were crafted to, enums of repeated members and enums shared by many places,
a long flat list under a recursive schema, a large enum, uniqueItems over deep
values and at every level of them, mappings keyed by integers of one double,
nested wide mappings, records of a large id beside a large float, a schema
of objects shared along 3^n paths), each in a fresh interpreter with its peak memory; where the peer
answers, each side's peak memory alone too. Then validation alone in the three cases of a config-file user:
a small config with a three-pattern schema, 3,000 small documents validated
one call each against one schema, and one document of about 700 KB.

Usage: py_schema.py [LARGE_SIZE_BYTES] (default 1 MB)
"""
import gc
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import gen_corpus  # noqa: E402


def make_document(size, seed):
    import ostrevane

    w = gen_corpus.Writer(random.Random(seed))
    while w.size < size:
        w.mapping(0, 0)
    # Written again from its value: the writer may repeat a key, which a
    # schema sees as two pairs while loads keeps the last.
    return ostrevane.dumps(ostrevane.loads("\n".join(w.lines) + "\n")).decode()


def best_time(fn, budget_s=2.0, max_runs=9):
    times = []
    start = time.perf_counter()
    while len(times) < max_runs and (len(times) < 3 or time.perf_counter() - start < budget_s):
        gc.collect()
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def run(label, text):
    import jsonschema
    import ostrevane
    import yaml

    # Each side compares with the value it loads itself (PyYAML reads YAML
    # 1.1, so "yes" is true there).
    ours_value = ostrevane.loads(text)
    theirs_value = yaml.load(text, Loader=yaml.CSafeLoader)
    schemas = {
        "type": ({"type": "object", "not": {"type": "array"}},) * 2,
        "const": ({"const": ours_value}, {"const": theirs_value}),
    }
    print(f"\n{label}: {len(text.encode()) / 1024:.1f} KiB, {text.count(chr(10))} lines")
    plain = best_time(lambda: ostrevane.loads(text))
    for name, (schema, peer_schema) in schemas.items():
        validator = jsonschema.Draft7Validator(peer_schema)

        def peer():
            validator.validate(yaml.load(text, Loader=yaml.CSafeLoader))

        ours = best_time(lambda: ostrevane.loads(text, schema=schema))
        theirs = best_time(peer)
        print(f"  {name:<6} ostrevane {ours * 1e3:8.2f} ms ({ours / plain:4.1f}x its plain load)   "
              f"pyyaml-c+jsonschema {theirs * 1e3:8.2f} ms   ratio {theirs / ours:5.2f}x")


CONFIG_SCHEMA = {
    "type": "object",
    "required": ["version", "name", "services", "ids"],
    "additionalProperties": False,
    "properties": {
        "version": {"type": "string", "pattern": "^\\d+\\.\\d+$"},
        "name": {"type": "string", "minLength": 1},
        "services": {
            "type": "array",
            "minItems": 1,
            "items": {
                "type": "object",
                "required": ["name", "image", "replicas", "port"],
                "additionalProperties": False,
                "properties": {
                    "name": {"type": "string", "pattern": "^[a-z][a-z0-9-]*$"},
                    "image": {"type": "string", "pattern": "^[\\w.-]+(/[\\w.-]+)*:[\\w.-]+$"},
                    "replicas": {"type": "integer", "minimum": 1, "maximum": 100},
                    "port": {"type": "integer", "minimum": 1, "maximum": 65535},
                    "protocol": {"enum": ["tcp", "udp"]},
                    "enabled": {"type": "boolean"},
                    "env": {
                        "type": "object",
                        "propertyNames": {"pattern": "^[A-Z_][A-Z0-9_]*$"},
                        "additionalProperties": {"type": "string"},
                    },
                    "tags": {"type": "array", "items": {"type": "string"}, "uniqueItems": True,
                             "maxItems": 8},
                    "limits": {
                        "type": "object",
                        "properties": {
                            "cpu": {"type": "number", "exclusiveMinimum": 0},
                            "memory": {"type": "string", "pattern": "^\\d+(Mi|Gi)$"},
                        },
                    },
                },
            },
        },
        "ids": {"type": "array", "uniqueItems": True,
                "items": {"type": "string", "pattern": "^id-\\d+$"}},
    },
}


def make_config(services, ids, seed):
    import ostrevane

    rng = random.Random(seed)
    data = {
        "version": "2.1",
        "name": "fleet",
        "services": [{
            "name": f"svc-{i}",
            "image": f"registry.example.com/team/app{i}:1.{i % 10}",
            "replicas": rng.randint(1, 9),
            "port": 1024 + i,
            "protocol": rng.choice(["tcp", "udp"]),
            "enabled": rng.random() < 0.9,
            "env": {"LOG_LEVEL": rng.choice(["debug", "info", "warn"]),
                    "REGION": rng.choice(["eu-west", "us-east"])},
            "tags": rng.sample(["web", "db", "cache", "batch", "edge", "internal"], 3),
            "limits": {"cpu": rng.choice([0.25, 0.5, 1, 2]), "memory": f"{rng.randint(1, 16)}Gi"},
        } for i in range(services)],
        "ids": [f"id-{i}" for i in rng.sample(range(10 * ids), ids)],
    }
    return ostrevane.dumps(data).decode()


def run_config(label, text):
    import jsonschema
    import ostrevane

    data = ostrevane.loads(text)
    ostrevane.loads(text, schema=CONFIG_SCHEMA)
    validator = jsonschema.Draft7Validator(CONFIG_SCHEMA)
    validator.validate(data)
    print(f"\n{label}: {len(text.encode()) / 1024:.1f} KiB, {text.count(chr(10))} lines")
    plain = best_time(lambda: ostrevane.loads(text))
    checked = best_time(lambda: ostrevane.loads(text, schema=CONFIG_SCHEMA))
    # A schema that checks nothing of an object: the share of reading the
    # document for validation at all in our cost.
    composed = best_time(lambda: ostrevane.loads(text, schema={"minimum": 0}))
    theirs = best_time(lambda: validator.validate(data), budget_s=4.0, max_runs=5)
    ours = checked - plain
    print(f"  validation: ostrevane {ours * 1e3:8.2f} ms ({checked / plain:4.2f}x its plain load, "
          f"{(composed - plain) * 1e3:.2f} ms of it for a schema that checks nothing)   "
          f"jsonschema {theirs * 1e3:8.2f} ms   ratio {theirs / ours:6.1f}x")


# ---- validation alone, three cases side by side: ours is the time of
# `loads(t, schema=s)` minus that of `loads(t)`, the peer's that of
# `Draft7Validator(s).validate(data)` with the validator built once. Rounds
# alternate the three measures; the ratio is given as the median over the
# rounds with its lowest and highest.

SMALL_CONFIG = """\
version: "1.4"
name: edge-proxy
services:
  web:
    image: nginx:1.25
    port: 8080
    replicas: 2
  db:
    image: postgres:16
    port: 5432
    replicas: 1
users:
  - name: alice
    email: alice@example.com
    role: admin
    active: true
  - name: bob
    email: bob@example.com
    role: viewer
    active: false
"""

SMALL_SCHEMA = {
    "type": "object",
    "required": ["version", "services"],
    "properties": {
        "version": {"type": "string", "pattern": "^\\d+\\.\\d+$"},
        "name": {"type": "string", "maxLength": 64},
        "services": {"type": "object", "additionalProperties": {
            "type": "object",
            "properties": {
                "image": {"type": "string", "maxLength": 128,
                          "pattern": "^[a-z0-9./-]+:[\\w.-]+$"},
                "port": {"type": "integer"},
                "replicas": {"type": "integer"}}}},
        "users": {"type": "array", "items": {
            "type": "object",
            "properties": {
                "name": {"type": "string", "maxLength": 32},
                "email": {"type": "string", "pattern": "^[^@]+@[^@]+$"},
                "role": {"type": "string"},
                "active": {"type": "boolean"}}}},
    },
}

FLEET_SCHEMA = {
    "type": "object",
    "required": ["name", "image", "port"],
    "additionalProperties": False,
    "properties": {
        "name": {"type": "string", "pattern": "^[a-z][a-z0-9-]*$"},
        "image": {"type": "string", "pattern": "^[\\w.-]+(/[\\w.-]+)*:[\\w.-]+$"},
        "port": {"type": "integer", "minimum": 1, "maximum": 65535},
        "replicas": {"type": "integer", "minimum": 1},
        "owner": {"type": "string", "pattern": "^[^@]+@[^@]+$"},
        "env": {"type": "object", "propertyNames": {"pattern": "^[A-Z_][A-Z0-9_]*$"},
                "additionalProperties": {"type": "string"}},
        "memory": {"type": "string", "pattern": "^\\d+(Mi|Gi)$"},
        "tags": {"type": "array", "items": {"type": "string"}, "maxItems": 8},
    },
}


def make_fleet(count, seed):
    import ostrevane

    rng = random.Random(seed)
    texts = []
    for i in range(count):
        data = {
            "name": f"svc-{i}",
            "image": f"registry.example.com/team/app{i % 50}:1.{rng.randint(0, 9)}",
            "port": rng.randint(1024, 9000),
            "replicas": rng.randint(1, 5),
            "owner": f"team{rng.randint(1, 20)}@example.com",
            "env": {"LOG_LEVEL": rng.choice(["debug", "info"]), "REGION": "eu-west"},
            "memory": f"{rng.randint(1, 16)}Gi",
            "tags": rng.sample(["web", "db", "cache", "batch", "edge"], 2),
        }
        texts.append(ostrevane.dumps(data).decode())
    return texts


def per_call(fn, texts, min_s=0.05):
    """Seconds per text of fn over every text, repeated for at least min_s."""
    reps = 0
    start = time.perf_counter()
    while True:
        for t in texts:
            fn(t)
        reps += 1
        elapsed = time.perf_counter() - start
        if elapsed >= min_s:
            return elapsed / (reps * len(texts))


def three_cases(rounds=7):
    import jsonschema
    import ostrevane

    large = make_config(1650, 18_000, 20261213)
    cases = [
        ("small config, 3 patterns", [SMALL_CONFIG], SMALL_SCHEMA, 0.05),
        ("3,000 documents, 5 patterns", make_fleet(3000, 20261214), FLEET_SCHEMA, 0.3),
        (f"one document of {len(large.encode()) // 1024} KiB", [large], CONFIG_SCHEMA, 1.0),
    ]
    print("\nvalidation alone (loads with schema minus loads; jsonschema Draft7Validator built "
          "once):")
    for label, texts, schema, min_s in cases:
        data = [ostrevane.loads(t) for t in texts]
        validator = jsonschema.Draft7Validator(schema)
        for t, d in zip(texts, data):
            ostrevane.loads(t, schema=schema)
            validator.validate(d)
        by_text = dict(zip(texts, data))
        ratios, ours_list = [], []
        for _ in range(rounds):
            gc.collect()
            plain = per_call(lambda t: ostrevane.loads(t), texts, min_s)
            checked = per_call(lambda t: ostrevane.loads(t, schema=schema), texts, min_s)
            theirs = per_call(lambda t: validator.validate(by_text[t]), texts, min_s)
            ours = max(checked - plain, 1e-12)
            ours_list.append(ours)
            ratios.append(theirs / ours)
        # A difference of two noisy times: the extreme rounds say little, so
        # the spread is that of the middle rounds.
        ratios.sort()
        ours_list.sort()
        middle = ratios[1:-1] if len(ratios) > 4 else ratios
        print(f"  {label:<30} ours {ours_list[len(ours_list) // 2] * 1e6:9.2f} us/doc   "
              f"ratio median {ratios[len(ratios) // 2]:6.1f}x  (middle rounds {middle[0]:.1f}x "
              f"to {middle[-1]:.1f}x)", flush=True)


# ---- cost bounds: schemas and documents that used to take seconds or
# gigabytes. Each case runs in a fresh interpreter, so that its peak memory
# is its own; ours is the time of loads with the schema (verdict or limit
# error), the peer's that of jsonschema on the loaded value (with Python's
# re for patterns), where it answers at all.

HOSTILE_SETUP = f"import sys; sys.path.insert(0, {HERE!r})\n" + """
import functools, json, re, resource, sys, time
import ostrevane, jsonschema
from ostrevane.exceptions import OstrevaneSchemaError
REC = {"anyOf": [{"type": "object", "additionalProperties": {"$ref": "#"}},
                 {"type": "array", "items": {"$ref": "#"}},
                 {"type": ["string", "number", "boolean", "null"]}]}
FAN_OUT = {"items": {"type": "integer"}, "anyOf": [{"$ref": "#"}, {"$ref": "#"}]}
def obj(n):
    return {f"k{i}": i for i in range(n)}
from crafted_values import crafted_floats, big_keys, nested_wide as mk
def random_floats(n):
    import random
    r = random.Random(20261211)
    return [r.uniform(-1e300, 1e300) for _ in range(n)]
SHARED_REPEATS = ["x"] * 20_000
CONFIG_VALUES = ["v1"] * 712 + [f"v{i}" for i in range(2, 1331)]
def records(n):
    return "".join("- {id: %d, ts: 1.7e+18}\\n" % (1541815603606036480 + k) for k in range(n))
def id_float_pairs(n):
    return "".join("- [%d, 1.0e+20]\\n" % (1541815603606036480 + k) for k in range(n))
def merging_records(count, keys, key_length):
    names = [f"k{i:03d}".ljust(key_length, "x") for i in range(keys)]
    return ("b: &b {" + ", ".join(f"{n}: {i}" for i, n in enumerate(names)) + "}\\nm:\\n"
            + "".join(f"  - {{<<: *b, q: {i}}}\\n" for i in range(count)))
def tagged_aliases(prefix):
    return (f"%TAG !e! tag:example.com,2000:{'p' * prefix}/\\n---\\nx: &x !e!t {'z' * 600}\\n"
            "l1: &l1 [" + ", ".join(["*x"] * 60) + "]\\nl2: &l2 [" + ", ".join(["*l1"] * 60)
            + "]\\nl3: [" + ", ".join(["*l2"] * 60) + "]\\n")
def merge_chain_long_key(links):
    return "k: &k [" + ", ".join(["q" * 600] * 200) + "]\\n" + "".join(
        f"l{i}: &l{i} {{" + (f"<<: *l{i - 1}, " if i else "") + f"? *k : {i}, x{i}: 1}}\\n"
        for i in range(links))
def shared_one_of(levels):
    s = {"type": "integer"}
    for _ in range(levels):
        s = {"oneOf": [s, {"not": s}, s]}
    return s
class PeerTimeout(Exception):
    pass
def peer_alarm(signum, frame):
    raise PeerTimeout
def run(text, schema, option=0):
    try:
        ostrevane.loads(text, schema=schema, option=option)
        return "valid"
    except OstrevaneSchemaError as e:
        return str(e).removeprefix("schema validation failed: ")[:48]
def peer(value, schema):
    import signal
    signal.signal(signal.SIGALRM, peer_alarm)
    signal.alarm(PEER_LIMIT_S)
    try:
        jsonschema.Draft7Validator(schema).validate(value)
        return "valid"
    except jsonschema.ValidationError:
        return "invalid"
    except (RecursionError, re.error, PeerTimeout):
        return None
    finally:
        signal.alarm(0)
PEER_LIMIT_S = 20
"""

HOSTILE_CASES = [
    # (label, text expression, schema expression, option expression)
    ("pattern \\w * 20000, no string", '"1"', '{"pattern": "\\\\w" * 20000}', "0"),
    ("pattern \\w * 20000, a string", '"x"', '{"pattern": "\\\\w" * 20000}', "0"),
    ("pattern \\w * 100000, a string", '"x"', '{"pattern": "\\\\w" * 100000}', "0"),
    ("pattern \\p{L} * 20000, a string", '"x"', '{"pattern": "\\\\p{L}" * 20000}', "0"),
    ("$ref fan-out, [1] * 1000", "json.dumps([1] * 1000)", "FAN_OUT", "0"),
    ("$ref fan-out, [1] * 10000", "json.dumps([1] * 10000)", "FAN_OUT", "0"),
    ("$ref fan-out, [1] * 10000, round-trip", "json.dumps([1] * 10000)", "FAN_OUT",
     "ostrevane.OPT_ROUND_TRIP"),
    ("$ref fan-out, [1] * 10000, annotated", "json.dumps([1] * 10000)", "FAN_OUT",
     "ostrevane.OPT_ANNOTATED"),
    ("uniqueItems, 100,000 .nan", '"[" + ", ".join([".nan"] * 100000) + "]"',
     '{"uniqueItems": True}', "0"),
    ("uniqueItems, 10,000 400-digit ints",
     '"[" + ", ".join(str(10**399 + i) for i in range(10000)) + "]"', '{"uniqueItems": True}',
     "0"),
    ("enum of a 60,000-key object", "json.dumps(dict(reversed(list(obj(60000).items()))))",
     '{"enum": [obj(60000)]}', "0"),
    ("recursive anyOf, 100,010 strings", 'json.dumps(["s"] * 100010)', "REC", "0"),
    # enum looked up by hash: 100,000 members over 10,000 items
    ("enum of 100,000 ints, 10,000 items not in it", "json.dumps([-1] * 10000)",
     '{"items": {"enum": list(range(100000))}}', "0"),
    ("enum of 100,000 ints, 10,000 items in it", "json.dumps(list(range(0, 100000, 10)))",
     '{"items": {"enum": list(range(100000))}}', "0"),
    ("enum of 100,000 ints, 10,000 in it, round-trip", "json.dumps(list(range(0, 100000, 10)))",
     '{"items": {"enum": list(range(100000))}}', "ostrevane.OPT_ROUND_TRIP"),
    # uniqueItems hashing each value once: 3,000 lists 900 deep (5.4 MB); the
    # peer needs a higher recursion limit for them
    ("uniqueItems, 3,000 equal 900-deep lists",
     "(sys.setrecursionlimit(20000), "
     "json.dumps([functools.reduce(lambda x, _: [x], range(900), 0)] * 3000))[1]",
     '{"uniqueItems": True}', "0"),
    ("uniqueItems, 3,000 distinct 900-deep lists",
     "(sys.setrecursionlimit(20000), "
     "json.dumps([functools.reduce(lambda x, _: [x], range(900), i) for i in range(3000)]))[1]",
     '{"uniqueItems": True}', "0"),
    ("uniqueItems, 3,000 distinct 900-deep, round-trip",
     "json.dumps([functools.reduce(lambda x, _: [x], range(900), i) for i in range(3000)])",
     '{"uniqueItems": True}', "ostrevane.OPT_ROUND_TRIP"),
    ("uniqueItems at each level, 1,000 900-deep chains",
     "(sys.setrecursionlimit(20000), "
     "json.dumps([[functools.reduce(lambda x, i: [x, -i - 1], range(900), 0), k] "
     "for k in range(1000)]))[1]",
     '{"uniqueItems": True, "items": {"$ref": "#"}}', "0"),
    # Values built to share a hash: floats crafted against a fixed mixer
    # beside random ones, integers that round to one double in runs of
    # 1,024, and items that may each equal every earlier one (the work
    # budget's message).
    ("uniqueItems, 160,000 floats crafted to collide",
     "json.dumps(crafted_floats(160000))", '{"uniqueItems": True}', "0"),
    ("uniqueItems, 160,000 random floats", "json.dumps(random_floats(160000))",
     '{"uniqueItems": True}', "0"),
    ("uniqueItems, 200,000 ints sharing doubles", "json.dumps([2**62 + i for i in range(200000)])",
     '{"uniqueItems": True}', "0"),
    ("uniqueItems, 20,000 [2**62 + i, 2.0**62]",
     "json.dumps([[2**62 + i, 2.0**62] for i in range(20000)])", '{"uniqueItems": True}', "0"),
    # Comparisons that cost the size of the values compared: mappings whose
    # keys are distinct integers of one double (pairs looked up by hash),
    # nested mappings of more than 16 pairs (each node hashed once per
    # comparison), and records of a large id beside a large float (the ids
    # meet ids, never the float; the work budget refused them).
    ("uniqueItems, two 20,000-key maps, big int keys",
     'f"[{big_keys(20000, \'sorted\')}, {big_keys(20000, \'shuffled\')}]"',
     '{"uniqueItems": True}', "0"),
    ("uniqueItems, the same, keys reversed",
     'f"[{big_keys(20000, \'sorted\')}, {big_keys(20000, \'reversed\')}]"',
     '{"uniqueItems": True}', "0"),
    ("const, a 20,000-key map, big int keys", "big_keys(20000, 'shuffled')",
     "{'const': {2**70 + i: None for i in range(20000)}}", "0"),
    ("uniqueItems, [X, X], X 200 wide, 900 deep", 'f"[{mk(200, 900)}, {mk(200, 900)}]"',
     '{"uniqueItems": True}', "0"),
    ("items const X, 50 X 16 wide, 900 deep", '"[" + ", ".join([mk(16, 900)] * 50) + "]"',
     '{"items": {"const": ostrevane.loads(mk(16, 900))}}', "0"),
    ("uniqueItems, 10,000 {id: big, ts: 1.7e+18}", "records(10000)", '{"uniqueItems": True}',
     "0"),
    ("uniqueItems, 20,000 [big id, 1.0e+20]", "id_float_pairs(20000)", '{"uniqueItems": True}',
     "0"),
    ("uniqueItems, 20,000 records, round-trip", "records(20000)", '{"uniqueItems": True}',
     "ostrevane.OPT_ROUND_TRIP"),
    ("uniqueItems, 20,000 records, annotated", "records(20000)", '{"uniqueItems": True}',
     "ostrevane.OPT_ANNOTATED"),
    # enum indexes: one per member list for the life of the schema, equal
    # members kept once
    ("enum [0] * 100,000", '"1"', '{"enum": [0] * 100000}', "0"),
    ("enum [0] * 1,000,000", '"1"', '{"enum": [0] * 1000000}', "0"),
    ("enum of 1,000,000 distinct ints", '"-1"', '{"enum": list(range(1000000))}', "0"),
    ("enum ['x'] * 20,000 shared by 400 places",
     '"".join(f"p{i}: x\\n" for i in range(400))',
     '{"properties": {f"p{i}": {"enum": SHARED_REPEATS} for i in range(400)}}', "0"),
    ("enum of 2,041 values shared by 1,000 places",
     '"".join(f"k{i}: v{i % 1330 + 1}\\n" for i in range(1000))',
     '{"properties": {f"k{i}": {"enum": CONFIG_VALUES} for i in range(1000)}}', "0"),
    # A schema of shared objects: each level uses the one below three times.
    ("shared oneOf, 12 levels (3^12 paths)", '"1"', "shared_one_of(12)", "0"),
    ("shared oneOf, 30 levels (3^30 paths)", '"1"', "shared_one_of(30)", "0"),
    # Records merging shared defaults, on each road: the copy validation
    # reads holds every merged pair of every record.
    *[(f"30,000 records merging 16 defaults{name}", "merging_records(30000, 16, 2)",
       '{"properties": {"m": {"items": {"type": "object", "required": ["q"]}}}}', option)
      for name, option in (("", "0"), (", round-trip", "ostrevane.OPT_ROUND_TRIP"),
                           (", annotated", "ostrevane.OPT_ANNOTATED"))],
    ("5,000 records merging 64 keys of 573 B", "merging_records(5000, 64, 573)",
     '{"properties": {"m": {"items": {"type": "object", "required": ["q"]}}}}', "0"),
    # A %TAG prefix of 900 KB on a long scalar that 216,000 aliases copy.
    ("long %TAG tag on 216,000 aliases", "tagged_aliases(900_000)",
     '{"additionalProperties": {"items": {"items": {"items": {"minLength": 1}}}}}', "0"),
    ("long %TAG tag on 216,000 aliases, round-trip", "tagged_aliases(900_000)",
     '{"additionalProperties": {"items": {"items": {"items": {"minLength": 1}}}}}',
     "ostrevane.OPT_ROUND_TRIP"),
    # A chain of 300 merges, each link keyed by an alias of a list of 200
    # long texts (the plain road refuses it as an alias bomb).
    ("merge chain sharing a long list key, round-trip", "merge_chain_long_key(300)",
     '{"type": "object"}', "ostrevane.OPT_ROUND_TRIP"),
]

HOSTILE_RUN = """
text = {text}
schema = {schema}
option = {option}
ostrevane.loads(text, option=option)  # the first call of a process pays its warm-up
# Best of three each, the cyclic collector held off: on millions of nested
# lists its passes alone moved one load by half a second.
import gc
def best_of_3(call):
    times = []
    for _ in range(3):
        gc.collect(); gc.disable()
        t0 = time.perf_counter(); answer = call(); times.append(time.perf_counter() - t0)
        gc.enable()
    return answer, min(times)
_, plain = best_of_3(lambda: ostrevane.loads(text, option=option))
verdict, ours = best_of_3(lambda: run(text, schema, option))
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
theirs = None
if option == 0:
    value = ostrevane.loads(text)
    import math
    if not (isinstance(value, float) and math.isnan(value)):
        t0 = time.perf_counter(); answer = peer(value, schema); theirs = time.perf_counter() - t0
        if answer is None:
            theirs = None
# The process's peak after the peer ran too: the peer's own peak when above ours.
peer_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps([verdict, ours, plain, peak, theirs, peer_peak]))
"""

# Peak memory of one side alone, in a fresh interpreter: what the resident
# size rose to while it ran, above where it stood before (the high-water
# mark is reset first: Linux's clear_refs). Ours is loads with the schema,
# "plain" loads without it; the peer's is jsonschema on the value loaded
# before the mark.
MEMORY_RUN = """
import gc
def rss(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
text = {text}
schema = {schema}
option = {option}
value = ostrevane.loads(text) if {side!r} == "peer" else None
gc.collect()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
base = rss("VmRSS")
if {side!r} == "plain":
    answer = ostrevane.loads(text, option=option)
else:
    answer = run(text, schema, option) if {side!r} == "ours" else peer(value, schema)
print(json.dumps([rss("VmHWM") - base, answer is not None]))
"""

PATTERN_CACHE_RUN = """
t0 = time.perf_counter()
for i in range(300):
    run("x", {{"pattern": "\\\\w{{200}}q{{%d}}" % i}})
ours = time.perf_counter() - t0
import re
t0 = time.perf_counter()
for i in range(300):
    re.compile("\\\\w{{200}}q{{%d}}" % i).search("x")
theirs = time.perf_counter() - t0
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps(["300 patterns", ours, 0, peak, theirs]))  # Python's re: ratio of compiles
"""


def hostile_cases():
    import json
    import subprocess

    print("\ncost bounds (each case in a fresh interpreter; ours: loads with the schema, "
          "verdict or limit; peer: jsonschema on the loaded value):")
    runs = [(label, HOSTILE_SETUP + HOSTILE_RUN.format(text=text, schema=schema, option=option))
            for label, text, schema, option in HOSTILE_CASES]
    runs.append(("300 patterns \\w{200}q{i}", HOSTILE_SETUP + PATTERN_CACHE_RUN.format()))
    memory = {label: (text, schema, option) for label, text, schema, option in HOSTILE_CASES}
    for label, code in runs:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              timeout=600)
        if done.returncode != 0:
            print(f"  {label:<40} failed: {done.stderr.strip().splitlines()[-1:]}")
            continue
        verdict, ours, plain, peak, theirs, *rest = json.loads(
            done.stdout.strip().splitlines()[-1])
        peer_peak = rest[0] if rest else peak
        # The peer validates a loaded value: the ratio is over our validation
        # alone (loads with the schema minus loads), or over the whole of ours
        # where a failure ended it before the value was built.
        alone = max(ours - plain if ours > plain else ours, 1e-6)
        peer = (f"jsonschema {theirs:7.3f} s   ratio {theirs / alone:7.2f}x"
                f"   peak after it {peer_peak:6.0f} MB" if theirs is not None
                else "jsonschema: as on the plain road" if "round-trip" in label
                or "annotated" in label
                else "jsonschema: no answer within 20 s" if "shared" in label or "{id:" in label
                else "jsonschema: no answer (no \\p{...} in Python's re)" if "\\p{" in label
                else "jsonschema: no answer (recursion)")
        print(f"  {label:<40} ours {ours:7.3f} s (plain load {plain:6.3f} s)  peak {peak:6.0f} MB"
              f"   {peer}   [{verdict}]", flush=True)
        if label in memory and theirs is not None:
            print(f"  {'':<40} {memory_line(*memory[label])}", flush=True)


def memory_line(text, schema, option):
    """Peak memory of each side alone, and the peer's over what validation
    adds to our load (loads with the schema minus loads)."""
    import json
    import subprocess

    peaks = {}
    for side in ("ours", "plain", "peer"):
        code = HOSTILE_SETUP + MEMORY_RUN.format(text=text, schema=schema, option=option, side=side)
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              timeout=600)
        if done.returncode != 0:
            return f"memory: {side} failed: {done.stderr.strip().splitlines()[-1:]}"
        peaks[side] = json.loads(done.stdout.strip().splitlines()[-1])[0]
    if peaks["ours"] > peaks["plain"]:
        alone = peaks["ours"] - peaks["plain"]
        ours = f"so {alone:+6.1f} MB for validation"
    else:
        # A failure ended ours before the value was built: all of it counts.
        alone = peaks["ours"]
        ours = "refused before the value was built"
    return (f"peak memory: ours {peaks['ours']:6.1f} MB (plain load {peaks['plain']:6.1f} MB, "
            f"{ours})   jsonschema {peaks['peer']:6.1f} MB   "
            f"ratio {peaks['peer'] / max(alone, 0.1):6.2f}x")


# ---- aliases of a long scalar: the copy validation reads shares each long
# scalar's text with the document. Each text against an ordinary one of the
# same size (the aliases replaced by two-letter scalars), on each road, with
# the same schema; time and peak memory growth, each in a fresh interpreter.

SHARED_TEXT_RUN = """
import json, resource, sys, time
import ostrevane
size, uses, aliased = {size}, {uses}, {aliased}
text = "s: &s " + "x" * size + "\\nl: [" + ", ".join(["*s" if aliased else "tt"] * uses) + "]\\n"
schema = {{"type": "object"}}
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
ostrevane.loads(text, schema=schema, option={option})
peak = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base) / 1024
times = []
for _ in range(5):
    t0 = time.perf_counter(); ostrevane.loads(text, schema=schema, option={option})
    times.append(time.perf_counter() - t0)
print(json.dumps([min(times), peak, len(text)]))
"""


def shared_text_cases():
    import json
    import subprocess
    import ostrevane

    print("\naliases of one long scalar, loads with schema {'type': 'object'} against an ordinary "
          "text of the same size (goal <= 1.5x):")
    for size, uses in ((100_000, 2600), (10_000, 26_000)):
        for road, option in (("plain", 0), ("round-trip", ostrevane.OPT_ROUND_TRIP),
                             ("annotated", ostrevane.OPT_ANNOTATED)):
            got = []
            for aliased in (True, False):
                code = SHARED_TEXT_RUN.format(size=size, uses=uses, aliased=aliased, option=option)
                done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                      check=True)
                got.append(json.loads(done.stdout.strip().splitlines()[-1]))
            (t, peak, n), (t_ord, peak_ord, _) = got
            ratio = t / t_ord
            print(f"  {uses:,} aliases of {size:,} bytes ({n / 1e3:.0f} KB), {road:10s} "
                  f"{t * 1e3:7.1f} ms {peak:6.1f} MB   ordinary {t_ord * 1e3:7.1f} ms "
                  f"{peak_ord:6.1f} MB   time {ratio:5.2f}x, memory "
                  f"{peak / max(peak_ord, 0.1):5.2f}x  "
                  f"(goal: {'met' if ratio <= 1.5 else 'NOT met'})", flush=True)


# ---- aliases of a long scalar on the round-trip road, which loads them
# shared (the other roads refuse them as alias bombs): the reported texts,
# each in a fresh interpreter, validated against the round-trip load of the
# same text, and against validating its twin whose scalar is one letter
# (aliases that expand alike). Each once paid for the whole text per alias.

LONG_TEXT_RUN = f"import sys; sys.path.insert(0, {HERE!r})\n" + """
import json, resource, time
import ostrevane
from crafted_values import LONG_TEXT_ALIASES
from ostrevane.exceptions import OstrevaneSchemaError
_, make_text, size, make_schema = LONG_TEXT_ALIASES[{index}]
def best_of_3(call):
    times = []
    for _ in range(3):
        t0 = time.perf_counter(); answer = call(); times.append(time.perf_counter() - t0)
    return answer, min(times)
def run(text, schema):
    try:
        ostrevane.loads(text, schema=schema, option=ostrevane.OPT_ROUND_TRIP)
        return "valid"
    except OstrevaneSchemaError as e:
        return str(e).removeprefix("schema validation failed: ")[:48]
text, twin = make_text(size), make_text(1)
ostrevane.loads(text, option=ostrevane.OPT_ROUND_TRIP)
_, load = best_of_3(lambda: ostrevane.loads(text, option=ostrevane.OPT_ROUND_TRIP))
verdict, ours = best_of_3(lambda: run(text, make_schema(size)))
_, twin_cost = best_of_3(lambda: run(twin, make_schema(1)))
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps([verdict, ours, load, twin_cost, peak, len(text)]))
"""


def long_text_cases():
    import json
    import subprocess
    from crafted_values import LONG_TEXT_ALIASES

    print("\naliases of a long scalar, round-trip road: loads with the schema against the "
          "round-trip load of the same text, and against the same with a one-letter scalar "
          "(goal: within a small multiple of that):")
    for index, (label, _, size, _) in enumerate(LONG_TEXT_ALIASES):
        done = subprocess.run([sys.executable, "-c", LONG_TEXT_RUN.format(index=index)],
                              capture_output=True, text=True, timeout=600)
        if done.returncode != 0:
            print(f"  {label:<28} failed: {done.stderr.strip().splitlines()[-1:]}")
            continue
        verdict, ours, load, twin, peak, n = json.loads(done.stdout.strip().splitlines()[-1])
        print(f"  {label:<28} {n / 1e6:4.2f} MB   {ours / load:8.1f}x its load   "
              f"{ours / twin:5.2f}x its twin   peak {peak:5.0f} MB   [{verdict}]", flush=True)


def main(argv):
    large = int(argv[0]) if argv else 1024 * 1024
    long_text_cases()
    shared_text_cases()
    hostile_cases()
    three_cases()
    run("small config", make_document(4 * 1024, 20261210))
    run("large config", make_document(large, 20261211))
    run_config("service config with 100,000 unique ids", make_config(2000, 100_000, 20261212))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
