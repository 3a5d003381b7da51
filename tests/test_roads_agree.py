"""Every road of loads and loads_all reads a text as the plain road does.

Generated texts with anchors, aliases, merge keys, tags and %TAG handles
(on keys too) go through the plain road and through every road that composes
node trees (annotated, round-trip, the directive roads with an empty include
directory): the values, the tag names the callbacks see and the errors (type
and message) must be the plain road's. Sizes stay moderate: the alias
budgets have their own tests."""

import datetime
import math
import os

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import ostrevane as o
from ostrevane.exceptions import (OstrevaneDecodeError, OstrevaneDuplicateKeyError,
                                  OstrevaneParseError, OstrevaneSchemaError)
from test_alias_budget import TAG_ROADS, VALUE_ROADS

EXAMPLES = int(os.environ.get("OSTREVANE_ROAD_EXAMPLES", "150"))

# --------------------------------------------------------------------------
# Texts.

HANDLES = {
    "!e!": "tag:example.com,2000:",
    "!y!": "tag:yaml.org,2002:",
}
OPTIONAL_HANDLES = {
    "!": "tag:local.test,2024:",
    "!!": "tag:other.test,2024:",
}
SCALAR_TAGS = ["!e!a", "!e!b", "!y!str", "!y!int", "!y!bool", "!y!null", "!y!float", "!!str",
               "!!int", "!local", "!", "!<tag:v.test,2000:x>", "!<!w>", "!<tag:yaml.org,2002:str>"]
COLLECTION_TAGS = ["!e!m", "!y!map", "!y!seq", "!!map", "!local", "!<tag:v.test,2000:c>"]
MAP_TAGS = ["!e!m", "!y!map", "!local", "!<tag:v.test,2000:c>"]
WORDS = ["x", "y", "abc", "1", "-2", "0x1f", "1.5", ".inf", "true", "null", "~", "<<", "12",
         '"12"', "'true'", '"x y"', "''"]
# Keys equal in Python though of different YAML types (1, true, 1.0) are
# one key to a merge on every road.
# Faults every road must refuse alike: an undeclared handle, an unknown
# alias, two anchors, an alias with a tag, a tag that cannot read its text.
FAULTS = ["!z!q x", "*nope", "&p &q x", "!e!a *nope", "!y!int abc", "!y!bool 12"]
KEYS = ["a", "b", "c", "1", "null", '"a"', "'1'", "0x10", "true", "1.0", "0", "false"]
# Key texts that the loaded dict takes for one key.
SAME_KEY = {"true": "1", "1.0": "1", "false": "0"}


@st.composite
def documents(draw, handles):
    """One document's content: a block mapping, a block sequence or a flow
    node, built in text order so that every alias names an anchor already
    complete (or, now and then, redefined).

    Where the roads read differently by design, the texts stay away:
    - Keys that are collections (or aliases of one) become tuples on the
      node-tree roads without tag callbacks, where the plain road calls them
      on what is inside: such keys carry no tags and no aliases.
    - An alias of an anchored plain "<<" used as a key merges on the plain
      road only: "<<" is never anchored."""
    anchors = {}  # name: (mergeable, collection, custom tag) of its latest definition
    faulty = draw(st.integers(0, 4)) == 0
    counter = [0]
    in_collection_key = [False]

    def custom(tag):
        if tag is None or tag.startswith("!y!"):
            return False
        return not (tag.startswith("!!") and "!!" not in handles)

    def properties(tags):
        """Anchor and tag text before a node, the anchor and the tag."""
        out, tag = "", None
        if tags and not in_collection_key[0] and draw(st.integers(0, 3)) == 0:
            tag = draw(st.sampled_from(tags))
            out += tag + " "
        anchor = None
        if draw(st.integers(0, 3)) == 0:
            if anchors and draw(st.integers(0, 5)) == 0:
                anchor = draw(st.sampled_from(sorted(anchors)))  # redefined
            else:
                anchor = f"a{counter[0]}"
                counter[0] += 1
            out = f"&{anchor} " + out
        return out, anchor, tag

    def alias(for_key=False, plain_key=False):
        names = [name for name, (_, collection, tagged) in anchors.items()
                 if not (for_key and collection) and not (plain_key and tagged)]
        if names and not in_collection_key[0] and draw(st.integers(0, 4)) == 0:
            return "*" + draw(st.sampled_from(names))
        return None

    def scalar(tags=SCALAR_TAGS, words=WORDS, for_key=False, merging=False):
        """Text of a scalar or an alias, and whether it carries a custom tag."""
        if faulty and draw(st.integers(0, 15)) == 0:
            return draw(st.sampled_from(FAULTS)), False
        plain_key = for_key and not any(custom(t) for t in tags)
        found = None if merging else alias(for_key, plain_key)
        if found:
            return found, anchors[found[1:]][2]
        props, anchor, tag = properties(tags)
        if in_collection_key[0] or anchor:
            # "? <<" would make a merge key of whatever value follows; an
            # alias of an anchored "<<" is a merge key on the plain road
            # only.
            words = [w for w in words if w != "<<"]
        text = props + draw(st.sampled_from(words))
        if anchor:
            anchors[anchor] = (False, False, custom(tag))
        return text, custom(tag)

    def flow(depth):
        kind = draw(st.integers(0, 4 if depth < 3 else 0))
        if kind <= 2:
            return scalar()[0]
        found = alias()
        if found:
            return found
        props, anchor, tag = properties(COLLECTION_TAGS)
        if kind == 3:
            items = [flow(depth + 1) for _ in range(draw(st.integers(0, 3)))]
            text = props + "[" + ", ".join(items) + "]"
        else:
            pairs = []
            merge = merge_value() if draw(st.integers(0, 2)) == 0 else None
            if merge:
                pairs.append("<<: " + merge)
            used = set()
            for _ in range(draw(st.integers(0, 3))):
                text, _ = key(depth, merging=merge is not None)
                if merge and not fresh_key(text, used):
                    continue
                pairs.append(text + ": " + flow(depth + 1))
            text = props + "{" + ", ".join(pairs) + "}"
        if anchor:
            anchors[anchor] = (kind == 4, True, custom(tag))
        return text

    def key(depth, merging):
        """Text of a mapping key and whether it carries a custom tag."""
        if draw(st.integers(0, 9)) == 0 and depth < 2:
            outer, in_collection_key[0] = in_collection_key[0], True
            text, tagged = "? " + flow(depth + 1), False
            in_collection_key[0] = outer
        else:
            text, tagged = scalar(SCALAR_TAGS, KEYS, for_key=True, merging=merging)
        # An alias name runs on through ':'.
        return (text + " " if text.split()[-1].startswith("*") else text), tagged

    def fresh_key(text, used):
        """Whether a key of a merging mapping is new to it: merging, the
        plain road drops a repeated key's earlier value before the callbacks
        run, where the node-tree roads convert it and then replace it. (So
        merging mappings have no alias keys either.)"""
        name = text.split()[-1].strip("'\"")
        name = SAME_KEY.get(name, name)
        if name in used:
            return False
        used.add(name)
        return True

    def merge_source():
        """An alias of an anchored mapping, or a mapping written in place,
        tagged now and then: the callbacks decide whether a tagged one still
        is a mapping to merge."""
        maps = [name for name, (mergeable, _, _) in anchors.items() if mergeable]
        if maps and draw(st.booleans()):
            return "*" + draw(st.sampled_from(maps))
        tag = None if in_collection_key[0] else draw(st.sampled_from([None] + MAP_TAGS))
        keys = draw(st.lists(st.sampled_from(KEYS), max_size=2, unique=True))
        pairs = ", ".join(f"{k}: {draw(st.sampled_from(WORDS))}" for k in keys)
        return (tag + " " if tag else "") + "{" + pairs + "}"

    def merge_value():
        chosen = [merge_source() for _ in range(draw(st.integers(1, 2)))]
        if len(chosen) == 1 and draw(st.booleans()):
            return chosen[0]
        return "[" + ", ".join(chosen) + "]"

    shape = draw(st.sampled_from(["mapping", "sequence", "flow"]))
    if shape == "flow":
        return flow(0) + "\n"
    lines = []
    merging = shape == "mapping" and draw(st.integers(0, 2)) == 0
    used = set()
    for _ in range(draw(st.integers(1, 5))):
        if shape == "mapping":
            merge = merge_value() if merging and draw(st.booleans()) else None
            if merge:
                lines.append("<<: " + merge)
                continue
            text = key(2, merging)[0]
            if merging and not fresh_key(text, used):
                continue
            lines.append(text + ": " + flow(1))
        else:
            lines.append("- " + flow(1))
    return "\n".join(lines) + "\n"


