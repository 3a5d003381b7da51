"""Mapping keys that Python's own hash puts in one bucket. The hashes of
int, float and tuple are not randomised (every multiple of 2**61-1 hashes
to 0, 2.0**61 hashes as 1.0, a one-item tuple as its item), and a dict
compares a new key with every earlier key of its hash, so n such keys cost
n*n/2 comparisons, again for every copy an alias or a merge makes.

Every road that builds dicts charges those comparisons to one budget and
refuses the text past it; a road that shares an alias's object instead of
copying it builds the dict once and loads the text. The tests only assert
which happens: a regression shows up as a very slow test, not a timing
(bench/py_key_hashes.py measures the crafted texts against their twins)."""

import pytest

import ostrevane as o
from ostrevane.exceptions import OstrevaneParseError

M = 2**61 - 1
REFUSAL = "mapping keys collide in Python's hash (possible hash flooding)"

# Floats that hash as 1 (x and x * 2**61 hash alike), then ints that do.
FLOATS_OF_HASH_ONE = [repr(2.0 ** (61 * k)) for k in range(-17, 17)]


def keys(kind, n, crafted):
    """n keys of `kind` as written in a flow mapping, with a space after."""
    if kind == "int":
        return [f"{i * M if crafted else i}: " for i in range(n)]
    if kind == "float":
        if not crafted:
            return [f"{i}.5: " for i in range(n)]
        return [f"{k}: " for k in (FLOATS_OF_HASH_ONE + [str(1 + j * M) for j in range(1, n)])[:n]]
    return [f"? [{i * M if crafted else i}] : " for i in range(n)]


def source(kind, n, crafted):
    return "src: &s {" + ", ".join(f"{k}{i}" for i, k in enumerate(keys(kind, n, crafted))) + "}\n"


def text(shape, kind, crafted):
    if shape == "one":
        return source(kind, 3000, crafted)
    if shape == "fan_out":
        return source(kind, 100, crafted) + "l:\n" + "- *s\n" * 2000
    return source(kind, 100, crafted) + "".join(f"m{i}: {{<<: *s}}\n" for i in range(2000))


SHAPES = ["one", "fan_out", "merge"]
KINDS = ["int", "float", "tuple"]


def include_dir(tmp_path):
    return str(tmp_path)


# Every road that builds dicts from a text's keys, each given the text and a
# directory, and the shapes it refuses: the roads that copy an alias's
# value for each use refuse the fan-out too; those that share one object
# build its dict once. walk() lists leaves and builds no dict of keys.
ROADS = [
    pytest.param(lambda t, d: o.loads(t), SHAPES, id="plain"),
    pytest.param(lambda t, d: o.loads_all(t), SHAPES, id="plain_all"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_PASSTHROUGH_TAG), SHAPES, id="passthrough"),
    pytest.param(lambda t, d: o.loads(t, tag_handler=lambda n, v: v), SHAPES, id="tag_handler"),
    pytest.param(lambda t, d: o.loads(t, schema={"type": "object"}), SHAPES, id="plain_schema"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_ANNOTATED), ["one", "merge"],
                 id="annotated"),
    pytest.param(lambda t, d: o.loads_all(t, option=o.OPT_ANNOTATED), ["one", "merge"],
                 id="annotated_all"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_ENV_VAR), ["one", "merge"], id="env_var"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_INCLUDES, include_dir=d), ["one", "merge"],
                 id="includes"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_ENV_VAR, schema={"type": "object"}),
                 ["one", "merge"], id="env_var_schema"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_ROUND_TRIP).to_dict(), ["one", "merge"],
                 id="to_dict"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_ROUND_TRIP).node.value, ["one", "merge"],
                 id="cursor_value"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_ROUND_TRIP)["src"].keys(), ["one"],
                 id="keys"),
    pytest.param(lambda t, d: len(o.loads(t, option=o.OPT_ROUND_TRIP)["src"]), ["one"],
                 id="len"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_ROUND_TRIP).walk(), [], id="walk"),
]


