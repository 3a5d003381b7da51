"""The alias budget on every road: what the plain road refuses, every road
that reads a text into Python values refuses with the same exception, and
every writer or copy of a node tree bounds the nodes and the text bytes its
aliases expand to.

Each text here used to be accepted somewhere and then cost gigabytes or
minutes; the tests only assert the refusal, so a regression shows up as a
MemoryError or a very slow test rather than as a timing."""

import os

import pytest

import ostrevane as o
from ostrevane.exceptions import OstrevaneParseError, OstrevaneSchemaError

BOMB = "document expands to too many nodes (possible alias bomb)"
NODE_LIMIT = "1000000 nodes"
BYTE_LIMIT = "268435456 bytes of scalar and tag text"
CUT_OFF = "value could not be validated (alias expansion limit reached)"


def ten_fold(first, levels):
    """`a0: &a0 first`, then a1..a{levels}, each a list of ten aliases of
    the one before."""
    lines = [f"a0: &a0 {first}"]
    for i in range(1, levels + 1):
        lines.append(f"a{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * 10) + "]")
    return "\n".join(lines) + "\n"


# Nine anchors of ten aliases each (531 bytes): a thousand million nodes.
LAUGHS = ten_fold("[lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]", 8)
# 100 KB of text behind four levels of ten aliases: few nodes, 1 GB of text.
BIG_TEXT = ten_fold("y" * 100_000, 4)
# Each link merges the one before: every alias expands to all earlier links.
MERGE_CHAIN = "m0: &m0 {k0: 0}\n" + "".join(
    f"m{i}: &m{i} {{<<: *m{i - 1}, k{i}: {i}}}\n" for i in range(1, 8000))

TEXTS = [
    pytest.param(LAUGHS, id="laughs"),
    pytest.param(BIG_TEXT, id="big_text"),
    pytest.param(MERGE_CHAIN, id="merge_chain"),
]

# Every road that reads a text into Python values, each given the text and
# a directory to use as include_dir.
VALUE_ROADS = [
    pytest.param(lambda t, d: o.loads(t), id="plain"),
    pytest.param(lambda t, d: o.loads_all(t), id="plain_all"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_ANNOTATED), id="annotated"),
    pytest.param(lambda t, d: o.loads_all(t, option=o.OPT_ANNOTATED), id="annotated_all"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_ENV_VAR), id="env_var"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_SECRETS, include_dir=d), id="secrets"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_INCLUDES, include_dir=d), id="includes"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_INCLUDES | o.OPT_ANNOTATED, include_dir=d),
                 id="includes_annotated"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_REJECT_COMPLEX_KEYS | o.OPT_ENV_VAR),
                 id="env_var_checked"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_PASSTHROUGH_TAG), id="passthrough"),
    pytest.param(lambda t, d: o.loads(t, tag_handler=lambda n, v: v), id="tag_handler"),
    pytest.param(lambda t, d: o.loads(t, tags={"!x": str}), id="tags"),
    pytest.param(lambda t, d: o.loads_all(t, option=o.OPT_PASSTHROUGH_TAG), id="passthrough_all"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_ANNOTATED | o.OPT_PASSTHROUGH_TAG),
                 id="annotated_passthrough"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_INCLUDES, include_dir=d,
                                      tag_handler=lambda n, v: v), id="includes_tag_handler"),
    pytest.param(lambda t, d: o.loads(t, schema={"type": "object"}), id="plain_schema"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_ENV_VAR, schema={"type": "object"}),
                 id="env_var_schema"),
    pytest.param(lambda t, d: o.loads(t, option=o.OPT_ANNOTATED, schema={"type": "object"}),
                 id="annotated_schema"),
]


def refusal(load, *args):
    with pytest.raises(Exception) as info:
        load(*args)
    e = info.value
    return type(e), str(e), getattr(e, "line", None), getattr(e, "column", None)


def plain_refusal(text):
    return refusal(o.loads, text)


@pytest.mark.parametrize("text", TEXTS)
def test_the_plain_road_refuses_each_text(text):
    kind, message, line, column = plain_refusal(text)
    assert kind is OstrevaneParseError
    assert message == f"{BOMB} at line {line}, column {column}"


@pytest.mark.parametrize("load", VALUE_ROADS)
@pytest.mark.parametrize("text", TEXTS)
def test_every_value_road_refuses_what_the_plain_road_refuses(text, load, tmp_path):
    # The directive roads used to return shared objects that the first
    # writer expanded in full: a MemoryError after 16 s and 2 GB for the
    # laughs, 3.7 s and 877 MB to load the merge chain.
    assert refusal(load, text, str(tmp_path)) == plain_refusal(text)


INCLUDE_ROADS = [
    pytest.param(o.OPT_INCLUDES, None, id="includes"),
    pytest.param(o.OPT_INCLUDES | o.OPT_ANNOTATED, None, id="includes_annotated"),
    pytest.param(o.OPT_INCLUDES, {"type": "object"}, id="includes_schema"),
    pytest.param(o.OPT_INCLUDES | o.OPT_ENV_VAR | o.OPT_SECRETS, None, id="all_directives"),
]


@pytest.mark.parametrize("option, schema", INCLUDE_ROADS)
@pytest.mark.parametrize("text", TEXTS)
def test_an_included_bomb_is_refused_as_the_plain_road_refuses_its_text(text, option, schema,
                                                                        tmp_path):
    # `dumps` of such a load used to run out of memory (2.8 GB).
    bomb = tmp_path / "bomb.yaml"
    bomb.write_text(text)
    with pytest.raises(OstrevaneParseError) as info:
        o.loads("x: !include bomb.yaml\n", option=option, include_dir=str(tmp_path),
                schema=schema)
    e = info.value
    assert (type(e), str(e), e.line, e.column) == plain_refusal(text)
    assert e.file == str(bomb)