@st.composite
def texts(draw):
    """One or two documents, each with its own %TAG directives."""
    parts = []
    for number in range(draw(st.integers(1, 2))):
        handles = dict(HANDLES)
        for handle, prefix in OPTIONAL_HANDLES.items():
            if draw(st.booleans()):
                handles[handle] = prefix
        if number == 1 and draw(st.booleans()):
            handles["!e!"] = "tag:second.test,2024:"
        directives = "".join(f"%TAG {h} {p}\n" for h, p in handles.items())
        parts.append(directives + "---\n" + draw(documents(handles)))
    return "...\n".join(parts)


# --------------------------------------------------------------------------
# Roads.

def plain_tree(value):
    """A value in plain terms: the type that decides equality spelled out
    (True is not 1, '5' is not 5), annotated subclasses as their bases,
    dicts in order, OstrevaneTag as its tag and value."""
    if value is None:
        return None
    if isinstance(value, bool):
        return ("bool", value)
    if isinstance(value, int):
        return ("int", int(value))
    if isinstance(value, float):
        return ("float", "nan" if math.isnan(value) else float(value))
    if isinstance(value, str):
        return ("str", str(value))
    if isinstance(value, o.OstrevaneTag):
        return ("tag", value.tag, plain_tree(value.value))
    if isinstance(value, dict):
        # Keys equal in plain terms are one key: an OstrevaneTag hashes by
        # identity, and an alias gives the node-tree roads the very object
        # of its anchor where the plain road has a copy.
        pairs = {}
        for k, v in value.items():
            pairs[repr(plain_tree(k))] = (plain_tree(k), plain_tree(v))
        return ("dict", list(pairs.values()))
    if isinstance(value, list):
        return ("list", [plain_tree(v) for v in value])
    if isinstance(value, tuple):
        return ("tuple", [plain_tree(v) for v in value])
    return (type(value).__name__, repr(value))


def outcome(call):
    try:
        return ("value", plain_tree(call()))
    except Exception as error:  # noqa: BLE001 - the type is compared
        return ("error", type(error).__name__, str(error))


@pytest.fixture(scope="module")
def empty_dir(tmp_path_factory):
    return str(tmp_path_factory.mktemp("include_root"))


# Road name: (function, option, whether it takes include_dir).
CALLBACK_ROADS = {
    "annotated": (o.loads, o.OPT_ANNOTATED, False),
    "env_var": (o.loads, o.OPT_ENV_VAR, False),
    "includes": (o.loads, o.OPT_INCLUDES, True),
    "secrets": (o.loads, o.OPT_SECRETS, True),
}
ALL_ROADS = {
    "annotated": (o.loads_all, o.OPT_ANNOTATED),
}


def recording_handler(seen):
    def handler(name, value):
        seen.add(name)
        return ("handled", name, value if not isinstance(value, (dict, list)) else len(value))
    return handler


def tags_table():
    """A `tags` entry for some of the generated names: those must win over
    the handler on every road."""
    return {
        "tag:example.com,2000:a": lambda value: ("A", value),
        "tag:yaml.org,2002:x": lambda value: ("never", value),
        "!local": lambda value: ("L", value if isinstance(value, str) else None),
        "tag:v.test,2000:x": lambda value: ("V", value),
    }


def same_value(name, value):
    return value


def plain_dict(name, value):
    return dict(value) if isinstance(value, dict) else value


def with_callbacks(load, kwargs_of):
    """The outcomes of one road under each callback setting, and the tag
    names its handler saw."""
    out = {}
    for setting in ("none", "passthrough", "handler", "tags", "same", "dict"):
        seen = set()
        kwargs = kwargs_of(setting, seen)
        out[setting] = outcome(lambda: load(**kwargs))
        if setting == "handler":
            out["seen"] = sorted(seen)
    return out


def callback_kwargs(option):
    def make(setting, seen):
        if setting == "passthrough":
            return {"option": option | o.OPT_PASSTHROUGH_TAG}
        if setting == "handler":
            return {"option": option, "tag_handler": recording_handler(seen)}
        if setting == "tags":
            return {"option": option, "tags": tags_table(),
                    "tag_handler": recording_handler(set())}
        # Handlers that leave a mapping a mapping: a tagged merge source
        # still merges.
        if setting == "same":
            return {"option": option, "tag_handler": same_value}
        if setting == "dict":
            return {"option": option, "tag_handler": plain_dict}
        return {"option": option}
    return make


@settings(max_examples=EXAMPLES, deadline=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                                 HealthCheck.function_scoped_fixture])
@given(text=texts())
def test_every_road_reads_as_the_plain_road(text, empty_dir):
    plain = with_callbacks(lambda **kw: o.loads(text, **kw), callback_kwargs(0))
    for road, (function, option, takes_dir) in CALLBACK_ROADS.items():
        extra = {"include_dir": empty_dir} if takes_dir else {}
        got = with_callbacks(lambda **kw: function(text, **extra, **kw), callback_kwargs(option))
        assert got == plain, (road, text)
    # A stream of several documents is one document of them all there.
    several = "...\n" in text
    expected = outcome(lambda: o.loads_all(text)) if several else plain["none"]
    round_trip = outcome(lambda: o.loads(text, option=o.OPT_ROUND_TRIP).to_dict())
    assert round_trip == expected, ("round_trip", text)