@pytest.mark.parametrize("load, refuses", ROADS)
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("shape", SHAPES)
def test_keys_of_one_hash_are_refused_or_built_once(shape, kind, load, refuses, tmp_path):
    crafted = text(shape, kind, True)
    if shape not in refuses:
        value = load(crafted, str(tmp_path))
        if shape == "fan_out" and isinstance(value, dict):
            # One dict for every alias: its keys were inserted once.
            assert value["l"][0] is value["l"][1999]
        return
    with pytest.raises(OstrevaneParseError) as info:
        load(crafted, str(tmp_path))
    e = info.value
    if e.line is None:
        assert str(e) == REFUSAL
    else:
        assert str(e) == f"{REFUSAL} at line {e.line}, column {e.column}"
        # At a key of the source (line 1), or at a merge's alias.
        assert e.line == 1 or crafted.splitlines()[e.line - 1][e.column - 1:].startswith("*s")


@pytest.mark.parametrize("load, refuses", ROADS)
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("shape", SHAPES)
def test_twins_with_distinct_keys_load_as_before(shape, kind, load, refuses, tmp_path):
    twin = text(shape, kind, False)
    value = load(twin, str(tmp_path))
    if isinstance(value, dict) and type(value) is dict:
        assert value == o.loads(twin)


HONEST = [
    # -1 and -2 hash alike: one comparison per copy, for as many copies as
    # the node budget allows.
    pytest.param("a: &a {-1: x, -2: y, k: z}\nb: [" + ", ".join(["*a"] * 300_000) + "]\n",
                 id="minus_one_beside_minus_two"),
    # 2**61 hashes as 1, 2**64 as 8: each power of two meets a few earlier.
    pytest.param("{" + ", ".join(f"{2**i}: {i}" for i in range(2000)) + "}\n", id="powers_of_two"),
    pytest.param("{" + ", ".join(f"{(i * 0x9E3779B97F4A7C15) ** 3}: {i}" for i in range(5000))
                 + "}\n", id="big_ints"),
    pytest.param("{" + ", ".join(f"{i}.0: {i}" for i in range(5000)) + "}\n",
                 id="floats_equal_to_ints"),
    pytest.param("{" + ", ".join(f"? [{i}, {-i}, [{i}]] : {i}" for i in range(5000)) + "}\n",
                 id="tuple_keys"),
    # Vectors as keys that differ only in a last -1 or -2 (one hash), each
    # pair copied 20,000 times: the comparison walks the items, which
    # building the keys paid for too.
    pytest.param("s: &s {? [" + ", ".join(map(str, range(30))) + ", -1] : a, ? ["
                 + ", ".join(map(str, range(30))) + ", -2] : b}\nl:\n" + "- *s\n" * 20_000,
                 id="vectors_ending_in_minus_one_and_minus_two"),
    pytest.param("s: &s {? [" + "x" * 2000 + ", -1.0] : a, ? [" + "x" * 2000
                 + ", -2.0] : b}\nl:\n" + "- *s\n" * 20_000,
                 id="long_text_beside_minus_one_and_minus_two"),
    # 20,000 int keys copied by aliases up to the node budget (ints this
    # small never share a hash).
    pytest.param("a: &a {" + ", ".join(f"{i}: {i}" for i in range(20_000)) + "}\nb: ["
                 + ", ".join(["*a"] * 240) + "]\n", id="int_keys_copied"),
]


@pytest.mark.parametrize("load", [
    pytest.param(lambda t: o.loads(t), id="plain"),
    pytest.param(lambda t: o.loads(t, option=o.OPT_PASSTHROUGH_TAG), id="passthrough"),
    pytest.param(lambda t: o.loads(t, option=o.OPT_ANNOTATED), id="annotated"),
    pytest.param(lambda t: o.loads(t, option=o.OPT_ENV_VAR), id="env_var"),
    pytest.param(lambda t: o.loads(t, option=o.OPT_ROUND_TRIP).to_dict(), id="to_dict"),
])
@pytest.mark.parametrize("data", HONEST)
def test_honest_documents_never_meet_the_budget(data, load):
    value = load(data)
    if type(value) is dict:
        assert value == o.loads(data)