@pytest.mark.parametrize("text", [
    # A hundred uses of 100 KB of text, a thousand of ten lists of 100:
    # inside both budgets.
    pytest.param("a: &a " + "x" * 100_000 + "\nb: [" + ", ".join(["*a"] * 100) + "]\n",
                 id="text"),
    pytest.param(ten_fold("[" + ", ".join(["1"] * 100) + "]", 3), id="nodes"),
])
@pytest.mark.parametrize("load", VALUE_ROADS)
def test_texts_within_the_budget_load_on_every_road(text, load, tmp_path):
    result = load(text, str(tmp_path))
    if isinstance(result, list):
        result = result[0]
    assert o.loads(o.to_json(result)) == o.loads(text)


def merge_chain(n):
    """Each link merges the one before: the value holds about n*n/2 pairs."""
    return "a0: &a0 {k0: 0}\n" + "".join(
        f"a{i}: &a{i} {{<<: *a{i - 1}, k{i}: {i}}}\n" for i in range(1, n))


# Texts whose aliases are all merge sources, refused by the plain road: the
# round-trip conversions share every other alias, but copy what a merge
# brings into each mapping that merges it.
MERGE_TEXTS = [
    # 889 MB and 4.3 s for to_dict() before merges were charged.
    pytest.param(MERGE_CHAIN, id="chain_8000"),
    # 1.9 GB and 11 s.
    pytest.param(merge_chain(12000), id="chain_12000"),
    # One mapping of a thousand keys merged six thousand times in one list,
    # in a mapping that is used again.
    pytest.param("a: &a {" + ", ".join(f"k{i}: {i}" for i in range(1000)) + "}\n"
                 "b: &b {<<: [" + ", ".join(["*a"] * 6000) + "]}\nc: *b\n", id="merge_list"),
    # Each link merges the one before twice, in a list nested in a list.
    pytest.param("a0: &a0 {k0: 0}\n" + "".join(
        f"a{i}: &a{i} {{<<: [[*a{i - 1}], *a{i - 1}], k{i}: {i}}}\n" for i in range(1, 40)),
        id="doubling_nested_lists"),
    # YAML 1.1's merge tag, in a mapping nested in the merging one.
    pytest.param("%YAML 1.1\n---\n" + "a0: &a0 {k0: 0}\n" + "".join(
        f"a{i}: &a{i} {{x: {{!!merge <<: *a{i - 1}}}, k{i}: {i}, !!merge <<: *a{i - 1}}}\n"
        for i in range(1, 3000)), id="merge_tag_nested"),
]

# The conversions of a round-trip document that apply merge keys.
ROUND_TRIP_CONVERSIONS = [
    pytest.param(lambda t: o.loads(t, option=o.OPT_ROUND_TRIP).to_dict(), id="to_dict"),
    pytest.param(lambda t: o.loads(t, option=o.OPT_ROUND_TRIP).walk(), id="walk"),
    pytest.param(lambda t: o.loads_all(t, option=o.OPT_ROUND_TRIP)[0].to_dict(),
                 id="all_to_dict"),
    pytest.param(lambda t: o.loads_all(t + "--- {}\n", option=o.OPT_ROUND_TRIP)[0].walk(),
                 id="all_walk"),
]


@pytest.mark.parametrize("convert", ROUND_TRIP_CONVERSIONS)
@pytest.mark.parametrize("text", MERGE_TEXTS)
def test_round_trip_conversions_refuse_merges_as_the_plain_road_refuses_the_text(text, convert):
    assert refusal(convert, text) == plain_refusal(text)


@pytest.mark.parametrize("text", MERGE_TEXTS)
def test_views_and_nodes_refuse_merges_past_the_budget(text):
    doc = o.loads(text, option=o.OPT_ROUND_TRIP)
    last = list(doc.keys())[-1]
    for convert in (lambda: doc[last].to_dict(), lambda: doc.node[last].value):
        with pytest.raises(OstrevaneParseError) as info:
            convert()
        assert str(info.value).startswith(f"{BOMB} at line ")
    # The document itself is untouched, and reads without merging.
    assert o.dumps(doc) == text.encode()
    assert len(doc.keys()) >= 2


def test_a_views_walk_refuses_the_merges_of_what_it_reads():
    # A walk reads the merge key's alias as a leaf: its value applies the
    # merges of every link before it.
    doc = o.loads(MERGE_CHAIN, option=o.OPT_ROUND_TRIP)
    with pytest.raises(OstrevaneParseError) as info:
        doc["m7999"].walk()
    assert str(info.value).startswith(f"{BOMB} at line ")


def merge_and_list_chain(links):
    """Each link merges the one before and also lists it twice by alias."""
    return "m0: &m0 {a0: 0}\n" + "".join(
        f"m{i}: &m{i} {{<<: [*m{i - 1}], a{i}: {i}, l: [*m{i - 1}, *m{i - 1}]}}\n"
        for i in range(1, links))


# Every conversion of a round-trip document that applies merges, on the
# whole document and on the last link.
EVERY_MERGING_READ = ROUND_TRIP_CONVERSIONS + [
    pytest.param(lambda t: o.loads(t, option=o.OPT_ROUND_TRIP).node.value, id="root_value"),
    pytest.param(lambda t: o.loads(t, option=o.OPT_ROUND_TRIP)[last_key(t)].to_dict(),
                 id="view_to_dict"),
    pytest.param(lambda t: o.loads(t, option=o.OPT_ROUND_TRIP)[last_key(t)].unwrap(),
                 id="view_unwrap"),
    pytest.param(lambda t: o.loads(t, option=o.OPT_ROUND_TRIP)[last_key(t)].walk(),
                 id="view_walk"),
    pytest.param(lambda t: o.loads(t, option=o.OPT_ROUND_TRIP).node[last_key(t)].value,
                 id="cursor_value"),
]


def last_key(text):
    return text.splitlines()[-1].split(":")[0]