@settings(max_examples=EXAMPLES, deadline=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(text=texts())
def test_every_road_of_loads_all_reads_as_the_plain_road(text):
    plain = with_callbacks(lambda **kw: o.loads_all(text, **kw), callback_kwargs(0))
    annotated = with_callbacks(lambda **kw: o.loads_all(text, **kw),
                               callback_kwargs(o.OPT_ANNOTATED))
    assert annotated == plain, ("annotated_all", text)

    def round_trip():
        return [doc.to_dict() for doc in o.loads_all(text, option=o.OPT_ROUND_TRIP)]
    assert outcome(round_trip) == plain["none"], ("round_trip_all", text)


# --------------------------------------------------------------------------
# Merge keys whose keys the loaded dict takes for one key: the explicit key
# wins on every road, whatever the merge brings under an equal key.

E_TAG = "%TAG !e! tag:example.com,2000:\n---\n"
MERGE_SHAPES = [
    # A custom-tagged explicit key is the untagged key once the tag is
    # dropped: the merged "a" used to overwrite it on the plain road.
    pytest.param(E_TAG + "!e!a a: &a0 {a: a}\n<<: [*a0]\n",
                 {"a": {"a": "a"}}, id="tagged-explicit-key"),
    pytest.param(E_TAG + "<<: {a: m, b: n}\n!e!a a: x\n",
                 {"a": "x", "b": "n"}, id="tagged-explicit-key-after-merge"),
    # 1, true and 1.0 are one dict key: a merged true used to overwrite an
    # explicit 1 on the plain road.
    pytest.param("1: &a0 {true: x}\n<<: [*a0]\n", {1: {True: "x"}}, id="int-then-merged-bool"),
    pytest.param("true: a\n<<: {1: b, 2: c}\n", {True: "a", 2: "c"}, id="bool-then-merged-int"),
    pytest.param("1.0: a\n<<: {1: b}\n", {1.0: "a"}, id="float-then-merged-int"),
    pytest.param("<<: {true: x}\n1: y\n", {True: "y"}, id="merged-bool-then-int"),
    pytest.param("0: a\n<<: [{false: b}, {0.0: c, -0.0: d}]\n", {0: "a"}, id="zeros"),
    pytest.param("1.5: a\n<<: {1: b}\n", {1.5: "a", 1: "b"}, id="distinct-numbers"),
]
# The same for collection keys and numbers past 64 bits: a merged [1.0]
# used to overwrite an explicit [1] on the plain road (the identity of a
# collection key told 1 and 1.0 apart), and a merged 1e20 an explicit
# 100000000000000000000.
COLLECTION_KEY_MERGES = [
    pytest.param("m: {? [1] : explicit, <<: {? [1.0] : merged}}\n",
                 {"m": {(1,): "explicit"}}, id="sequence-int-then-merged-float"),
    pytest.param("m: {? [true] : explicit, <<: {? [1] : merged}}\n",
                 {"m": {(True,): "explicit"}}, id="sequence-bool-then-merged-int"),
    pytest.param("m: {? [1] : explicit, <<: [{? [true] : merged}, {? [1.0] : later}]}\n",
                 {"m": {(1,): "explicit"}}, id="sequence-merge-list"),
    pytest.param("m: {? {a: 1.0} : explicit, <<: {? {a: 1} : merged}}\n",
                 {"m": {(("a", 1.0),): "explicit"}}, id="mapping-float-then-merged-int"),
    pytest.param("m: {? [[0], {k: false}] : explicit, <<: {? [[0.0], {k: 0}] : merged}}\n",
                 {"m": {((0,), (("k", False),)): "explicit"}}, id="nested-collections"),
    pytest.param("b: &b {? [true] : merged}\nm: {? [1] : explicit, <<: *b}\n",
                 {"b": {(True,): "merged"}, "m": {(1,): "explicit"}}, id="through-an-alias"),
    pytest.param("m: {<<: {? [1.0] : merged, ? [2] : two}, ? [1] : explicit}\n",
                 {"m": {(1.0,): "explicit", (2,): "two"}}, id="merged-then-explicit"),
    pytest.param("m: {? [1] : a, ? [1.5] : b, <<: {? [1.5] : c, ? [2] : d}}\n",
                 {"m": {(1,): "a", (1.5,): "b", (2,): "d"}}, id="distinct-sequences"),
    pytest.param("m: {100000000000000000000: explicit, <<: {1e20: merged}}\n",
                 {"m": {10 ** 20: "explicit"}}, id="big-int-then-merged-float"),
    pytest.param("m: {? [0x56bc75e2d63100000] : explicit, <<: {? [1e20] : merged}}\n",
                 {"m": {(10 ** 20,): "explicit"}}, id="big-hex-in-sequence"),
]
MERGE_SHAPES += COLLECTION_KEY_MERGES
MERGE_SHAPES += [
    # Without callbacks a tagged mapping loads as a mapping, so it merges;
    # the plain road used to leave it under "<<".
    pytest.param("- &a !m {a: 1}\n- {<<: *a}\n", [{"a": 1}, {"a": 1}], id="tagged-source"),
    pytest.param("<<: !s [{a: 1}, !m {b: 2}, ~]\nc: 3\n", {"a": 1, "b": 2, "c": 3},
                 id="tagged-source-list"),
    # Null items of a merge list merge nothing; validation used to keep them
    # under "<<".
    pytest.param("<<: [{a: 1}, ~, null]\nc: 3\n", {"a": 1, "c": 3}, id="null-items"),
    # What merge keys could not merge gathers under "<<" until a quoted "<<"
    # takes the place; validation used to keep each as a member of its own.
    pytest.param("<<: 1\n<<: [2, {a: 3}]\n", {"<<": [1, 2], "a": 3}, id="leftovers-gather"),
    pytest.param("<<: 1\n'<<': 2\n<<: 3\n", {"<<": 2}, id="quoted-key-ends-leftovers"),
    # Under YAML 1.1 a "!!merge" scalar loads as "<<" whatever its text; the
    # annotated road used to load its text.
    pytest.param("%YAML 1.1\n---\na: !!merge x\nb: [!!merge y]\n", {"a": "<<", "b": ["<<"]},
                 id="merge-tag-value-yaml11"),
    # A key tagged "!!merge" is a merge pair under YAML 1.2 as under 1.1;
    # the plain road (and loads_all, the callbacks, pass-through) used to
    # keep it as an ordinary key there while the node roads merged it.
    pytest.param("base: &b {x: 1}\njob:\n  !!merge <<: *b\n  name: nm\n",
                 {"base": {"x": 1}, "job": {"x": 1, "name": "nm"}}, id="merge-tag-key"),
    pytest.param("base: &b {q: str}\nd: {!!merge x: *b}\n",
                 {"base": {"q": "str"}, "d": {"q": "str"}}, id="merge-tag-any-text"),
    pytest.param("d: {!!merge : {a: 1}, b: 2}\n", {"d": {"a": 1, "b": 2}}, id="merge-tag-empty"),
    pytest.param("%TAG !y! tag:yaml.org,2002:\n---\nd: {!y!merge x: {q: 1}}\n",
                 {"d": {"q": 1}}, id="merge-tag-long-form"),
    # What it cannot merge stays under its own text under YAML 1.2 (under
    # "<<" by YAML 1.1 rules), as the node roads name it; a value with the
    # tag keeps its text. (For a while the first read "<<" on every road.)
    pytest.param("d: {!!merge x: 5}\n", {"d": {"x": 5}}, id="merge-tag-leftover"),
    pytest.param("d: {!!merge x: 1, !!merge y: 2}\n", {"d": {"x": 1, "y": 2}},
                 id="merge-tag-two-leftovers"),
    pytest.param("b: &b {q: 1}\nd: {!!merge x: [*b, 5]}\n", {"b": {"q": 1}, "d": {"q": 1, "x": [5]}},
                 id="merge-tag-partial-leftover"),
    pytest.param("b: &b {q: 1}\nd: {x: 3, !!merge x: [*b, 5]}\n",
                 {"b": {"q": 1}, "d": {"x": 3, "q": 1}}, id="merge-tag-leftover-name-taken"),
    pytest.param("d: {<<: 1, !!merge x: 2, x: 3, !!merge x: 4}\n",
                 {"d": {"<<": 1, "x": [3, 4]}}, id="merge-tag-leftover-gathered"),
    pytest.param("d: {!!merge x: , !!merge y: ~}\n", {"d": {}}, id="merge-tag-null"),
    pytest.param("d: {!!merge : 5}\n", {"d": {"": 5}}, id="merge-tag-empty-leftover"),
    pytest.param("%YAML 1.1\n---\nb: &b {q: 1}\nd: {!!merge x: [*b, 5]}\n",
                 {"b": {"q": 1}, "d": {"q": 1, "<<": [5]}}, id="merge-tag-leftover-yaml11"),
    pytest.param("a: !!merge x\nb: [!!merge y]\n", {"a": "x", "b": ["y"]},
                 id="merge-tag-value"),
    # An alias of a scalar tagged "!!merge" is that text as a key: no merge.
    pytest.param("b: &k !!merge x\nc: {*k : {a: 1}}\n", {"b": "x", "c": {"x": {"a": 1}}},
                 id="merge-tag-alias-key"),
    # A sequence key tagged "!!merge" that merges nothing keeps its value
    # under the tuple; the annotated road raised "unhashable type:
    # 'OstrevaneAnnotatedList'" naming it.
    pytest.param("? !!merge [x]\n: 5\n", {("x",): 5}, id="merge-tag-sequence-key-leftover"),
    # Under YAML 1.1 the plain road used to merge through such an alias key.
    pytest.param("%YAML 1.1\n---\nb: &k !!merge x\nc: {*k : {a: 1}}\n",
                 {"b": "<<", "c": {"<<": {"a": 1}}}, id="merge-tag-alias-key-yaml11"),
]


@pytest.mark.parametrize(("text", "expected"), MERGE_SHAPES)
def test_merges_keep_explicit_keys_on_every_road(text, expected, empty_dir):
    assert_merges_on_every_road(text, expected, empty_dir)


@pytest.mark.parametrize("option", [o.OPT_DUPLICATE_KEYS_ERROR, o.OPT_DUPLICATE_KEYS_WARN,
                                    o.OPT_YAML_1_1],
                         ids=["error", "warn", "yaml_1_1"])
@pytest.mark.parametrize(("text", "expected"), COLLECTION_KEY_MERGES)
def test_merged_collection_keys_keep_explicit_keys_under_the_options(text, expected, option,
                                                                     empty_dir, warnings):
    assert_merges_on_every_road(text, expected, empty_dir, option)
    # A merged key equal to an explicit one is no repeated key.
    assert warnings() == []


def assert_merges_on_every_road(text, expected, empty_dir, option=0):
    plain = with_callbacks(lambda **kw: o.loads(text, **kw), callback_kwargs(option))
    assert plain["none"] == ("value", plain_tree(expected))
    for road, (function, road_option, takes_dir) in CALLBACK_ROADS.items():
        extra = {"include_dir": empty_dir} if takes_dir else {}
        got = with_callbacks(lambda **kw: function(text, **extra, **kw),
                             callback_kwargs(road_option | option))
        assert got == plain, road
    assert outcome(lambda: o.loads(text, option=o.OPT_ROUND_TRIP | option).to_dict()) == \
        plain["none"]
    every = with_callbacks(lambda **kw: o.loads_all(text, **kw), callback_kwargs(option))
    assert every == with_callbacks(lambda **kw: o.loads_all(text, **kw),
                                   callback_kwargs(o.OPT_ANNOTATED | option))
    assert every["none"] == ("value", plain_tree([expected]))


# A tagged merge source merges on every road when its callback leaves it a
# mapping, and stays under "<<" when the callback makes it something else.
# (The plain road, schema= on it included, used to keep the first row's
# source under "<<", half of the second row's list as an ordinary key
# beside the merged second source, and the third row's alias under "<<".)
TAGGED_SOURCES = [
    "<<: !x {a: 1}\nb: 2\n",
    "b: {<<: [!x {a: 1}, {a: 2}]}\n",
    "a: &m !x {a: 1}\nb: {<<: *m, c: 1}\n",
]
CALLBACK_MERGES = [
    pytest.param(same_value, [{"a": 1, "b": 2}, {"b": {"a": 1}},
                              {"a": {"a": 1}, "b": {"a": 1, "c": 1}}], id="same"),
    pytest.param(plain_dict, [{"a": 1, "b": 2}, {"b": {"a": 1}},
                              {"a": {"a": 1}, "b": {"a": 1, "c": 1}}], id="dict"),
    pytest.param(lambda name, value: (name, value),
                 [{"<<": ("!x", {"a": 1}), "b": 2}, {"b": {"a": 2, "<<": [("!x", {"a": 1})]}},
                  {"a": ("!x", {"a": 1}), "b": {"<<": ("!x", {"a": 1}), "c": 1}}], id="tuple"),
]
# Every road that runs tag callbacks, given the text and the handler.
HANDLER_ROADS = {
    "plain": lambda t, h, d: o.loads(t, tag_handler=h),
    "plain_all": lambda t, h, d: o.loads_all(t, tag_handler=h)[0],
    "schema": lambda t, h, d: o.loads(t, tag_handler=h, schema={}),
    "annotated": lambda t, h, d: o.loads(t, option=o.OPT_ANNOTATED, tag_handler=h),
    "annotated_all": lambda t, h, d: o.loads_all(t, option=o.OPT_ANNOTATED, tag_handler=h)[0],
    "annotated_schema": lambda t, h, d: o.loads(t, option=o.OPT_ANNOTATED, tag_handler=h,
                                                schema={}),
    "env_var": lambda t, h, d: o.loads(t, option=o.OPT_ENV_VAR, tag_handler=h),
    "includes": lambda t, h, d: o.loads(t, option=o.OPT_INCLUDES, include_dir=d, tag_handler=h),
    "secrets": lambda t, h, d: o.loads(t, option=o.OPT_SECRETS, include_dir=d, tag_handler=h),
    "tags_dict": lambda t, h, d: o.loads(t, tags={"!x": lambda value: h("!x", value)}),
}


@pytest.mark.parametrize("road", HANDLER_ROADS)
@pytest.mark.parametrize(("handler", "expected"), CALLBACK_MERGES)
def test_a_tagged_merge_source_merges_when_its_callback_leaves_a_mapping(handler, expected, road,
                                                                        empty_dir):
    for text, value in zip(TAGGED_SOURCES, expected):
        got = HANDLER_ROADS[road](text, handler, empty_dir)
        assert plain_tree(got) == plain_tree(value), text
        # A round-trip document knows no callbacks: the tag is dropped and
        # the mapping merges.
        if handler is same_value:
            assert o.loads(text, option=o.OPT_ROUND_TRIP).to_dict() == value


@pytest.mark.parametrize("option", [0, o.OPT_ANNOTATED])
def test_a_deep_tagged_merge_source_merges(option):
    # Deep values are converted by a walk of their own on the plain road.
    depth = 200
    text = "[" * depth + "{<<: [!x {a: 1}, {b: 2}], c: 3}" + "]" * depth
    got = o.loads(text, option=option, tag_handler=same_value)
    for _ in range(depth):
        (got,) = got
    assert got == {"a": 1, "b": 2, "c": 3}


def string_keys_only(value):
    if isinstance(value, dict):
        return all(isinstance(k, str) and string_keys_only(v) for k, v in value.items())
    if isinstance(value, list):
        return all(string_keys_only(v) for v in value)
    return True


@pytest.mark.parametrize("option", [0, o.OPT_ANNOTATED, o.OPT_ROUND_TRIP, o.OPT_ENV_VAR])
@pytest.mark.parametrize(("text", "expected"),
                         [p for p in MERGE_SHAPES if string_keys_only(p.values[1])])
def test_schema_validates_merges_as_loaded(text, expected, option):
    loaded = o.loads(text, schema={"const": expected}, option=option)
    if option == o.OPT_ROUND_TRIP:
        loaded = loaded.to_dict()
    assert loaded == expected
    with pytest.raises(OstrevaneSchemaError):
        o.loads(text, schema={"not": {"const": expected}}, option=option)


# A block scalar is never the key of a mapping entry that no "?" opens:
# every road refuses it with the plain road's message and position. (It
# used to be read as the key of a ":" on a later line, which other readers
# refuse, and its comment came back out of order when written again.)
@pytest.mark.parametrize(("text", "line", "column"), [
    ("k: v\n> #\n: #5\n  2\n", 2, 1),
    ("k: v\n|\n: 1\n", 2, 1),
    ("k: v\n&x |\n  q\n: 2\n", 2, 4),
    ("a: 1\n|\n  x\n", 2, 1),
])
def test_a_block_scalar_is_refused_as_an_implicit_key_on_every_road(text, line, column,
                                                                   empty_dir):
    message = f"a block scalar cannot be a mapping key at line {line}, column {column}"
    calls = {
        "plain": lambda: o.loads(text),
        "loads_all": lambda: o.loads_all(text),
        "round_trip": lambda: o.loads(text, option=o.OPT_ROUND_TRIP),
        "schema": lambda: o.loads(text, schema={}),
        "round_trip_schema": lambda: o.loads(text, option=o.OPT_ROUND_TRIP, schema={}),
    }
    for road, (function, option, takes_dir) in CALLBACK_ROADS.items():
        extra = {"include_dir": empty_dir} if takes_dir else {}
        calls[road] = lambda function=function, option=option, extra=extra: function(
            text, option=option, **extra)
    for road, call in calls.items():
        got = outcome(call)
        assert got == ("error", "OstrevaneParseError", message), road
    # Opened with "?", the same scalar is a key on every road.
    explicit = text.replace("> #", "? > #").replace("|\n:", "? |\n:").replace("&x |", "? &x |")
    if explicit != text:
        assert outcome(lambda: o.loads(explicit)) == \
            outcome(lambda: o.loads(explicit, option=o.OPT_ROUND_TRIP).to_dict())


def every_road(text, include_dir):
    """Each road of loads and loads_all called on `text`, by name."""
    calls = {
        "plain": lambda: o.loads(text),
        "loads_all": lambda: o.loads_all(text),
        "round_trip": lambda: o.loads(text, option=o.OPT_ROUND_TRIP).to_dict(),
        "round_trip_all": lambda: [d.to_dict() for d in
                                   o.loads_all(text, option=o.OPT_ROUND_TRIP)],
        "schema": lambda: o.loads(text, schema={}),
        "round_trip_schema": lambda: o.loads(text, option=o.OPT_ROUND_TRIP, schema={}).to_dict(),
        # A failing schema sends the text through the failure locator too.
        "schema_failure": lambda: o.loads(text, schema={"type": "string"}),
    }
    for road, (function, option, takes_dir) in CALLBACK_ROADS.items():
        extra = {"include_dir": include_dir} if takes_dir else {}
        calls[road] = lambda function=function, option=option, extra=extra: function(
            text, option=option, **extra)
    for road, (function, option) in ALL_ROADS.items():
        calls[road + "_all"] = lambda function=function, option=option: function(
            text, option=option)
    return calls


# No block collection starts on the line of an implicit key, whatever that
# key is made of: every road refuses each text as it refuses "a: b: c" (at
# the second ':') or "a: - b" (at the '-'). (A key with an anchor, a tag, an
# alias or a flow collection used to let a mapping start after its ':', read
# as {'a': {'b': 'c'}}; an alias or flow collection key let a sequence start
# there, read as {('a',): ['b']}.)
KEY = "a block collection cannot be a mapping key"
SEQUENCE = "a block sequence cannot start on the same line as its mapping key"


@pytest.mark.parametrize(("text", "refusal", "line", "column"), [
    ("a: b: c\n", KEY, 1, 5),
    ("'a': b: c\n", KEY, 1, 7),
    ("&x a: b: c\n", KEY, 1, 8),
    ("!t a: b: c\n", KEY, 1, 8),
    ("&x !t a: b: c\n", KEY, 1, 11),
    ("[a]: b: c\n", KEY, 1, 7),
    ("x: &y 1\n*y : b: c\n", KEY, 2, 7),
    ("{a: 1}: {b: 2}: c\n", KEY, 1, 15),
    ("&x a: &y b: c\n", KEY, 1, 11),
    ("[a]: [b]: c\n", KEY, 1, 9),
    ("k:\n  &x a: b: c\n", KEY, 2, 10),
    ("- &x a: b: c\n", KEY, 1, 10),
    ("? x\n: &y a: b: c\n", KEY, 2, 10),
    ("a: - b\n", SEQUENCE, 1, 4),
    ("&x a: - b\n", SEQUENCE, 1, 7),
    ("!t a: - b\n", SEQUENCE, 1, 7),
    ("[a]: - b\n", SEQUENCE, 1, 6),
    ("x: &y 1\n*y : - b\n", SEQUENCE, 2, 6),
    ("{a: 1}: - b\n", SEQUENCE, 1, 9),
    ("[a]: &x - b\n", SEQUENCE, 1, 9),
    ("- [a]: - b\n", SEQUENCE, 1, 8),
    ("k:\n  [a]: - b\n", SEQUENCE, 2, 8),
])
def test_no_block_collection_starts_on_the_line_of_an_implicit_key_on_every_road(
        text, refusal, line, column, empty_dir):
    message = f"{refusal} at line {line}, column {column}"
    for road, call in every_road(text, empty_dir).items():
        assert outcome(call) == ("error", "OstrevaneParseError", message), road


# After the ':' of an explicit key, or the '-' of an entry, a key may still
# start on the line.
@pytest.mark.parametrize(("text", "expected"), [
    ("? x\n: [b]: c\n", {"x": {("b",): "c"}}),
    ("? x\n: &y a: b\n", {"x": {"a": "b"}}),
    ("- &x a: b\n", [{"a": "b"}]),
    ("- [a]: b\n- &x k: 1\n", [{("a",): "b"}, {"k": 1}]),
    ("&x a: b\n!t c: [d]\n[e]: {f: g}\n", {"a": "b", "c": ["d"], ("e",): {"f": "g"}}),
    ("a: &x\n  b: c\n", {"a": {"b": "c"}}),
    ("? x\n: - b\n", {"x": ["b"]}),
    ("[a]:\n- b\n&x c: 1\n", {("a",): ["b"], "c": 1}),
])
def test_a_key_may_start_after_an_explicit_key_or_an_entry_on_every_road(text, expected,
                                                                         empty_dir):
    for road, call in every_road(text, empty_dir).items():
        got = outcome(call)
        if road.startswith("schema_failure"):
            assert got[:2] == ("error", "OstrevaneSchemaError"), road
        elif road.endswith("_all"):
            assert got == outcome(lambda: [expected]), road
        else:
            assert got == outcome(lambda: expected), road


# --------------------------------------------------------------------------
# Keys under custom tags. A tag no callback takes is dropped from the value,
# so it is no part of the key either: a tagged collection key is the tuple
# of the same key untagged, and the duplicate check sees the two as one key.

def key_roads(empty_dir, **kwargs):
    """Each road of loads and loads_all as a function of the text, reading
    its first document as plain values."""
    roads = {
        "plain": lambda t: o.loads(t, **kwargs),
        "loads_all": lambda t: o.loads_all(t, **kwargs)[0],
        "annotated_all": lambda t: o.loads_all(t, option=o.OPT_ANNOTATED | kwargs.get("option", 0),
                                               **{k: v for k, v in kwargs.items()
                                                  if k != "option"})[0],
        "round_trip": lambda t: o.loads(t, option=o.OPT_ROUND_TRIP | kwargs.get("option", 0),
                                        **{k: v for k, v in kwargs.items()
                                           if k not in ("option", "tags")}).to_dict(),
    }
    for road, (function, option, takes_dir) in CALLBACK_ROADS.items():
        extra = {"include_dir": empty_dir} if takes_dir else {}
        rest = {k: v for k, v in kwargs.items() if k != "option"}
        roads[road] = (lambda t, function=function, option=option, extra=extra, rest=rest:
                       function(t, option=option | kwargs.get("option", 0), **extra, **rest))
    return roads


@pytest.mark.parametrize(("text", "expected"), [
    ("!t [x]: y\n", {("x",): "y"}),
    ("? !t\n  - x\n: y\n", {("x",): "y"}),
    ("[!t [x]]: y\n", {(("x",),): "y"}),
    ("!t {a: b}: c\n", {(("a", "b"),): "c"}),
    ("a: &k !t [x]\n*k : y\n", {"a": ["x"], ("x",): "y"}),
    ("!!seq [x]: y\n", {("x",): "y"}),
    ("!t !u [x]: y\n", {("x",): "y"}),
    ("? !t [!u x, !v {k: !w [1]}]\n: y\n", {("x", (("k", (1,)),)): "y"}),
    ("a: {!t [x]: 1, <<: {!t [x]: 2, b: 3}}\n", {"a": {("x",): 1, "b": 3}}),
    # A merged key holding a dropped tag is the explicit key: no overwrite.
    ("a: {[x]: 1, <<: {[!t x]: 2, b: 3}}\n", {"a": {("x",): 1, "b": 3}}),
    ("a: {[x, [1]]: 1, <<: {[x, !t [1.0]]: 2}}\n", {"a": {("x", (1,)): 1}}),
    ("%TAG !e! tag:ex,2000:\n---\n!e!k [1, 2]: v\n", {(1, 2): "v"}),
])
@pytest.mark.parametrize("tags", [None, {"!other": str}], ids=["no_callbacks", "other_tag"])
def test_a_tagged_collection_key_without_a_callback_reads_as_the_untagged_key(
        text, expected, tags, empty_dir):
    kwargs = {"tags": tags} if tags else {}
    for road, load in key_roads(empty_dir, **kwargs).items():
        assert load(text) == expected, road


def test_a_collection_key_written_with_a_tag_reads_back():
    text = o.dumps({(1, 2): "v"}, represent=lambda v: o.OstrevaneSequence(v, tag="!k")
                   if v == (1, 2) else None)
    assert text == b"!k [1, 2]: v\n"
    assert o.loads(text) == {(1, 2): "v"}


# A callback that makes a key unhashable: refused on every road, at the key.
@pytest.mark.parametrize(("text", "line", "column"), [
    ("a: 1\n? !k x\n: 1\n", 2, 6),
    ("a: 1\n!k x: 1\n", 2, 4),
    ("a: 1\n!k [x]: 1\n", 2, 4),
    ("a:\n  b: 1\n  !k {c: d}: 1\n", 3, 6),
])
def test_a_key_a_callback_makes_unhashable_is_refused_at_its_place(text, line, column,
                                                                   empty_dir):
    message = f"mapping key is not hashable in Python at line {line}, column {column}"
    roads = key_roads(empty_dir, tags={"!k": lambda v: [v]})
    if "[" in text or "{" in text:
        # The node-tree roads read a collection key as a tuple, whatever
        # its tag: no callback runs for it there.
        roads = {road: load for road, load in roads.items() if road in ("plain", "loads_all")}
    roads.pop("round_trip", None)
    for road, load in roads.items():
        with pytest.raises(OstrevaneDecodeError) as info:
            load(text)
        assert str(info.value) == message, road
        assert (info.value.line, info.value.column) == (line, column), road
        assert isinstance(info.value.__cause__, TypeError), road


# Duplicate keys that differ only by a tag no callback takes: one key once
# loaded, so the check refuses them (or warns) on every road.
# (text, key shown, line, column on the plain roads, column on the node
# roads: the plain decoder reports the entry, the node passes its key node)
DUPLICATE_TAGGED = [
    ("!t a: 1\na: 2\n", "a", 2, 1, 1),
    ("a: 1\n!t a: 2\n", "a", 2, 1, 4),
    ("%TAG !e! tag:ex,2000:\n---\n!e!x a: 1\n!<tag:ex,2000:x> a: 2\n", "a", 4, 1, 18),
    ("!t [x]: 1\n[x]: 2\n", None, 2, 1, 1),
    ("[!t x]: 1\n[x]: 2\n", None, 2, 1, 1),
    ("{!t a: 1, a: 2}\n", "a", 1, 11, 11),
    ("- !t {k: 1}\n- a: 1\n  ? !t k\n  : 2\n  k: 3\n", "k", 5, 3, 3),
]
PLAIN_ROADS = ("plain", "loads_all")


@pytest.mark.parametrize(("text", "shown", "line", "column", "node_column"), DUPLICATE_TAGGED)
@pytest.mark.parametrize("tags", [None, {"!other": str}], ids=["no_callbacks", "other_tag"])
def test_keys_differing_by_a_dropped_tag_are_duplicates_on_every_road(
        text, shown, line, column, node_column, tags, empty_dir):
    kwargs = {"tags": tags} if tags else {}
    for road, load in key_roads(empty_dir, option=o.OPT_DUPLICATE_KEYS_ERROR, **kwargs).items():
        with pytest.raises(OstrevaneDuplicateKeyError) as info:
            load(text)
        where = (line, column if road in PLAIN_ROADS else node_column)
        assert (info.value.line, info.value.column) == where, road
        if shown is not None:
            assert str(info.value).startswith(f"duplicate mapping key: {shown} at"), road


# An alias used as a key is the key its anchor's node makes: a repeat of
# another key, which the load would otherwise drop in silence.
# (text, line, column of the repeat)
DUPLICATE_ALIASED = [
    ("&k x: 1\n*k : 2\n", 2, 1),
    ("a: &k x\n*k : 1\nx: 2\n", 3, 1),
    ("[&k x, {*k : 1, x: 2}]\n", 1, 17),
    ("a: &k !t x\n*k : 1\nx: 2\n", 3, 1),
    ("a: &k [x]\n*k : 1\n[x]: 2\n", 3, 1),
    ("a: &k x\nb: &k y\n*k : 1\ny: 2\n", 4, 1),
    # Keys longer than what the comparison keeps whole, met through an
    # alias and written out.
    ("a: &k " + "y" * 100 + "\n*k : 1\n" + "y" * 100 + ": 2\n", 3, 1),
    ("x: &x [" + ", ".join(f"e{i}" for i in range(100)) + "]\nm:\n  *x : 0\n  ["
     + ", ".join(f"e{i}" for i in range(100)) + "]: 1\n", 4, 3),
    ("x: &x [" + ", ".join(f"e{i}" for i in range(100)) + "]\nm:\n  [*x, 1]: 0\n  [["
     + ", ".join(f"e{i}" for i in range(100)) + "], 1]: 1\n", 4, 3),
    ("x: &x {k: &s " + "z" * 80 + "}\nm:\n  {k: *s}: 0\n  *x : 1\n", 4, 3),
    # Equal long texts under different anchors, a tag, a quoted text.
    ("a: &p " + "q" * 90 + "\nb: &r " + "q" * 90 + "\nm:\n  *p : 1\n  *r : 2\n", 5, 3),
    ("a: &p !!str " + "7" * 90 + "\nm:\n  *p : 1\n  '" + "7" * 90 + "': 2\n", 4, 3),
    ("a: &p [" + "w" * 90 + "]\nm:\n  [[*p]]: 1\n  [[[" + "w" * 90 + "]]]: 2\n", 4, 3),
    # A mapping compared by hashing, its long keys read one at a time.
    ("a: &p " + "v" * 90 + "\nm:\n" + "".join(f"  {'u' * 90}{i}: {i}\n" for i in range(40))
     + "  *p : 1\n  " + "v" * 90 + ": 2\n", 44, 3),
]

# Alias keys whose long texts differ only in what a comparison of parts
# might merge: never a repeat.
DISTINCT_ALIASED = [
    "a: &p " + "7" * 90 + "\nm:\n  *p : 1\n  '" + "7" * 90 + "': 2\n",
    "a: &p " + "q" * 90 + "\nb: &r " + "q" * 89 + "r\nm:\n  *p : 1\n  *r : 2\n",
    "a: &p " + "q" * 90 + "\nm:\n  [*p]: 1\n  [*p, *p]: 2\n  [[*p]]: 3\n  *p : 4\n",
    "a: &p {k: " + "q" * 90 + "}\nm:\n  *p : 1\n  {k: " + "q" * 90 + ", l: 1}: 2\n"
    "  [k, " + "q" * 90 + "]: 3\n",
    "a: &p [" + "q" * 90 + ", " + "q" * 90 + "]\nm:\n  *p : 1\n  [" + "q" * 181 + "]: 2\n",
]


@pytest.mark.parametrize("text", DISTINCT_ALIASED)
def test_alias_keys_of_different_long_texts_are_no_repeat_on_every_road(text, empty_dir,
                                                                          caplog):
    expected = o.loads(text)
    for road, load in key_roads(empty_dir, option=o.OPT_DUPLICATE_KEYS_ERROR).items():
        assert load(text) == expected, road
    for road, load in key_roads(empty_dir, option=o.OPT_DUPLICATE_KEYS_WARN).items():
        caplog.clear()
        with caplog.at_level("WARNING", logger="ostrevane"):
            assert load(text) == expected, road
        assert caplog.messages == [], road


def test_the_first_repeat_ends_the_check_before_a_later_alias_key_is_read(empty_dir):
    # Reading the third alias key passes the alias budget; the repeat of `k`
    # before it is what the text holds first, and what the roads that check
    # the keys as they read them report (the node roads that expand the
    # whole document first refuse it there).
    text = ("a: &a [" + ",".join(["x"] * 1000) + "]\nb: &b [" + ",".join(["*a"] * 100)
            + "]\nc: &c [" + ",".join(["*b"] * 30) + "]\nm:\n  k: 1\n  k: 2\n"
            + "  ? *c\n  : 3\n" * 4)
    roads = key_roads(empty_dir, option=o.OPT_DUPLICATE_KEYS_ERROR)
    roads["round_trip_all"] = lambda t: o.loads_all(
        t, option=o.OPT_ROUND_TRIP | o.OPT_DUPLICATE_KEYS_ERROR)[0]
    for road in ("plain", "loads_all", "round_trip", "round_trip_all"):
        with pytest.raises(OstrevaneDuplicateKeyError) as info:
            roads[road](text)
        assert str(info.value) == "duplicate mapping key: k at line 6, column 3", road
        assert (info.value.line, info.value.column) == (6, 3), road


@pytest.mark.parametrize(("text", "line", "column"), DUPLICATE_ALIASED)
def test_an_alias_key_repeating_a_key_is_a_duplicate_on_every_road(text, line, column,
                                                                   empty_dir, caplog):
    roads = key_roads(empty_dir, option=o.OPT_DUPLICATE_KEYS_ERROR)
    roads["round_trip_all"] = lambda t: o.loads_all(
        t, option=o.OPT_ROUND_TRIP | o.OPT_DUPLICATE_KEYS_ERROR)[0].to_dict()
    for road, load in roads.items():
        with pytest.raises(OstrevaneDuplicateKeyError) as info:
            load(text)
        assert (info.value.line, info.value.column) == (line, column), road
    for road, load in key_roads(empty_dir, option=o.OPT_DUPLICATE_KEYS_WARN).items():
        caplog.clear()
        with caplog.at_level("WARNING", logger="ostrevane"):
            load(text)
        assert len(caplog.messages) == 1, road
        assert f"at line {line}, column {column}; keeping the last value" in caplog.messages[0], road


def many_alias_keys(items, uses):
    """An anchored list of `items` items used as the key of `uses` pairs."""
    return ("x: &x [" + ", ".join(f"e{i}" for i in range(items)) + "]\nm:\n"
            + "".join(f"  *x : {i}\n" for i in range(uses)))


@pytest.mark.parametrize("items, uses", [(100, 3), (10000, 990)])
def test_many_alias_keys_of_one_anchor_on_every_road(items, uses, empty_dir, caplog):
    # Each alias key is the key its anchor's node makes, read once for all of
    # them: 990 uses of a 10,000-item list once cost 0.8 s and 135 MB on the
    # node roads (the plain road: 0.005 s), each key expanded and kept.
    text = many_alias_keys(items, uses)
    roads = key_roads(empty_dir, option=o.OPT_DUPLICATE_KEYS_ERROR)
    for road, load in roads.items():
        with pytest.raises(OstrevaneDuplicateKeyError) as info:
            load(text)
        assert (info.value.line, info.value.column) == (4, 3), road
    expected = {"x": [f"e{i}" for i in range(items)],
                "m": {tuple(f"e{i}" for i in range(items)): uses - 1}}
    for road, load in key_roads(empty_dir, option=o.OPT_DUPLICATE_KEYS_WARN).items():
        caplog.clear()
        with caplog.at_level("WARNING", logger="ostrevane"):
            assert load(text) == expected, road
        assert len(caplog.messages) == uses - 1, road
        assert f"at line {uses + 2}, column 3; keeping the last value" in caplog.messages[-1], road


@pytest.mark.parametrize(("text", "shown", "line", "column", "node_column"),
                         DUPLICATE_TAGGED[:3])
def test_keys_differing_by_a_dropped_tag_warn(text, shown, line, column, node_column, caplog):
    for load in (o.loads, lambda t, **kw: o.loads_all(t, **kw)[0]):
        caplog.clear()
        with caplog.at_level("WARNING", logger="ostrevane"):
            assert load(text, option=o.OPT_DUPLICATE_KEYS_WARN) == {shown: 2}
        assert caplog.messages == [f"duplicate mapping key '{shown}' at line {line}, "
                                   f"column {column}; keeping the last value"]


def test_a_tag_a_callback_takes_stays_part_of_the_key():
    text = "!t a: 1\na: 2\n"
    assert o.loads(text, option=o.OPT_DUPLICATE_KEYS_ERROR, tags={"!t": str.upper}) == \
        {"A": 1, "a": 2}


# A decimal integer past the interpreter's limit on converting digits
# (sys.get_int_max_str_digits): refused at its place, on every road that
# converts it, with a message naming the limit.
BIG = "9" * 5000


@pytest.mark.parametrize(("text", "line", "column"), [
    ("a: " + BIG + "\n", 1, 4),
    ("a: [1, -" + BIG + "]\n", 1, 8),
    (BIG + ": 1\n", 1, 1),
    ("a: 1\nb: &x +" + BIG + "\nc: *x\n", 2, 7),
    ("%YAML 1.1\n---\na: 1_" + BIG + "\n", 3, 4),
    ("a: !!int " + BIG + "\n", 1, 10),
], ids=["value", "flow_item", "key", "alias", "yaml11_underscores", "int_tag"])
def test_a_decimal_integer_past_the_limit_is_refused_at_its_place(text, line, column, empty_dir):
    digits = 5001 if "1_" in text else 5000
    message = (f"integer of {digits} digits exceeds the limit of 4300 digits for integer string "
               f"conversion (sys.set_int_max_str_digits) at line {line}, column {column}")
    roads = key_roads(empty_dir)
    roads["round_trip_value"] = lambda t: o.loads(t, option=o.OPT_ROUND_TRIP).node.value
    roads["round_trip_walk"] = lambda t: o.loads(t, option=o.OPT_ROUND_TRIP).walk()
    roads["tags"] = lambda t: o.loads(t, tags={"!x": str})
    for road, load in roads.items():
        with pytest.raises(OstrevaneParseError) as info:
            load(text)
        assert str(info.value) == message, road
        assert (info.value.line, info.value.column) == (line, column), road


def test_the_limit_is_the_interpreters_own():
    import sys

    before = sys.get_int_max_str_digits()
    try:
        sys.set_int_max_str_digits(640)
        assert o.loads("a: " + "1" * 640) == {"a": int("1" * 640)}
        with pytest.raises(OstrevaneParseError, match="limit of 640 digits"):
            o.loads("a: " + "1" * 641)
        with pytest.raises(OstrevaneParseError, match="limit of 640 digits"):
            o.loads("a: " + "1" * 641, option=o.OPT_ANNOTATED)
        sys.set_int_max_str_digits(0)
        assert o.loads("a: " + BIG) == {"a": int(BIG)}
        assert o.loads("a: " + BIG, option=o.OPT_ROUND_TRIP)["a"] == int(BIG)
    finally:
        sys.set_int_max_str_digits(before)


def test_integers_in_power_of_two_bases_have_no_limit():
    for road, text in [("hex", "a: 0x" + "f" * 5000), ("octal", "a: 0o" + "7" * 5000)]:
        value = o.loads(text)["a"]
        assert value.bit_length() > 14000, road
        assert o.loads(text, option=o.OPT_ANNOTATED)["a"] == value, road


# --------------------------------------------------------------------------
# A key tagged "!!merge" on every road that reads values, schema= included.

MERGE_TAG_TEXT = "base: &b {x: 1}\njob:\n  !!merge <<: *b\n  name: nm\n"


def tag_road_kwargs(road, setting, directory, schema=None):
    """The function of a road of TAG_ROADS and its arguments with `setting`
    (options or'ed in) and, on a road that validates, `schema`."""
    function, option, extra = TAG_ROADS[road]
    kwargs = {k: (directory if v is True else v) for k, v in extra.items()}
    if "schema" in kwargs:
        kwargs["schema"] = schema
    kwargs.update(setting)
    kwargs["option"] = option | setting.get("option", 0)
    return function, kwargs


@pytest.mark.parametrize("load", VALUE_ROADS)
def test_a_merge_tagged_key_merges_on_every_value_road(load, tmp_path):
    got = load(MERGE_TAG_TEXT, str(tmp_path))
    if isinstance(got, list):
        got = got[0]
    assert got == {"base": {"x": 1}, "job": {"x": 1, "name": "nm"}}


@pytest.mark.parametrize("road", [road for road in TAG_ROADS if TAG_ROADS[road][0] is o.loads])
@pytest.mark.parametrize("setting", [{}, {"option": o.OPT_PASSTHROUGH_TAG},
                                     {"tag_handler": lambda name, value: value}],
                         ids=["none", "passthrough", "tag_handler"])
def test_schema_verdicts_on_a_merge_tagged_key_agree_on_every_road(road, setting, empty_dir):
    # The plain road's schema= used to refuse the text: "missing required
    # property 'x' at $.job", since its decoder kept the pair under "<<".
    function, kwargs = tag_road_kwargs(road, setting, empty_dir)
    kwargs["schema"] = {"properties": {"job": {"required": ["x"]}}}
    got = function(MERGE_TAG_TEXT, **kwargs)
    assert (got[0] if isinstance(got, list) else got)["job"] == {"x": 1, "name": "nm"}
    kwargs["schema"] = {"properties": {"job": {"required": ["<<"]}}}
    with pytest.raises(OstrevaneSchemaError) as info:
        function(MERGE_TAG_TEXT, **kwargs)
    assert str(info.value) == ("schema validation failed: missing required property '<<' "
                               "at $.job (line 3, column 3)")


# --------------------------------------------------------------------------
# Keys that differ by a custom tag the load hands to Python are two keys to
# every road's duplicate check, as they are to its conversion.

TAGGED_KEY_TEXTS = ["!t a: 1\n!u a: 2\n", "!t a: 1\na: 2\n", "{!t a: 1, !u a: 2}\n",
                    "!t 1: a\n!t 1.0: b\n!u 1: c\n"]
KEY_TAG_SETTINGS = {
    "passthrough": {"option": o.OPT_PASSTHROUGH_TAG},
    "tag_handler": {"tag_handler": lambda name, value: (name, value)},
    "tags": {"tags": {"!t": lambda value: ("t", value)}},
}


def key_outcome(function, text, kwargs):
    try:
        got = function(text, **kwargs)
    except Exception as error:  # noqa: BLE001 - the type is compared
        return ("error", type(error).__name__, str(error))
    return ("value", repr(got[0] if isinstance(got, list) else got))


@pytest.mark.parametrize("road", TAG_ROADS)
@pytest.mark.parametrize("setting", KEY_TAG_SETTINGS)
@pytest.mark.parametrize("check", [o.OPT_DUPLICATE_KEYS_ERROR, o.OPT_DUPLICATE_KEYS_WARN],
                         ids=["error", "warn"])
@pytest.mark.parametrize("text", TAGGED_KEY_TEXTS)
def test_keys_that_differ_by_a_kept_tag_are_two_keys_on_every_road(text, check, setting, road,
                                                                  empty_dir, warnings):
    # The node roads refused "!t a: 1\n!u a: 2" with OPT_PASSTHROUGH_TAG
    # ("duplicate mapping key: a at line 2, column 4"), or warned "keeping
    # the last value" and kept both.
    with_check = dict(KEY_TAG_SETTINGS[setting])
    with_check["option"] = check | with_check.get("option", 0)
    function, kwargs = tag_road_kwargs(road, with_check, empty_dir, {"type": "object"})
    plain_kwargs = dict(with_check)
    plain_function = o.loads_all if function is o.loads_all else o.loads
    expected = key_outcome(plain_function, text, plain_kwargs)
    plain_warnings = warnings()
    assert key_outcome(function, text, kwargs) == expected
    assert warnings()[len(plain_warnings):] == plain_warnings


# Collection keys that differ only by custom tags. Each road builds such a
# key as its conversion does: the plain roads with the tags a value keeps,
# the node roads as a tuple (the annotated ones without any tag, the others
# without the tags of the collections in it); whatever a road makes one
# key, its duplicate check reports, so no value is lost in silence.
# (text, path to the mapping, its pairs)
TAGGED_COLLECTION_KEYS = [
    ("{!t [a]: 1, [a]: 2}\n", (), 2),
    ("{!t [a]: 1, !u [a]: 2}\n", (), 2),
    ("{[!t a]: 1, [a]: 2}\n", (), 2),
    ("{[!t a]: 1, [!u a]: 2}\n", (), 2),
    ("{[!t [a]]: 1, [[a]]: 2}\n", (), 2),
    ("{!t {k: v}: 1, {k: !t v}: 2, {k: v}: 3}\n", (), 3),
    ("? !t [a]\n: 1\n? [a]\n: 2\n", (), 2),
    ("x: &k [!t a]\ny: {*k : 1, [a]: 2}\n", ("y",), 2),
    ("x: &k !t [a]\ny: {*k : 1, [a]: 2}\n", ("y",), 2),
    ("x: &k !t a\ny: {[*k]: 1, [a]: 2, *k : 3, a: 4}\n", ("y",), 4),
    ("x: &k [!t a]\nz: {[*k]: 1, [[a]]: 2}\n", ("z",), 2),
]
COLLECTION_KEY_SETTINGS = dict(KEY_TAG_SETTINGS, none={},
                               tags_and_handler={"tags": {"!t": lambda value: ("t", value)},
                                                 "tag_handler": lambda name, value: value})


def mapping_at(value, path):
    value = value[0] if isinstance(value, list) else value
    for step in path:
        value = value[step]
    return value


@pytest.mark.parametrize("road", [road for road in TAG_ROADS if road != "env_var_checked"]
                         + ["round_trip"])
@pytest.mark.parametrize("setting", COLLECTION_KEY_SETTINGS)
@pytest.mark.parametrize(("text", "path", "pairs"), TAGGED_COLLECTION_KEYS)
def test_collection_keys_a_road_makes_one_key_are_duplicates_there(text, path, pairs, setting,
                                                                   road, empty_dir, warnings):
    # The node roads built `!t [a]` and `[a]` as one tuple while their check
    # counted the tag: with pass-through or a tag callback the first value
    # was dropped with no error and no warning.
    def load(check):
        chosen = dict(COLLECTION_KEY_SETTINGS[setting])
        chosen["option"] = check | chosen.get("option", 0)
        if road == "round_trip":
            if "option" not in COLLECTION_KEY_SETTINGS[setting] and setting != "none":
                pytest.skip("a round-trip load takes no tag callbacks")
            return o.loads(text, option=o.OPT_ROUND_TRIP | chosen["option"]).to_dict()
        function, kwargs = tag_road_kwargs(road, chosen, empty_dir, {"type": "object"})
        return function(text, **kwargs)

    assert_checks_report_every_loss(load, path, pairs, warnings)


def assert_checks_report_every_loss(load, path, pairs, warnings):
    """`load(check)` loads with the duplicate check `check` (0: none): the
    values the unchecked load loses from the mapping at `path` (of `pairs`
    pairs) are what _WARN warns of, and _ERROR raises exactly when one is
    lost."""
    try:
        loaded = load(0)
    except OstrevaneDecodeError as error:
        # A callback that makes a key unhashable: refused with the checks too.
        for check in (o.OPT_DUPLICATE_KEYS_ERROR, o.OPT_DUPLICATE_KEYS_WARN):
            with pytest.raises(type(error)):
                load(check)
        return
    lost = pairs - len(mapping_at(loaded, path))
    if lost:
        with pytest.raises(OstrevaneDuplicateKeyError):
            load(o.OPT_DUPLICATE_KEYS_ERROR)
    else:
        assert plain_tree(load(o.OPT_DUPLICATE_KEYS_ERROR)) == plain_tree(loaded)
    before = len(warnings())
    assert plain_tree(load(o.OPT_DUPLICATE_KEYS_WARN)) == plain_tree(loaded)
    said = warnings()[before:]
    assert len(said) == lost
    assert all(text.endswith("; keeping the last value") for text in said)


# Timestamp keys. A road that makes dates of plain timestamps (the plain
# road with OPT_TIMESTAMPS, every road under OPT_PYYAML_COMPAT, the round
# trip with either) keys them by date: the node trees' check used to compare
# their texts, so "2001-01-01" plain and quoted (a date and a string) were a
# duplicate, and 00:00:00.0 against 00:00:00 lost a value in silence; and
# every check took 01:00+01:00 and 00:00Z for two keys, which Python makes one.
# (text, path to the mapping, its pairs)
TIMESTAMP_KEYS = [
    ("{2001-01-01: 1, '2001-01-01': 2}\n", (), 2),
    ("{2001-01-01: 1, !!str 2001-01-01: 2, !!timestamp 2001-01-01: 3}\n", (), 3),
    ("{[2001-01-01]: 1, ['2001-01-01']: 2}\n", (), 2),
    ("x: &d 2001-01-01\ny: {*d : 1, '2001-01-01': 2, [*d]: 3, [2001-01-01]: 4}\n", ("y",), 4),
    ("{2001-01-01T00:00:00.0: 1, 2001-01-01 00:00:00: 2}\n", (), 2),
    ("{2001-01-01T00:00:00Z: 1, 2001-01-01 00:00:00+00:00: 2}\n", (), 2),
    ("{2001-01-01T01:00:00+01:00: 1, 2001-01-01T00:00:00Z: 2}\n", (), 2),
    ("{[2001-01-01T01:30:00+01:30]: 1, [2000-12-31T23:00:00-01:00]: 2}\n", (), 2),
    ("{2001-01-01T00:00:00: 1, 2001-01-01T00:00:00Z: 2, 2001-01-01: 3}\n", (), 3),
    ("{0001-01-01T00:30:00+01:00: 1, 0001-01-01T00:00:00+00:30: 2}\n", (), 2),
]
TIMESTAMP_KEY_OPTIONS = {"none": 0, "timestamps": o.OPT_TIMESTAMPS,
                         "pyyaml_compat": o.OPT_PYYAML_COMPAT,
                         "pyyaml_passthrough": o.OPT_PYYAML_COMPAT | o.OPT_PASSTHROUGH_TAG}


@pytest.mark.parametrize("road", [road for road in TAG_ROADS if road != "env_var_checked"]
                         + ["round_trip"])
@pytest.mark.parametrize("option", TIMESTAMP_KEY_OPTIONS)
@pytest.mark.parametrize(("text", "path", "pairs"), TIMESTAMP_KEYS)
def test_timestamp_keys_a_road_makes_one_key_are_duplicates_there(text, path, pairs, option, road,
                                                                  empty_dir, warnings):
    def load(check):
        chosen = {"option": check | TIMESTAMP_KEY_OPTIONS[option]}
        if road == "round_trip":
            return o.loads(text, option=o.OPT_ROUND_TRIP | chosen["option"]).to_dict()
        function, kwargs = tag_road_kwargs(road, chosen, empty_dir, {"type": "object"})
        return function(text, **kwargs)

    assert_checks_report_every_loss(load, path, pairs, warnings)


@pytest.mark.parametrize("option", [0, o.OPT_DUPLICATE_KEYS_ERROR, o.OPT_DUPLICATE_KEYS_WARN],
                         ids=["unchecked", "error", "warn"])
@pytest.mark.parametrize(("text", "expected"), [
    ("m: {2001-01-01T01:00:00+01:00: explicit, <<: {2001-01-01T00:00:00Z: merged}}\n",
     {"m": {datetime.datetime(2001, 1, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=1))):
            "explicit"}}),
    ("m: {? [2001-01-01T00:00:00Z] : explicit, <<: {? [2001-01-01 02:00:00+02] : merged}}\n",
     {"m": {(datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc),): "explicit"}}),
])
def test_a_merged_timestamp_naming_an_explicit_keys_instant_keeps_it(text, expected, option,
                                                                     empty_dir, warnings):
    # The plain road's merge compared aware times by their texts: the merged
    # value overwrote the explicit one.
    assert_merges_on_every_road(text, expected, empty_dir, option | o.OPT_PYYAML_COMPAT)
    assert warnings() == []