def test_keys_that_tag_callbacks_make_count_by_their_own_hash():
    # The rule counts every key that is not a str, whatever made it; a
    # tagged key keeps its place on every road.
    data = "{" + ", ".join(f"!k {i}: {i}" for i in range(3000)) + "}\n"
    tags = {"!k": lambda v: int(v) * M}
    for option in (0, o.OPT_ANNOTATED, o.OPT_ENV_VAR):
        with pytest.raises(OstrevaneParseError) as info:
            o.loads(data, option=option, tags=tags)
        e = info.value
        assert str(e) == f"{REFUSAL} at line {e.line}, column {e.column}"
        # At the key that passes the budget (0 * M is a small int, which no
        # other int of the mapping can collide with): its tag, or its text.
        assert data[e.column - 1:].startswith(("!k 456:", "456:"))
    honest = o.loads(data, tags={"!k": lambda v: int(v) * 7})
    assert len(honest) == 3000


LONG_PREFIX = ", ".join(["0"] * 500)


@pytest.mark.parametrize("load", [
    pytest.param(lambda t: o.loads(t), id="plain"),
    pytest.param(lambda t: o.loads(t, option=o.OPT_ANNOTATED), id="annotated"),
    pytest.param(lambda t: o.loads(t, option=o.OPT_ROUND_TRIP).to_dict(), id="to_dict"),
])
@pytest.mark.parametrize("crafted", [True, False])
def test_a_comparison_of_tuples_counts_their_items(crafted, load):
    # 200 keys of 501 items that differ in their last one only: 19,900
    # comparisons, each walking 500 equal items first.
    data = "{" + ", ".join(f"? [{LONG_PREFIX}, {i * M if crafted else i}] : {i}"
                           for i in range(200)) + "}\n"
    if not crafted:
        assert len(load(data)) == 200
        return
    with pytest.raises(OstrevaneParseError) as info:
        load(data)
    assert str(info.value).startswith(REFUSAL)


# 200 keys of a 20,000-character text and an int: a comparison of two of
# them reads the whole text (each key holds its own copy of the aliased
# scalar), not the two items the tuples hold.
LONG_TEXT = "long: &t " + "x" * 20_000 + "\n"


def long_items(crafted):
    return LONG_TEXT + "m: {" + ", ".join(f"? [*t, {i * M if crafted else i}] : {i}"
                                          for i in range(200)) + "}\n"


# A small int repeated after 440 keys of its hash walks them all each time.
def repeats_behind_its_hash(crafted):
    head = ", ".join(f"{i * M if crafted else i + 1}: a" for i in range(1, 441))
    return "t: {" + head + ", " + "0: x, " * 3000 + "}\n"


@pytest.mark.parametrize("load", [
    pytest.param(lambda t: o.loads(t), id="plain"),
    pytest.param(lambda t: o.loads(t, tags={"!x": str}), id="tags"),
    pytest.param(lambda t: o.loads(t, option=o.OPT_ANNOTATED), id="annotated"),
    pytest.param(lambda t: o.loads(t, option=o.OPT_ROUND_TRIP).to_dict(), id="to_dict"),
])
@pytest.mark.parametrize("make", [long_items, repeats_behind_its_hash])
@pytest.mark.parametrize("crafted", [True, False])
def test_a_comparison_is_charged_for_what_it_reads(make, crafted, load):
    data = make(crafted)
    if not crafted:
        assert load(data) == o.loads(data)
        return
    # Refused on the roads that share the aliased text too: what a
    # comparison may read is charged, whether or not identity cuts it short.
    with pytest.raises(OstrevaneParseError) as info:
        load(data)
    assert str(info.value).startswith(REFUSAL)


def annotated_place(data, load_all=False):
    """Where the annotated road, whose nodes keep places, refuses `data`."""
    load = o.loads_all if load_all else o.loads
    with pytest.raises(OstrevaneParseError) as info:
        load(data, option=o.OPT_ANNOTATED)
    return info.value.line, info.value.column


def chain_text(kind):
    # Each copy of b holds a copy of s: the copy is made where *b stands.
    return source(kind, 100, True) + "b: &b {x: [*s]}\nl:\n" + "- *b\n" * 2000


def merge_list_text(kind):
    return (source(kind, 100, True) + "h: &h {z: 0}\n"
            + "".join(f"m{i}: {{<<: [*h, *s]}}\n" for i in range(2000)))