@pytest.mark.parametrize("convert", EVERY_MERGING_READ)
@pytest.mark.parametrize("links, refused_at", [(14, None), (15, (15, 17))])
def test_walk_charges_merges_as_the_conversions_do(links, refused_at, convert):
    # walk() enters each mapping instead of converting it, and converted the
    # merge sources it met as leaves: it charged each link's merge one link
    # later than to_dict() and accepted a text that to_dict() refused.
    text = merge_and_list_chain(links)
    if refused_at is None:
        convert(text)
        return
    with pytest.raises(OstrevaneParseError) as info:
        convert(text)
    assert str(info.value) == f"{BOMB} at line {refused_at[0]}, column {refused_at[1]}"


def test_aliases_listed_as_values_count_where_they_are_copied_only():
    # The plain road copies every alias and counts each one: the 14-link
    # chain passes its budget at the first alias the last link lists. A
    # round-trip conversion shares that alias's object and counts only what
    # the merges copy, which passes the budget one link later (above).
    text = merge_and_list_chain(14)
    with pytest.raises(OstrevaneParseError) as info:
        o.loads(text)
    assert str(info.value) == f"{BOMB} at line 14, column 37"
    doc = o.loads(text, option=o.OPT_ROUND_TRIP).to_dict()
    assert doc["m13"]["l"][0] is doc["m13"]["l"][1]


# Nine anchors, each a list of ten aliases of the one before: the last
# expands to a thousand million nodes. Used as a key, it is a tuple of
# shared tuples that every hash of it walks in full.
KEY_LEVELS = ten_fold("[x, x, x, x, x, x, x, x, x, x]", 8)

# Texts whose mapping `top` holds such a key (`again` reads `top` again
# through an alias), with the positions of the aliases that may be refused.
KEY_BOMBS = [
    pytest.param(KEY_LEVELS + "top: &top\n  ? *a8\n  : v\nagain: *top\n", {(11, 5)},
                 id="block_key"),
    pytest.param(KEY_LEVELS + "top: &top {*a8 : v, k: 1}\nagain: *top\n", {(10, 12)},
                 id="flow_key"),
    pytest.param(KEY_LEVELS + "top: &top\n  ? [k, {n: [*a8]}]\n  : v\nagain: *top\n",
                 {(11, 14)}, id="nested_in_a_collection_key"),
]
# The same key brought by a merge: the merge charges its source first where
# it meets the source before the key.
MERGED_KEY_BOMBS = [
    pytest.param(KEY_LEVELS + "src: &src {*a8 : v}\ntop: &top {<<: *src, k: 1}\nagain: *top\n",
                 {(10, 12), (11, 16)}, id="merged"),
    pytest.param(KEY_LEVELS + "top: &top {<<: {*a8 : v}, k: 1}\nagain: *top\n", {(10, 17)},
                 id="merged_inline"),
]

# The round-trip conversions that apply merges and convert the keys of `top`.
MERGING_CONVERSIONS = [
    pytest.param(lambda d: d.to_dict(), id="to_dict"),
    pytest.param(lambda d: d.walk(), id="walk"),
    pytest.param(lambda d: d["top"].to_dict(), id="view_to_dict"),
    pytest.param(lambda d: d.node["top"].value, id="cursor_value"),
    pytest.param(lambda d: d.node.value, id="root_cursor_value"),
]
# keys() and len() read a mapping's own keys, merges not applied.
KEY_CONVERSIONS = MERGING_CONVERSIONS + [
    pytest.param(lambda d: d["top"].keys(), id="view_keys"),
    pytest.param(lambda d: len(d["top"]), id="view_len"),
]


@pytest.mark.parametrize("text, positions, convert", [
    pytest.param(*text.values, *convert.values, id=f"{text.id}-{convert.id}")
    for rows, conversions in ((KEY_BOMBS, KEY_CONVERSIONS),
                              (MERGED_KEY_BOMBS, MERGING_CONVERSIONS))
    for text in rows for convert in conversions
])
def test_round_trip_conversions_refuse_a_key_that_expands_past_the_budget(text, positions,
                                                                          convert):
    # len() and to_dict() used to hash such a key for minutes.
    assert plain_refusal(text)[1].startswith(f"{BOMB} at line ")
    for doc in (o.loads(text, option=o.OPT_ROUND_TRIP),
                o.loads_all(text + "--- {}\n", option=o.OPT_ROUND_TRIP)[0]):
        with pytest.raises(OstrevaneParseError) as info:
            convert(doc)
        e = info.value
        assert str(e) == f"{BOMB} at line {e.line}, column {e.column}"
        assert (e.line, e.column) in positions


@pytest.mark.parametrize("text, positions", KEY_BOMBS + MERGED_KEY_BOMBS)
def test_lookups_by_text_do_not_convert_collection_keys(text, positions):
    doc = o.loads(text, option=o.OPT_ROUND_TRIP)
    assert ("v" in doc["top"]) is False
    assert doc["top"].get("absent", 0) == 0
    assert len(doc) == len(o.loads(text.replace("*a8", "x"), option=o.OPT_ROUND_TRIP))
    assert o.dumps(doc) == text.encode()


def test_small_alias_keys_still_convert():
    text = ("a: &k x\nb: &s [1, 2]\nc: &m {p: *s}\n"
            "d: {*k : 1, *s : 2, ? [*k, *s] : 3, *m : 4, &n y: 5, *n : 6}\n"
            "e: {<<: {*s : 7}, *k : 8}\n")
    doc = o.loads(text, option=o.OPT_ROUND_TRIP)
    plain = o.loads(text)
    assert doc.to_dict() == plain
    assert doc["d"].to_dict() == doc.node["d"].value == plain["d"]
    assert len(doc["d"]) == 5 and len(doc["e"]) == 2
    assert doc["d"].keys() == ["x", [1, 2], ["x", [1, 2]], {"p": [1, 2]}, "y"]
    assert doc["e"].to_dict() == plain["e"]


