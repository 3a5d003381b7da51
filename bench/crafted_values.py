"""Values built against a fixed, public hash mixer, shared by the schema
benchmark's cost bounds and the schema limit tests."""

import math
import struct

MASK64 = (1 << 64) - 1


def unshift(x, s):
    """Inverse of x ^ (x >> s) on 64 bits."""
    r = x
    for _ in range(64 // s + 1):
        r = x ^ (r >> s)
    return r & MASK64


def crafted_floats(n, low_bits=20):
    """n distinct finite floats whose hashes under a fixed public mixer
    (the splitmix64 finaliser of the double's bits) share their low bits."""
    c1, c2 = 0xbf58476d1ce4e5b9, 0x94d049bb133111eb
    i1, i2 = pow(c1, -1, 1 << 64), pow(c2, -1, 1 << 64)
    out, k = [], 1
    while len(out) < n:
        x = unshift((k << low_bits) | 0x5a5a5, 31) * i2 & MASK64
        x = unshift(unshift(x, 27) * i1 & MASK64, 30) ^ 0x6e756d
        k += 1
        f = struct.unpack("<d", struct.pack("<Q", x))[0]
        if math.isfinite(f) and f != 0:
            out.append(f)
    return out


def big_keys(n, order):
    """A flow mapping whose n keys are distinct integers of one double
    (2**70 and up), in order, "shuffled" or "reversed"."""
    import random
    keys = list(range(2**70, 2**70 + n))
    if order == "shuffled":
        random.Random(5).shuffle(keys)
    elif order == "reversed":
        keys.reverse()
    return "{" + ", ".join(f"{k}: null" for k in keys) + "}"


def nested_wide(width, depth, leaf="0"):
    """`depth` nested flow mappings of `width` pairs and one more, `q`,
    holding the next level; `leaf` at the bottom."""
    # built in a list: joining strings level by level copies each level again
    parts = []
    for _ in range(depth):
        parts.append("{" + ", ".join(f"p{i}: {i}" for i in range(width)) + ", q: ")
    return "".join(parts) + leaf + "}" * depth


# Aliases of one long scalar, which the round-trip road loads shared: each
# text with its schema, the scalar `size` characters long, and the number of
# aliases (`uses`, the fan-out `width` ** `levels`) as given. Validation
# once copied or hashed the whole scalar for each alias, in its values and
# in the keys of the merge pre-pass.
def aliased_items(size, uses):
    return "a: &a " + "x" * size + "\nb: [" + ", ".join(["*a"] * uses) + "]\n"


def aliased_tree(size, levels, width=10):
    return "a: &a " + "x" * size + "\n" + "".join(
        f"l{i}: &l{i} [" + ", ".join(["*a" if i == 0 else f"*l{i - 1}"] * width) + "]\n"
        for i in range(levels))


def aliased_keys(size, levels, width=10):
    return "a: &a " + "x" * size + "\nl0: &l0 {*a : 1}\n" + "".join(
        f"l{i}: &l{i} [" + ", ".join([f"*l{i - 1}"] * width) + "]\n" for i in range(1, levels))


def aliased_flat_keys(size, uses):
    return "a: &a " + "x" * size + "\nb: [" + ", ".join(["{*a : 1}"] * uses) + "]\n"


TREE_SCHEMA = {"additionalProperties": {"$ref": "#/definitions/t"},
               "definitions": {"t": {"type": ["string", "array"],
                                     "items": {"$ref": "#/definitions/t"}}}}

# The reported cases: (label, text of a given scalar size, the reported
# size, schema for that size).
LONG_TEXT_ALIASES = [
    ("items type", lambda size: aliased_items(size, 60_000), 500_000,
     lambda size: {"properties": {"b": {"items": {"type": "string"}}}}),
    ("uniqueItems", lambda size: aliased_items(size, 60_000), 500_000,
     lambda size: {"additionalProperties": {"uniqueItems": True}}),
    ("items enum", lambda size: aliased_items(size, 60_000), 500_000,
     lambda size: {"properties": {"b": {"items": {"enum": ["y" * size]}}}}),
    ("recursive $ref, 6 levels", lambda size: aliased_tree(size, 6), 900_000,
     lambda size: TREE_SCHEMA),
    ("alias keys, 6 levels", lambda size: aliased_keys(size, 6), 900_000,
     lambda size: {"type": "object"}),
    ("alias keys, flat", lambda size: aliased_flat_keys(size, 30_000), 500_000,
     lambda size: {"type": "object"}),
    # The long text is a comment on the anchored scalar, which copies carried.
    ("comment on the anchor", lambda size: aliased_tree(1, 4).replace(
        "&a x\n", "&a x  # " + "c" * size + "\n", 1), 100_000, lambda size: TREE_SCHEMA),
]