def merge_list_written_text(kind):
    written = source(kind, 3000, True)[9:-2]
    return "".join(f"m{i}: {{<<: [{{a: 1}}, {{{written if i == 1 else 'b: 1'}}}]}}\n"
                   for i in range(3))


def own_keys_text(kind):
    # Keys written after a merge of three: the decoder's merged pairs, in an
    # order of their own, are found by key.
    return "h: &h {z: 0, y: 0, w: 0}\nm: {<<: *h, " + source(kind, 3000, True)[9:-2] + "}\n"


def tagged_merge_after_text(kind):
    # A repeated key, then the keys, then a merge: the decoder's merged
    # pairs drop the repeat, so indexes of the text no longer fit.
    return "h: &h {z: 0}\nm: {a: 1, a: 2, " + source(kind, 3000, True)[9:-2] + ", !!merge x: *h}\n"


def stream_text(kind):
    # A key deep in the third document of a stream.
    return ("---\na: 1\n---\n- b\n---\nx:\n  - [1, {y: 2}]\n  - k: 3\n    v: "
            + source(kind, 3000, True)[8:])


PLACES = [
    # (text, road, where): "annotated" for the place the annotated road
    # gives (the key that passes the budget), else what the text holds there.
    pytest.param(lambda k: text("one", k, True), o.loads, "annotated", id="written"),
    pytest.param(lambda k: text("one", k, True), o.loads_all, "annotated", id="written_all"),
    pytest.param(own_keys_text, o.loads, "annotated", id="beside_a_merge"),
    pytest.param(tagged_merge_after_text, o.loads, "annotated", id="before_a_tagged_merge"),
    pytest.param(stream_text, o.loads_all, "annotated", id="later_document"),
    pytest.param(lambda k: text("fan_out", k, True), o.loads, "- *s", id="fan_out"),
    pytest.param(lambda k: text("fan_out", k, True), o.loads_all, "- *s", id="fan_out_all"),
    pytest.param(chain_text, o.loads, "- *b", id="first_alias_of_a_chain"),
    pytest.param(lambda k: text("merge", k, True), o.loads, "*s}", id="merge"),
    pytest.param(lambda k: text("merge", k, True), lambda t: o.loads(t, tag_handler=lambda n, v: v),
                 "*s}", id="merge_tag_handler"),
    pytest.param(lambda k: "!t " + text("merge", k, True).replace(": {<<", ": !t {<<"),
                 lambda t: o.loads(t, tag_handler=lambda n, v: v), "*s}",
                 id="merge_kept_for_callbacks"),
    # The alias in the merge's list that brings the key.
    pytest.param(merge_list_text, o.loads, "*s]}", id="merge_list"),
    # A mapping written in the merge's list: its own key.
    pytest.param(merge_list_written_text, o.loads, "annotated", id="merge_list_written"),
    # A source that merges another is named by the alias the key came by.
    pytest.param(lambda k: source(k, 100, True) + "b: &b {<<: *s, z: 0}\n"
                 + "".join(f"m{i}: {{<<: *b}}\n" for i in range(2000)), o.loads, "*b}",
                 id="merge_of_a_merge"),
    pytest.param(lambda k: text("merge", k, True), lambda t: o.loads(t, schema={"type": "object"}),
                 "*s}", id="merge_schema"),
]


@pytest.mark.parametrize("make, load, where", PLACES)
@pytest.mark.parametrize("kind", KINDS)
def test_the_plain_road_names_the_place_of_the_refused_key(make, load, where, kind):
    data = make(kind)
    with pytest.raises(OstrevaneParseError) as info:
        load(data)
    e = info.value
    assert e.line is not None, str(e)
    assert str(e) == f"{REFUSAL} at line {e.line}, column {e.column}"
    if where == "annotated":
        assert (e.line, e.column) == annotated_place(data, load is o.loads_all)
        return
    line = data.splitlines()[e.line - 1]
    assert line[e.column - 1:].startswith(where.lstrip("- ")), line
    assert line.startswith(where) or not where.startswith("- ")
    # A copy is placed at its alias, never inside the anchored text.
    assert e.line > 1