@pytest.mark.parametrize("text", [
    pytest.param(merge_chain(1900), id="chain_1900"),
    # Shared aliases cost nothing: a billion nodes if they were copied.
    pytest.param(LAUGHS + "m: {<<: *a0}\n", id="laughs"),
])
def test_round_trip_conversions_within_the_budget_give_the_plain_values(text):
    doc = o.loads(text, option=o.OPT_ROUND_TRIP)
    plain = o.loads(text) if "lol" not in text else None
    for value in (doc.to_dict(), o.loads_all(text, option=o.OPT_ROUND_TRIP)[0].to_dict()):
        if plain is not None:
            assert value == plain
        else:
            assert value["a8"][0] is value["a8"][1]
    assert len(doc.walk()) > 0


def tagged_chain(n, where):
    """merge_chain with a custom tag on each link's new key, or on each link."""
    if where == "key":
        return "a0: &a0 {k0: 0}\n" + "".join(
            f"a{i}: &a{i} {{<<: *a{i - 1}, !t k{i}: {i}}}\n" for i in range(1, n))
    return "a0: &a0 !t {k0: 0}\n" + "".join(
        f"a{i}: &a{i} !t {{<<: *a{i - 1}, k{i}: {i}}}\n" for i in range(1, n))


@pytest.mark.parametrize("load", VALUE_ROADS)
@pytest.mark.parametrize("text", [
    # Any tag option made the conversion merge every earlier link again
    # inside each later one: 3.7 s for this text with OPT_PASSTHROUGH_TAG
    # (46 s for 1950 links).
    pytest.param(merge_chain(1000), id="chain"),
    # A tag the callbacks receive on each link's key: 6 s for a thousand
    # links. (Tagged merge sources: the test below; pass-through keeps them
    # unmerged.)
    pytest.param(tagged_chain(1000, "key"), id="tagged_keys"),
    # Merges in a list, with the merge tag, nested in another merge.
    pytest.param("%YAML 1.1\n---\na0: &a0 {k0: 0}\n" + "".join(
        f"a{i}: &a{i} {{!!merge <<: [{{<<: *a{i - 1}}}, {{z: 1}}], k{i}: {i}}}\n"
        for i in range(1, 600)), id="nested_lists"),
])
def test_merge_chains_within_the_budget_load_alike_on_every_road(text, load, tmp_path):
    # The tags carry no callback here, or one that returns the value as it is
    # (tag_handler), so every road reads the plain values, the tag objects
    # of pass-through aside.
    got = load(text, str(tmp_path))
    if isinstance(got, list):
        got = got[0]
    assert untagged(got) == o.loads(text)


def untagged(value):
    """`value` with every OstrevaneTag replaced by its value."""
    if isinstance(value, o.OstrevaneTag):
        return untagged(value.value)
    if isinstance(value, dict):
        return {untagged(k): untagged(v) for k, v in value.items()}
    if isinstance(value, list):
        return [untagged(v) for v in value]
    return value


@pytest.mark.parametrize("tags", [
    pytest.param({"tags": {"!t": lambda v: v}}, id="tags"),
    pytest.param({"tag_handler": lambda n, v: v}, id="tag_handler"),
])
@pytest.mark.parametrize("option", [0, o.OPT_ANNOTATED, o.OPT_ENV_VAR])
@pytest.mark.parametrize("where", ["key", "link"])
def test_tagged_merge_chains_with_callbacks_load_as_without_them(where, option, tags):
    text = tagged_chain(1000, where)
    assert o.loads(text, option=option, **tags) == o.loads(text)
    if option != o.OPT_ENV_VAR:
        assert o.loads_all(text, option=option, **tags) == o.loads_all(text)


def nested_merges(levels, innermost):
    """A mapping merging one written inside it, `levels` deep: each level
    merges every key of the levels below it."""
    text = "{" + innermost + "}"
    for level in range(1, levels):
        text = f"{{<<: {text}, k{level}: {level}}}"
    return text


@pytest.mark.parametrize("tags", [
    pytest.param(lambda key: {"tags": {"!k": lambda v: key}}, id="tags"),
    pytest.param(lambda key: {"tag_handler": lambda n, v: key}, id="tag_handler"),
])
@pytest.mark.parametrize("option", [0, o.OPT_ANNOTATED, o.OPT_ENV_VAR])
def test_merges_inside_a_block_that_aliases_repeat_are_done_once(option, tags):
    # A tagged key leaves the merges to the callbacks; the block holding them
    # is repeated by its aliases. Each copy used to merge every level again
    # (levels * levels / 2 pairs per copy, where the budget counts the copy's
    # own pairs): 9 s for 400 levels in 300 copies, a 46 KB text that the
    # plain road reads in 0.2 s. The key's hash counts the merges it takes
    # part in.
    merged = []

    class Key:
        def __hash__(self):
            merged.append(1)
            return 1

        def __eq__(self, other):
            return self is other

    key = Key()
    levels, copies = 60, 60
    text = (f"x: &x [{nested_merges(levels, '!k a: 0')}]\n"
            f"y: [{', '.join(['*x'] * copies)}]\n")
    got = o.loads(text, option=option, **tags(key))
    assert len(got["y"]) == copies and all(len(m) == levels for (m,) in got["y"])
    assert got["y"][0][0][key] == 0
    # Twice per level for the first copy, a few times for each other one.
    assert len(merged) < 4 * (levels + copies)


# Writers and copies of a round-trip document: each expands aliases of a
# node tree, and names the limit it would pass.
NODE_TREE_WRITERS = [
    pytest.param("to_json() of this document", lambda doc, top: o.to_json(doc),
                 id="to_json_document"),
    pytest.param("to_json() of this node", lambda doc, top: o.to_json(doc[top]), id="to_json_view"),
    pytest.param("dumps() of this node", lambda doc, top: o.dumps(doc[top]), id="dumps_view"),
    pytest.param("to_yaml() of this node", lambda doc, top: doc[top].to_yaml(), id="to_yaml_view"),
    pytest.param("detach()", lambda doc, top: doc.node["use"].detach(), id="detach"),
]


@pytest.mark.parametrize("subject, write", NODE_TREE_WRITERS)
@pytest.mark.parametrize("text, top, limit", [
    # 1,111,135,827 bytes of JSON in 4 s, or a MemoryError, before the
    # writers counted bytes.
    pytest.param(BIG_TEXT, "a4", BYTE_LIMIT, id="big_text"),
    pytest.param(ten_fold("[lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]", 5), "a5",
                 NODE_LIMIT, id="laughs"),
])
def test_node_tree_writers_bound_nodes_and_bytes(text, top, limit, subject, write):
    text += f"use: *{top}\n"
    doc = o.loads(text, option=o.OPT_ROUND_TRIP)
    with pytest.raises(ValueError) as info:
        write(doc, top)
    assert info.value.args == (f"{subject} expands aliases to more than the limit of {limit}",)
    # The document itself keeps its aliases, and reading needs no copy.
    assert o.dumps(doc) == text.encode()
    assert len(doc[top]) == 10


def test_a_merge_chain_loads_as_a_document_and_its_writers_are_bounded():
    doc = o.loads(MERGE_CHAIN, option=o.OPT_ROUND_TRIP)
    with pytest.raises(ValueError) as info:
        o.to_json(doc)
    assert info.value.args == (
        "to_json() of this document expands aliases nested deeper than the limit of 100",)


# Validation reads a copy of the tree with its aliases expanded; past the
# budget the copy is cut off, and a schema that looks there fails.
EVERY_NODE = {
    "$defs": {"all": {"items": {"$ref": "#/$defs/all"},
                      "additionalProperties": {"$ref": "#/$defs/all"}}},
    "$ref": "#/$defs/all",
}


def test_round_trip_validation_shares_long_texts_and_cuts_off_past_the_node_budget():
    # The copy shares each long scalar's text with the document: BIG_TEXT
    # (1.1 GB expanded) was cut off at the byte budget, and with one more
    # level ended in a MemoryError after 13 s. What the copy allocates counts
    # (its nodes, the short texts it copies, the extras of a shared text),
    # not the texts it shares; the cut is placed at the alias of the text
    # whose expansion met the limit. Its nodes count against the nodes the
    # load reads: 1,111,110 of them (past 256 MiB at their size) are read,
    # 11,111,110 are cut off.
    doc = o.loads(BIG_TEXT, option=o.OPT_ROUND_TRIP, schema=EVERY_NODE)
    assert len(doc["a4"]) == 10
    o.loads(ten_fold("y" * 200, 6), option=o.OPT_ROUND_TRIP, schema=EVERY_NODE)
    with pytest.raises(OstrevaneSchemaError) as info:
        o.loads(ten_fold("y" * 200, 7), option=o.OPT_ROUND_TRIP, schema=EVERY_NODE)
    assert str(info.value) == (f"schema validation failed: {CUT_OFF} at $.a7[0][2][2][4][3][8][9] "
                               "(line 2, column 55)")


def test_secrets_bound_their_expansion_in_bytes(tmp_path):
    secrets = tmp_path / "secrets.yaml"
    secrets.write_text(BIG_TEXT)
    with pytest.raises(o.exceptions.OstrevaneIncludeError) as info:
        o.loads("k: !secret a1\n", option=o.OPT_SECRETS, include_dir=str(tmp_path))
    assert str(info.value) == (
        f"alias expansion in secrets.yaml exceeds the limit of {BYTE_LIMIT} in {secrets}")


# An alias of an anchored directive (`x: &x !include f.yaml`, `&x !secret
# s`, `&x !env_var V`) expands to what the directive produced, and is
# charged that, in nodes and in bytes, as the same content written inline
# and aliased is. Aliases of such an anchor used to be charged nothing: 2000
# aliases of an included six-level laughs tree loaded in 0.01 s and their
# to_json ran out of memory; 5000 uses of 100 KB loaded in 1.5 s.
ENV_BIG = "OSV_ALIAS_BUDGET_BIG"
LAUGHS_FLOW = "{" + ", ".join(
    ["a0: &a0 [" + ", ".join(["x"] * 10) + "]"] +
    [f"a{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * 10) + "]" for i in range(1, 6)] +
    ["top: *a5"]) + "}"
BIG_VALUE = "y" * 100_000
TEN_THOUSAND = "[" + ", ".join(["1"] * 10_000) + "]"


def aliased(head, count):
    return f"x: &x {head}\ny: [" + ", ".join(["*x"] * count) + "]\n"


ANCHORED_DIRECTIVES = [
    # (files to write, the directive, the content written inline, aliases)
    pytest.param({"b.yaml": LAUGHS_FLOW}, "!include b.yaml", LAUGHS_FLOW, 2000,
                 id="include_nodes"),
    pytest.param({"b.yaml": BIG_VALUE}, "!include b.yaml", BIG_VALUE, 5000, id="include_bytes"),
    pytest.param({"secrets.yaml": f"s: {TEN_THOUSAND}\n"}, "!secret s", TEN_THOUSAND, 2000,
                 id="secret_nodes"),
    pytest.param({"secrets.yaml": f"s: {BIG_VALUE}\n"}, "!secret s", BIG_VALUE, 5000,
                 id="secret_bytes"),
    # A variable is one scalar: only its bytes can pass a limit.
    pytest.param({}, f"!env_var {ENV_BIG}", BIG_VALUE, 5000, id="env_var_bytes"),
]

DIRECTIVE_ROADS = [
    pytest.param(o.OPT_INCLUDES | o.OPT_SECRETS | o.OPT_ENV_VAR, None, id="directives"),
    pytest.param(o.OPT_INCLUDES | o.OPT_SECRETS | o.OPT_ENV_VAR | o.OPT_ANNOTATED, None,
                 id="directives_annotated"),
    pytest.param(o.OPT_INCLUDES | o.OPT_SECRETS | o.OPT_ENV_VAR, {"type": "object"},
                 id="directives_schema"),
]


@pytest.mark.parametrize("option, schema", DIRECTIVE_ROADS)
@pytest.mark.parametrize("files, directive, inline, count", ANCHORED_DIRECTIVES)
def test_aliases_of_an_anchored_directive_are_charged_what_it_expands_to(
        files, directive, inline, count, option, schema, tmp_path, monkeypatch):
    monkeypatch.setenv(ENV_BIG, BIG_VALUE)
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    expected = plain_refusal(aliased(inline, count))
    assert expected[:2] == (OstrevaneParseError, f"{BOMB} at line 2, column {expected[3]}")
    assert refusal(lambda: o.loads(aliased(directive, count), option=option,
                                   include_dir=str(tmp_path), schema=schema)) == expected


@pytest.mark.parametrize("files, directive, inline, count", ANCHORED_DIRECTIVES)
def test_writers_of_a_round_trip_document_bound_an_anchored_directives_aliases(
        files, directive, inline, count, tmp_path, monkeypatch):
    monkeypatch.setenv(ENV_BIG, BIG_VALUE)
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    doc = o.loads(aliased(directive, count),
                  option=o.OPT_ROUND_TRIP | o.OPT_INCLUDES | o.OPT_SECRETS | o.OPT_ENV_VAR,
                  include_dir=str(tmp_path))
    limit = BYTE_LIMIT if inline == BIG_VALUE else NODE_LIMIT
    with pytest.raises(ValueError) as info:
        o.to_json(doc)
    assert info.value.args == (
        f"to_json() of this document expands aliases to more than the limit of {limit}",)


# ---------------------------------------------------------------------------
# %TAG expansions that reach Python: tag callbacks and OstrevaneTag get every
# use of a tag expanded in full (one str, shared), and whatever writes the
# values out spells each one out. Each use counts what its expansion adds to
# the text, and each alias what it expands to, toward the same 256 MiB of
# scalar and tag text. The two texts below (440 KB) used to load in 0.02 s
# and then cost dumps 13.5 s and a MemoryError at 2.9 GB (about 6 GB
# uncapped).

LONG_PREFIX = "%TAG !a! tag:" + "p" * 300_000 + ":\n---\n"
TAG_TEXTS = [
    pytest.param(LONG_PREFIX + "[" + ",".join(["!a!x v"] * 20_000) + "]\n", (3, 6265),
                 id="tags"),
    pytest.param(LONG_PREFIX + "[&t !a!x v, " + ",".join(["*t"] * 20_000) + "]\n", (3, 2692),
                 id="aliases"),
    pytest.param(LONG_PREFIX + "- &t !a!x {k: v}\n" + "- *t\n" * 20_000, (897, 3),
                 id="aliased-collection"),
]
TAG_NAME = "tag:" + "p" * 300_000 + ":x"
# Tag settings that hand the tags to Python.
TAG_SETTINGS = [
    pytest.param({"option": o.OPT_PASSTHROUGH_TAG}, id="passthrough"),
    pytest.param({"tag_handler": lambda name, value: value}, id="tag_handler"),
    pytest.param({"tags": {TAG_NAME: lambda value: value}}, id="tags"),
]
# Every road that reads a text into values: (function, option, extra).
TAG_ROADS = {
    "plain": (o.loads, 0, {}),
    "plain_all": (o.loads_all, 0, {}),
    "plain_schema": (o.loads, 0, {"schema": {"type": "array"}}),
    "annotated": (o.loads, o.OPT_ANNOTATED, {}),
    "annotated_all": (o.loads_all, o.OPT_ANNOTATED, {}),
    "annotated_schema": (o.loads, o.OPT_ANNOTATED, {"schema": {"type": "array"}}),
    "env_var": (o.loads, o.OPT_ENV_VAR, {}),
    "env_var_checked": (o.loads, o.OPT_ENV_VAR | o.OPT_REJECT_COMPLEX_KEYS, {}),
    "secrets": (o.loads, o.OPT_SECRETS, {"include_dir": True}),
    "includes": (o.loads, o.OPT_INCLUDES, {"include_dir": True}),
    "includes_annotated": (o.loads, o.OPT_INCLUDES | o.OPT_ANNOTATED, {"include_dir": True}),
}


def tag_road_call(road, setting, text, directory):
    function, option, extra = TAG_ROADS[road]
    kwargs = {k: (directory if v is True else v) for k, v in extra.items()}
    kwargs.update(setting)
    kwargs["option"] = option | setting.get("option", 0)
    return lambda: function(text, **kwargs)


@pytest.mark.parametrize("road", TAG_ROADS)
@pytest.mark.parametrize("setting", TAG_SETTINGS)
@pytest.mark.parametrize(("text", "where"), TAG_TEXTS)
def test_expanded_tags_that_reach_python_count_toward_the_byte_budget(text, where, setting, road,
                                                                      tmp_path):
    line, column = where
    got = refusal(tag_road_call(road, setting, text, str(tmp_path)))
    assert got == (OstrevaneParseError, f"{BOMB} at line {line}, column {column}", line, column)


@pytest.mark.parametrize("road", TAG_ROADS)
@pytest.mark.parametrize(("text", "where"), TAG_TEXTS)
def test_expanded_tags_that_are_dropped_cost_nothing(text, where, road, tmp_path):
    # Without tag callbacks or tag objects no expansion reaches Python.
    got = tag_road_call(road, {}, text, str(tmp_path))()
    if isinstance(got, list) and len(got) == 1:
        got = got[0]
    assert len(got) in (20_000, 20_001)
    assert len(o.loads(text, option=o.OPT_ROUND_TRIP)) in (20_000, 20_001)


def test_an_included_text_of_long_tags_is_refused_as_the_plain_road_refuses_it(tmp_path):
    text = TAG_TEXTS[0].values[0]
    included = tmp_path / "tags.yaml"
    included.write_text(text)
    with pytest.raises(OstrevaneParseError) as info:
        o.loads("x: !include tags.yaml\n", option=o.OPT_INCLUDES | o.OPT_PASSTHROUGH_TAG,
                include_dir=str(tmp_path))
    e = info.value
    assert (str(e), e.line, e.column, e.file) == (f"{BOMB} at line 3, column 6265", 3, 6265,
                                                  str(included))


@pytest.mark.parametrize("road", TAG_ROADS)
def test_expanded_tags_within_the_budget_load_and_write_on_every_road(road, tmp_path):
    # 100 uses of a 100 KB prefix, directly and through an alias: 20 MB.
    prefix = "tag:" + "p" * 100_000 + ":"
    text = (f"%TAG !a! {prefix}\n---\n[&t !a!x v, "
            + ", ".join(["!a!x v"] * 99 + ["*t"] * 100) + "]\n")
    got = tag_road_call(road, {"option": o.OPT_PASSTHROUGH_TAG}, text, str(tmp_path))()
    if road.endswith("_all"):
        (got,) = got
    assert [(t.tag, t.value) for t in got] == [(prefix + "x", "v")] * 200
    written = o.dumps(got, option=o.OPT_PASSTHROUGH_TAG)
    assert written == ("- !<" + prefix + "x> v\n").encode() * 200


# ---------------------------------------------------------------------------
# What directives copy into a document. The copies `!secret` makes in one
# call (every document of the stream, each expanded and kept) are charged
# together to the budget one secret's expansion in its own file answers to (1,000,000 nodes, 256 MiB of text); a file included
# again is charged what it holds to the document's budget (10,000,000 nodes,
# 256 MiB), at the directive that passes it, before that copy's own
# directives run. The first load of a file is text, as the loaded text is.
# Each row used to load or run out of memory: 40 uses of a secret of 531,441
# leaves took 11 s and 3 GB; 120 includes of a 100,000-node file 1.9 GB; a
# diamond eight deep over a 1 MB leaf 3 GB. The include rows pass the limit
# in bytes, which cost the test far less memory than nodes would.

SECRET_LIMIT = "alias expansion in secrets.yaml exceeds the limit of 1000000 nodes"
DIR_FORMS = ["!include_dir_list", "!include_dir_named", "!include_dir_merge_list",
             "!include_dir_merge_named"]


def uses(directive, count):
    return "".join(f"a{k}: {directive}\n" for k in range(count))


def nine_fold_secret(directory):
    """secrets.yaml whose `big` holds a chain of six levels of nine aliases:
    531,441 leaves, 672,610 nodes, within the budget of one secret."""
    levels = ["l0: &l0 [" + ", ".join(["x"] * 9) + "]"]
    levels += [f"l{i}: &l{i} [" + ", ".join([f"*l{i - 1}"] * 9) + "]" for i in range(1, 6)]
    (directory / "secrets.yaml").write_text("big:\n" + "".join(f"  {line}\n" for line in levels))


def root_file(directory):
    return str(directory / "<root>")


def secret_chain_uses(d):
    nine_fold_secret(d)
    # The second copy passes 1,000,000 nodes.
    return uses("!secret big", 40), (o.exceptions.OstrevaneIncludeError,
                                     f"{SECRET_LIMIT} in {root_file(d)}", 2, 13)


def secret_large_twice(d):
    (d / "secrets.yaml").write_text("big: [" + ",".join(["0"] * 599_999) + "]\n")
    return "a: !secret big\nb: !secret big\n", (o.exceptions.OstrevaneIncludeError,
                                                f"{SECRET_LIMIT} in {root_file(d)}", 2, 12)


def secret_chain_stream(d):
    # Each document of a stream is expanded and kept, even by loads: ten
    # documents of one copy each loaded in 15 s at 1 GB.
    nine_fold_secret(d)
    return "--- [!secret big]\n" * 10, (o.exceptions.OstrevaneIncludeError,
                                        f"{SECRET_LIMIT} in {root_file(d)}", 2, 14)


def secret_chain_once_per_document(d):
    # The copies of the documents of a stream count together.
    nine_fold_secret(d)
    return "a: !secret big\n---\nb: !secret big\n", (o.exceptions.OstrevaneIncludeError,
                                                    f"{SECRET_LIMIT} in {root_file(d)}", 3, 12)


def secret_across_an_include(d):
    # The copies of the included file count with those of the document.
    nine_fold_secret(d)
    (d / "more.yaml").write_text("c: !secret big\n")
    more = os.path.realpath(d / "more.yaml")
    return "a: !secret big\nb: !include more.yaml\n", (
        o.exceptions.OstrevaneIncludeError, f"{SECRET_LIMIT} in {more}", 1, 12)


def include_fan_out(d):
    # 3 MB of text: the 90th copy (91st load) passes 256 MiB.
    (d / "leaf.yaml").write_text("x" * 3_000_000 + "\n")
    return uses("!include leaf.yaml", 95), (OstrevaneParseError, BOMB, 91, 15)


def include_hard_links(d):
    # Names that lead to one file are that file, loaded again.
    (d / "leaf.yaml").write_text("x" * 3_000_000 + "\n")
    for k in range(95):
        os.link(d / "leaf.yaml", d / f"l{k}.yaml")
    return "".join(f"a{k}: !include l{k}.yaml\n" for k in range(95)), (
        OstrevaneParseError, BOMB, 91, 15)


def include_diamond(d):
    # f1..f8 each include the next file twice: 256 loads of a 1.25 MB leaf,
    # the 215th copy passes 256 MiB: the 216th leaf, 11010111 in binary
    # (a=0, b=1), ends with b of f8.
    (d / "f9.yaml").write_text("x" * 1_250_000 + "\n")
    for k in range(1, 9):
        (d / f"f{k}.yaml").write_text(f"a: !include f{k + 1}.yaml\nb: !include f{k + 1}.yaml\n")
    return "top: !include f1.yaml\n", (OstrevaneParseError, BOMB, 2, 13, d / "f8.yaml")


def include_dir_diamond(form):
    def build(d):
        # d1..d7 each hold a.yaml and b.yaml listing the next directory: 128
        # loads of a 2.5 MB leaf in d8, the 108th copy passes 256 MiB: the
        # 109th leaf, 1101100 in binary, is listed by d7/a.yaml.
        for k in range(1, 8):
            (d / f"d{k}").mkdir()
            for name in ("a", "b"):
                (d / f"d{k}" / f"{name}.yaml").write_text(f"{form} ../d{k + 1}\n")
        (d / "d8").mkdir()
        (d / "d8" / "leaf.yaml").write_text("k: " + "x" * 2_500_000 + "\n")
        return f"top: {form} d1\n", (OstrevaneParseError, BOMB, 1, len(form) + 2,
                                     d / "d7" / "a.yaml")
    return build


COPIES = [
    pytest.param(secret_chain_uses, id="secret_chain_uses"),
    pytest.param(secret_large_twice, id="secret_large_twice"),
    pytest.param(secret_chain_stream, id="secret_chain_stream"),
    pytest.param(secret_chain_once_per_document, id="secret_chain_once_per_document"),
    pytest.param(secret_across_an_include, id="secret_across_an_include"),
    pytest.param(include_fan_out, id="include_fan_out"),
    pytest.param(include_hard_links, id="include_hard_links"),
    pytest.param(include_diamond, id="include_diamond"),
] + [pytest.param(include_dir_diamond(form), id=form[1:]) for form in DIR_FORMS]

COPY_ROADS = DIRECTIVE_ROADS + [
    pytest.param(o.OPT_INCLUDES | o.OPT_SECRETS | o.OPT_ENV_VAR | o.OPT_ROUND_TRIP, None,
                 id="directives_round_trip"),
]


@pytest.mark.parametrize("option, schema", COPY_ROADS)
@pytest.mark.parametrize("build", COPIES)
def test_copies_that_directives_make_are_charged_to_the_budget(build, option, schema, tmp_path):
    text, (kind, message, line, column, *where) = build(tmp_path)
    with pytest.raises(kind) as info:
        o.loads(text, option=option, include_dir=str(tmp_path), schema=schema)
    e = info.value
    if kind is OstrevaneParseError:
        message = f"{message} at line {line}, column {column}"
        file = os.path.realpath(where[0]) if where else root_file(tmp_path)
    else:
        file = message.rsplit(" in ", 1)[1]
    assert (str(e).split("\n")[0], e.line, e.column, e.file) == (message, line, column, file)


def secret_password_everywhere(d):
    (d / "secrets.yaml").write_text("password: hunter2-and-more\n")
    return uses("!secret password", 1000), lambda got: [got[f"a{k}"] for k in range(1000)] == [
        "hunter2-and-more"] * 1000


def secret_chain_once(d):
    # One copy of a large secret is within the budget of its copies.
    nine_fold_secret(d)
    return "a: !secret big\n", lambda got: len(got["a"]["l5"]) == 9


def secret_password_every_document(d):
    # A small secret used in every document of a long stream.
    (d / "secrets.yaml").write_text("password: hunter2-and-more\n")
    def check(got):
        if isinstance(got, o.OstrevaneDocument):
            return [got[k]["p"] for k in range(1000)] == ["hunter2-and-more"] * 1000
        return got == {"p": "hunter2-and-more"}
    return "--- {p: !secret password}\n" * 1000, check


def include_moderate_fan_out(d):
    # 100 copies of a 5,001-node file.
    (d / "leaf.yaml").write_text("- [1, 2, 3, 4]\n" * 1000)
    return uses("!include leaf.yaml", 100), lambda got: [len(got[f"a{k}"]) for k in range(100)] == [
        1000] * 100


def include_dir_moderate_diamond(d):
    # 64 copies of 1 MB through directories.
    for k in range(1, 7):
        (d / f"d{k}").mkdir()
        for name in ("a", "b"):
            (d / f"d{k}" / f"{name}.yaml").write_text(f"!include_dir_merge_list ../d{k + 1}\n")
    (d / "d7").mkdir()
    (d / "d7" / "leaf.yaml").write_text("- " + "x" * 1_000_000 + "\n")
    return "top: !include_dir_merge_list d1\n", lambda got: len(got["top"]) == 64


@pytest.mark.parametrize("option, schema", COPY_ROADS)
@pytest.mark.parametrize("build", [
    pytest.param(secret_password_everywhere, id="secret_password_everywhere"),
    pytest.param(secret_chain_once, id="secret_chain_once"),
    pytest.param(secret_password_every_document, id="secret_password_every_document"),
    pytest.param(include_moderate_fan_out, id="include_moderate_fan_out"),
    pytest.param(include_dir_moderate_diamond, id="include_dir_moderate_diamond"),
])
def test_copies_within_the_budget_load_on_every_road(build, option, schema, tmp_path):
    text, check = build(tmp_path)
    assert check(o.loads(text, option=option, include_dir=str(tmp_path), schema=schema))


@pytest.mark.parametrize("option, schema", DIRECTIVE_ROADS)
def test_includes_and_the_aliases_they_meet_share_one_budget(option, schema, tmp_path):
    # 100 copies of 2 MB, then aliases of the first load's 2 MB: each fits
    # alone, together the 35th alias passes 256 MiB.
    (tmp_path / "leaf.yaml").write_text("x" * 2_000_000 + "\n")
    aliases = "y: [" + ", ".join(["*x"] * 40) + "]\n"
    head = "a0: &x !include leaf.yaml\n"
    copies = "".join(f"a{k}: !include leaf.yaml\n" for k in range(1, 101))
    load = lambda text: o.loads(text, option=option, include_dir=str(tmp_path), schema=schema)
    assert len(load(head + aliases)["y"]) == 40
    assert len(load(head + copies)) == 101
    assert refusal(load, head + copies + aliases) == (
        OstrevaneParseError, f"{BOMB} at line 102, column 141", 102, 141)
