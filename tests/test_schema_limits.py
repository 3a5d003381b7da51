"""Schema validation gives one verdict on every road, and its cost stays
bounded for any schema: tags the plain decoder resolves, patterns too large
to compile, $ref fan-out, equality classes that used to share one hash
bucket, and limits met inside combinators."""
import itertools
import json
import os
import sys

import pytest
from hypothesis import HealthCheck, assume, given, settings, strategies as st

import ostrevane as o
from ostrevane import loads
from ostrevane.exceptions import OstrevaneSchemaError

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from crafted_values import (  # noqa: E402
    TREE_SCHEMA, aliased_flat_keys, aliased_items, aliased_keys, aliased_tree, big_keys,
    crafted_floats, nested_wide as mk)

from schema_roads import ROADS, road  # noqa: E402,F401 (a fixture)


def outcome(text, schema, option):
    try:
        loads(text, schema=schema, option=option)
        return "ok"
    except OstrevaneSchemaError as e:
        return str(e), e.schema_path, e.line, e.column


def failure(text, schema, option=0):
    with pytest.raises(OstrevaneSchemaError) as info:
        loads(text, schema=schema, option=option)
    e = info.value
    return str(e), e.schema_path, e.line, e.column


def expect(message, path="$", line=1, column=1):
    return (f"schema validation failed: {message} at {path} (line {line}, column {column})",
            path, line, column)


# ---------------------------------------------------------------------------
# Tags: the plain road reads its decoded values only where they read as the
# composed tree does; any tag in the text makes it compose.

def reads_tag_handles():
    text = '%TAG !e! tag:yaml.org,2002:\n--- !e!int "1"\n'
    return loads(text, option=o.OPT_ROUND_TRIP).to_dict() == 1


needs_tag_handles = pytest.mark.skipif(
    not reads_tag_handles(),
    reason="the composed roads do not read %TAG handles yet (the composer's %TAG reading)")

TAGGED = [
    pytest.param('%TAG !e! tag:yaml.org,2002:\n--- !e!int "1"\n', {"type": "integer"}, "ok",
                 marks=needs_tag_handles),
    pytest.param('%TAG !e! tag:yaml.org,2002:\n--- !e!float .inf\n', {"type": "number"}, "ok",
                 marks=needs_tag_handles),
    pytest.param('%TAG !e! tag:yaml.org,2002:\n--- !e!null ""\n', {"type": "null"}, "ok",
                 marks=needs_tag_handles),
    pytest.param('%TAG ! tag:yaml.org,2002:\n--- !int "1"\n', {"type": "integer"}, "ok",
                 marks=needs_tag_handles),
    pytest.param('%TAG !e! tag:yaml.org,2002:\n--- !e!bool "true"\n', {"type": "boolean"}, "ok",
                 marks=needs_tag_handles),
    pytest.param("%TAG !e! tag:yaml.org,2002:\n--- !e!str 1\n", {"type": "integer"},
                 "expected type integer, found string", marks=needs_tag_handles),
    pytest.param("%TAG !e! tag:yaml.org,2002:\n---\n? !e!str\n: 1\n", {"required": [""]},
                 "ok", marks=needs_tag_handles),
    # A tagged empty key is the empty text loads returns.
    ("? !!str\n: 1\n", {"required": [""]}, "ok"),
    ("{!!str : 1}\n", {"properties": {"": {"const": 1}}, "additionalProperties": False}, "ok"),
    ("{!!str : 1}\n", {"propertyNames": {"maxLength": 0}}, "ok"),
    ("? !!str\n: 1\n", {"required": ["a"]}, "missing required property 'a'"),
    # Standard and verbatim tags typing quoted text.
    ('--- !!int "1"\n', {"type": "integer"}, "ok"),
    # A verbatim tag is kept as written: loads returns the text, a string.
    ('--- !<tag:yaml.org,2002:int> "1"\n', {"type": "string"}, "ok"),
    ("--- !<tag:yaml.org,2002:str> 1\n", {"type": "integer"},
     "expected type integer, found string"),
    ("a: !!float 1\n", {"properties": {"a": {"type": "integer"}}}, "ok"),
    ("a: !!str 1\n", {"properties": {"a": {"type": "integer"}}},
     "expected type integer, found string"),
]


def verdict(text, schema, option):
    got = outcome(text, schema, option)
    return got if got == "ok" else got[0]


@pytest.mark.parametrize("text,schema,expected", TAGGED)
def test_tagged_texts_give_one_verdict_on_every_road(text, schema, expected):
    # The plain road used to accept what the others rejected: the decoder
    # resolves standard tags and drops them, so its values looked untagged.
    got = {name: outcome(text, schema, option) for name, option in ROADS.items()}
    assert len(set(got.values())) == 1, got
    first = verdict(text, schema, 0)
    assert first == expected or expected in first


# ---------------------------------------------------------------------------
# Patterns too large to compile: refused under the pattern memory limit, at
# the time and place an invalid pattern is reported.

TOO_LARGE = ("is too large to compile (pattern size limit: 100000 units read, "
             "8 MiB compiled)")


@pytest.mark.parametrize("text,schema,pointer,path,column", [
    ("x\n", {"pattern": "\\w" * 20000}, "#/pattern", "$", 1),
    ("x\n", {"pattern": "\\w" * 100000}, "#/pattern", "$", 1),
    ("a: x\n", {"properties": {"a": {"pattern": "\\p{L}" * 20000}}},
     "#/properties/a/pattern", "$.a", 4),
    ("x\n", {"pattern": "\\w{1000}"}, "#/pattern", "$", 1),
    ("a: 1\n", {"patternProperties": {"\\p{Lu}" * 10000 + "/~": {}}},
     "#/patternProperties/" + "\\p{Lu}" * 33 + "\\p..." , "$", 1),
])
def test_a_pattern_too_large_to_compile_is_refused(road, text, schema, pointer, path, column):
    # "\\w" * 20000 took seconds and hundreds of megabytes to compile, and
    # a pattern RE2 refused as too large was reported as invalid.
    assert failure(text, schema, road) == expect(f"schema pattern at {pointer} {TOO_LARGE}",
                                                 path, 1, column)


@pytest.mark.parametrize("text", ["1\n", "[1, 2]\n", "{}\n"])
def test_a_pattern_too_large_is_not_reported_without_a_string(road, text):
    loads(text, schema={"pattern": "\\w" * 20000}, option=road)


def test_patterns_within_the_limit_still_compile(road):
    loads("x" * 50 + "\n", schema={"pattern": "^\\w{1,64}$"}, option=road)
    assert failure("x-\n", {"pattern": "^\\w{1,64}$"}, road) == expect(
        "string does not match pattern /^\\w{1,64}$/")


# ---------------------------------------------------------------------------
# Budgets: $ref fan-out, and the work of one validation.

FAN_OUT = {"items": {"type": "integer"}, "anyOf": [{"$ref": "#"}, {"$ref": "#"}]}


@pytest.mark.parametrize("n", [1000, 10000])
def test_ref_fan_out_ends_at_the_depth_limit(road, n):
    # Each of the 100,000 resolutions validated the whole array again (5 s
    # and 85 s), and a branch that met the limit was read as a mismatch.
    assert failure(json.dumps([1] * n), FAN_OUT, road) == expect(
        "schema $ref nesting too deep (cyclic reference?)")


def doubling(levels, leaf):
    """A schema whose every level refers twice to the next one."""
    defs = {f"d{i}": {"allOf": [{"$ref": f"#/definitions/d{i + 1}"}] * 2}
            for i in range(levels)}
    defs[f"d{levels}"] = leaf
    return {"$ref": "#/definitions/d0", "definitions": defs}


def test_work_budget_ends_a_validation_that_repeats_the_document(road):
    # 2 ** 40 paths to a leaf that checks every item: the work budget (ten
    # million units, then 32 for each of the document's 1,001 nodes) ends it.
    schema = doubling(40, {"items": {"type": "integer"}})
    assert failure(json.dumps([1] * 1000), schema, road) == expect(
        "schema validation work budget exhausted (10032032 units of work for this document)")


def test_resolution_budget_ends_a_validation(road):
    # 100,000 resolutions, then 8 more for each of the document's nodes.
    assert failure(json.dumps([1] * 1000), doubling(40, {}), road) == expect(
        "schema $ref resolution budget exhausted (108008 resolutions for this document)")


@pytest.mark.parametrize("wrap", [
    lambda s: {"anyOf": [s]},
    lambda s: {"anyOf": [s, {"type": "array"}]},
    lambda s: {"oneOf": [s, {}]},
    lambda s: {"not": s},
    lambda s: {"contains": s},
    lambda s: {"allOf": [{"not": {"not": s}}]},
])
def test_a_limit_met_inside_a_combinator_ends_the_validation(road, wrap):
    # The limit used to fail only the branch: "does not match any of the
    # anyOf schemas", or a `not` that passed.
    schema = wrap({"$ref": "#/definitions/loop"})
    schema["definitions"] = {"loop": {"$ref": "#/definitions/loop"}}
    expected_path, column = ("$[0]", 2) if "contains" in schema else ("$", 1)
    assert failure("[1]\n", schema, road) == expect(
        "schema $ref nesting too deep (cyclic reference?)", expected_path, 1, column)


REC = {"anyOf": [{"type": "object", "additionalProperties": {"$ref": "#"}},
                 {"type": "array", "items": {"$ref": "#"}},
                 {"type": ["string", "number", "boolean", "null"]}]}


@pytest.mark.parametrize("schema", [
    REC,
    {"$ref": "#/definitions/rec", "definitions": {"rec": json.loads(
        json.dumps(REC).replace('"#"', '"#/definitions/rec"'))}},
])
def test_a_flat_list_longer_than_the_fixed_budgets_validates(road, schema):
    # 100,010 items spent the 100,000 resolutions: "value does not match any
    # of the anyOf schemas at $", or with a bare $ref "schema $ref nesting
    # too deep" at $[99999] of a flat list.
    text = json.dumps(["s"] * 100_010)
    assert len(loads(text, schema=schema, option=road)) == 100_010


def alias_chain(n):
    lines = ["a0: &a0 x"] + [f"a{i}: &a{i} [*a{i - 1}]" for i in range(1, n)]
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("schema", [
    {"anyOf": [{"const": {}}, {"type": "object"}]},
    {"not": {"enum": [1]}},
])
def test_alias_limit_inside_a_combinator_is_reported(road, schema):
    # A 102-hop alias chain was read as a mismatch of the branch.
    assert failure(alias_chain(103), schema, road) == expect(
        "value could not be validated (alias expansion limit reached)")


# ---------------------------------------------------------------------------
# Equality classes hash apart.

def test_unique_items_of_nan_are_all_distinct(road):
    # Every NaN shared one hash bucket: 100,000 of them took 23 s.
    loads("[" + ", ".join([".nan"] * 20000) + "]", schema={"uniqueItems": True}, option=road)
    loads("[[.nan], [.nan], {a: .nan}, {a: .nan}]", schema={"uniqueItems": True}, option=road)


def test_unique_items_of_big_integers_compare_by_value(road):
    # Every integer beyond the float range shared one hash bucket.
    big = [str(10**399 + i) for i in range(3000)]
    loads("[" + ", ".join(big) + "]", schema={"uniqueItems": True}, option=road)
    same = f"[{10**400}, {hex(10**400)}, 1]"
    assert failure(same, {"uniqueItems": True}, road) == expect("array items are not unique")
    loads(f"[{10**400}, {-10**400}, {hex(10**400 + 1)}]", schema={"uniqueItems": True},
          option=road)


def test_large_mappings_compare_independent_of_key_order(road):
    # An enum of one object of 60,000 keys, compared in another key order,
    # compared every pair with every pair (12.8 s).
    obj = {f"k{i}": i for i in range(20000)}
    text = json.dumps(dict(reversed(list(obj.items()))))
    loads(text, schema={"enum": [obj]}, option=road)
    loads(text, schema={"const": {**obj, "k5": 5.0}}, option=road)
    assert failure(text, {"const": {**obj, "k5": 6}}, road) == expect(
        "value does not equal the required const")
    assert failure(json.dumps([obj, dict(reversed(list(obj.items())))]), {"uniqueItems": True},
                   road) == expect("array items are not unique")


@pytest.mark.parametrize("size", [16, 17, 64, 65])
@pytest.mark.parametrize("order", ["same", "one-swapped", "shifted", "reversed"])
def test_mappings_keyed_by_strings_compare_in_any_order(road, size, order):
    # Mappings of strings are paired by name once a pair is out of its
    # place; the verdicts are those of any other pairing.
    obj = {f"k{i}": i for i in range(size)}
    obj["k3"] = 2**62 + 1
    keys = list(obj)
    if order == "one-swapped":
        keys[-1], keys[-2] = keys[-2], keys[-1]
    elif order == "shifted":
        keys = keys[5:] + keys[:5]
    elif order == "reversed":
        keys.reverse()
    text = json.dumps({k: obj[k] for k in keys})
    loads(text, schema={"const": {**obj, "k1": 1.0, "k3": 2.0**62}}, option=road)
    loads(text, schema={"enum": [{**obj, "k0": 1}, obj]}, option=road)
    for other in ({**obj, f"k{size - 1}": -1}, {**obj, "k3": 2**62 + 2},
                  {**{k: v for k, v in obj.items() if k != "k0"}, "x": 0}):
        assert failure(text, {"const": other}, road) == NOT_CONST
    assert failure(f"[{json.dumps(obj)}, {text}]", {"uniqueItems": True}, road) == NOT_UNIQUE


# ---------------------------------------------------------------------------
# Schemas built in Python: an object used in several places is converted
# once; nesting is counted at each place, and an object inside itself is
# refused by place.

def nest(levels, leaf, wrap):
    for _ in range(levels):
        leaf = wrap(leaf)
    return leaf


def shared_one_of(levels):
    """`levels` dicts, each using the one below three times: 3 ** levels paths."""
    return nest(levels, {"type": "integer"}, lambda s: {"oneOf": [s, {"not": s}, s]})


def unplaced(message):
    """A schema refused before any document is read: no instance path or position."""
    return message, None, None, None


EXPANDS = unplaced("schema expands to more than 10000000 nodes (a part used in several places "
                   "counts at each)")


@pytest.mark.parametrize("schema,text,expected", [
    pytest.param(lambda: shared_one_of(12), "1", "ok", id="12-levels"),
    pytest.param(lambda: shared_one_of(13), "1",
                 expect("value matches 2 of the oneOf schemas (exactly one required)"),
                 id="13-levels"),
    pytest.param(lambda: {"items": shared_one_of(13)}, "[1, 1, 1, 1]",
                 expect("schema validation work budget exhausted (10000160 units of work for "
                        "this document)", "$[3]", 1, 11), id="13-levels-4-items"),
    pytest.param(lambda: shared_one_of(14), "1", EXPANDS, id="14-levels"),
    pytest.param(lambda: shared_one_of(30), "1", EXPANDS, id="30-levels"),
    pytest.param(lambda: nest(40, {}, lambda s: {"anyOf": (s, s)}), "1", EXPANDS,
                 id="tuples-40-levels"),
])
def test_a_schema_of_shared_objects_is_converted_once(road, schema, text, expected):
    # The 30 levels (91 dicts) were copied along each of their 3 ** 30
    # paths: MemoryError after 10-16 s at 2.85 GB, once an abort. Below the
    # node budget validation runs, its work bounded as for any schema.
    assert outcome(text, schema(), road) == expected


def allof_chain(levels, leaf):
    return nest(levels, leaf, lambda s: {"allOf": [s]})


DEEPER = "schema exceeds the maximum nesting depth (1000) at #/allOf/1"


@pytest.mark.parametrize("levels,expected", [
    pytest.param(395, expect("value must not match the 'not' schema"), id="395"),
    pytest.param(396, "ok", id="396"),
    # The leaf's value is the first place at depth 1000.
    pytest.param(397, unplaced(DEEPER + "/not" * 997 + "/type"), id="397"),
    pytest.param(900, unplaced(DEEPER + "/not" * 998), id="900"),
])
def test_a_shared_object_nests_as_deep_as_each_of_its_places(road, levels, expected):
    # Six hundred levels converted near the top, used again `levels` deeper:
    # the verdict and the place named are those of the same schema built
    # from copies.
    def part():
        return nest(600, {"type": "integer"}, lambda s: {"not": s})

    def around(first, second):
        return {"allOf": [first, nest(levels, second, lambda s: {"not": s})]}

    shared = part()
    assert outcome("1", around(shared, shared), road) == expected
    assert outcome("1", around(part(), part()), road) == expected


@pytest.mark.parametrize("wrap,pointer", [
    pytest.param(lambda s: {"not": s}, "/not" * 1000, id="not"),
    pytest.param(lambda s: {"allOf": [s]}, "/allOf/0" * 500, id="allOf"),
    pytest.param(lambda s: {"items": s}, "/items" * 1000, id="items"),
    pytest.param(lambda s: {"properties": {"a/b~": s}}, "/properties/a~1b~0" * 500,
                 id="properties"),
])
def test_a_schema_nested_past_the_limit_is_a_schema_error(road, wrap, pointer):
    # Was OstrevaneEncodeError "object is too deeply nested to serialize
    # (possible self-reference)", a writer's error for a schema.
    schema = nest(5000, {}, wrap)
    assert outcome("1", schema, road) == unplaced(
        "schema exceeds the maximum nesting depth (1000) at #" + pointer)


def self_dict():
    d = {"type": "object"}
    d["not"] = d
    return d


def self_list():
    items = [{"type": "integer"}]
    items.append(items)
    return {"anyOf": items}


def self_through_properties():
    node = {"type": "object", "properties": {}}
    node["properties"]["child"] = {"items": node}
    return {"definitions": {"node": node}, "$ref": "#/definitions/node"}


@pytest.mark.parametrize("schema,outer,again", [
    (self_dict, "#", "#/not"),
    (self_list, "#/anyOf", "#/anyOf/1"),
    (self_through_properties, "#/definitions/node", "#/definitions/node/properties/child/items"),
])
def test_a_schema_that_contains_itself_is_refused(road, schema, outer, again):
    # Was the writer's "too deeply nested" error after a thousand levels.
    assert outcome("1", schema(), road) == unplaced(
        f"schema contains itself: the object at {outer} appears again at {again} "
        '(a recursive schema refers to itself with "$ref")')


def test_a_kept_schema_changed_into_itself_is_refused(road):
    # A schema kept converted between calls is compared with its object
    # first; that comparison ends on an object that now holds itself.
    schema = {"properties": {"a": {"type": "integer"}}}
    assert loads("a: 1\n", schema=schema, option=road) is not None
    schema["properties"]["a"]["not"] = schema
    assert outcome("a: 1\n", schema, road) == unplaced(
        "schema contains itself: the object at # appears again at #/properties/a/not "
        '(a recursive schema refers to itself with "$ref")')


def test_shared_parts_report_each_place(road):
    # One object at two places: each failure names its own instance path.
    address = {"type": "object", "required": ["city"],
               "properties": {"city": {"type": "string"}}}
    schema = {"properties": {"home": address, "work": address}}
    text = "home: {city: x}\nwork: {city: 1}\n"
    assert failure(text, schema, road) == expect("expected type string, found integer",
                                                 "$.work.city", 2, 14)
    assert failure("home: {}\n", schema, road) == expect("missing required property 'city'",
                                                         "$.home", 1, 7)


LEAVES = [True, False, {}, {"type": "integer"}, {"type": "string"}, {"minimum": 2},
          {"required": ["p0"]}, {"enum": [1, "a", [1]]}, {"maxItems": 1}]


@st.composite
def shared_schemas(draw):
    """Parts built one on another, each using up to three earlier ones; the
    schema is one of them, or all of them under `anyOf`."""
    parts = list(draw(st.lists(st.sampled_from(LEAVES), min_size=1, max_size=4)))
    for _ in range(draw(st.integers(1, 60))):
        chosen = [parts[i] for i in draw(st.lists(st.integers(0, len(parts) - 1), min_size=1,
                                                  max_size=3))]
        keyword = draw(st.sampled_from(["allOf", "anyOf", "oneOf", "not", "items", "properties",
                                        "additionalProperties", "contains"]))
        if keyword in ("not", "items", "additionalProperties", "contains"):
            parts.append({keyword: chosen[0], "type": draw(st.sampled_from(
                ["integer", "array", "object", ["array", "object", "integer"]]))})
        elif keyword == "properties":
            parts.append({keyword: {f"p{i}": part for i, part in enumerate(chosen)}})
        else:
            parts.append({keyword: chosen})
    return draw(st.sampled_from([parts[-1], {"anyOf": parts}]))


def expanded_size(schema, memo=None):
    """Nodes of the schema with each shared part counted at every place."""
    memo = {} if memo is None else memo
    if id(schema) in memo:
        return memo[id(schema)]
    if isinstance(schema, dict):
        size = 1 + sum(1 + expanded_size(v, memo) for v in schema.values())
    elif isinstance(schema, list):
        size = 1 + sum(expanded_size(v, memo) for v in schema)
    else:
        size = 1
    memo[id(schema)] = size
    return size


instances = st.recursive(
    st.one_of(st.integers(0, 3), st.sampled_from(["a", "b"])),
    lambda children: st.one_of(st.lists(children, max_size=3),
                               st.dictionaries(st.sampled_from(["p0", "p1", "p2"]), children,
                                               max_size=3)),
    max_leaves=8)


@settings(max_examples=300, deadline=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much])
@given(schema=shared_schemas(), instance=instances)
def test_a_schema_of_shared_parts_reads_as_its_copy(schema, instance):
    # Converting each object once and sharing it gives what a schema built
    # of copies gives: the same verdict, message and place.
    assume(expanded_size(schema) <= 20_000)
    copied = json.loads(json.dumps(schema))
    text = json.dumps(instance)
    for option in (0, o.OPT_ROUND_TRIP):
        assert outcome(text, schema, option) == outcome(text, copied, option), (schema, text)


# enum and const by hash: an instance is looked up in the enum's hash index,
# built once per schema, and only values that may be equal are compared,
# each comparison counted as work.

BIG_ENUM = {"items": {"enum": list(range(100_000))}}


def test_a_large_enum_is_looked_up_by_hash(road):
    # Every item was compared with every member, outside the work budget:
    # 10,000 items against 100,000 members took 2 to 9 s.
    assert failure(json.dumps([-1] * 10_000), BIG_ENUM, road) == expect(
        "value is not one of the allowed enum values", "$[0]", 1, 2)
    loads(json.dumps(list(range(0, 100_000, 10))), schema=BIG_ENUM, option=road)


@pytest.mark.parametrize("keyword", ["enum", "const"])
@pytest.mark.parametrize("member,text,equal", [
    (1, "1.0", True),
    (1.0, "1", True),
    (0, "-0.0", True),
    (True, "1", False),
    (1, "true", False),
    ("1", "1", False),
    ([1, {"a": 2.0}], "[1.0, {a: 2}]", True),
    ({"a": 1, "b": [2]}, "{b: [2.0], a: 1}", True),
    ([1], "[true]", False),
    ([1], "[1, 1]", False),
    # an integer against a float through the float; against an integer
    # exactly
    (2.0**53, "9007199254740993", True),
    (2**53, "9007199254740993", False),
    ([2**62 + 512, 2.0**62], "[4611686018427387904, 4611686018427387904]", False),
    ([2.0**62], "[4611686018427388415]", True),
    # integers beyond 64 bits by value, in any base
    (10**30, hex(10**30), True),
    (10**30, str(10**30 + 1), False),
    (float("nan"), ".nan", False),
    ([float("nan")], "[.nan]", False),
])
def test_enum_and_const_compare_by_value(road, keyword, member, text, equal):
    schema = {keyword: [member] if keyword == "enum" else member}
    if equal:
        loads(text, schema=schema, option=road)
    else:
        message = ("value is not one of the allowed enum values" if keyword == "enum"
                   else "value does not equal the required const")
        assert failure(text, schema, road) == expect(message)


def test_integers_that_share_a_double_are_told_apart_by_hash(road):
    # 1,024 integers around 2**62 share each double: hashed by the double
    # alone, each item would be compared with a whole bucket.
    members = [2**62 + i for i in range(100_000)]
    loads(json.dumps(members[::10]), schema={"items": {"enum": members}}, option=road)
    loads(json.dumps(members[:20_000]), schema={"uniqueItems": True}, option=road)
    assert failure(json.dumps([2**62 + 1] * 2), {"uniqueItems": True}, road) == expect(
        "array items are not unique")


def test_comparisons_of_equal_hashes_count_as_work(road):
    # An item that may equal each of 256 members (a float where they hold an
    # integer of its double, an integer where they hold the float) is
    # compared with each, at the cost of the nodes compared and of each slot
    # of the index looked at: 10,000 such items pass the work budget (ten
    # million units, then 32 for each of the document's 40,001 nodes).
    members = [[2**62 + i, 2.0**62, 2**62 + i] for i in range(256)]
    text = json.dumps([[2.0**62, 2**62 + 300, 2**62 + 400]] * 10_000)
    assert failure(text, {"items": {"enum": members}}, road) == expect(
        "schema validation work budget exhausted (11280032 units of work for this document)",
        "$[8757]", 1, 586721)


# Values built to share a hash. The index hashes with the process's key, so
# floats crafted against a fixed mixer (their hashes sharing their low bits)
# spread like any others; values that do share a hash cost each slot looked
# at and each comparison. A document is validated at about the cost of
# ordinary values, or refused with the work budget's message, never
# accepted after a walk the budget did not see.

WIDE_PAIRS = json.dumps([[2**62 + i, 2.0**62] for i in range(20_000)])


def crossed_pairs(n):
    """Items that may each equal every earlier item of the other kind: an
    integer where the other holds the float of its double and the other way
    round, then integers of one double that differ."""
    items = []
    for i in range(n):
        items.append([2**62 + 1, 2.0**62, 2**70 + i])
        items.append([2.0**62, 2**62 + 1, 2**70 + 100_000 + i])
    return json.dumps(items)


@pytest.mark.parametrize("text,schema,expected", [
    # 40,000 took 1.6 s, 160,000 26 s, each slot walked unseen
    pytest.param(json.dumps(crafted_floats(40_000)), {"uniqueItems": True}, "ok",
                 id="crafted-floats"),
    pytest.param(json.dumps(crafted_floats(40_000) + [crafted_floats(1)[0]]),
                 {"uniqueItems": True}, expect("array items are not unique"),
                 id="crafted-floats-repeated"),
    # distinct integers that round to one double in runs of 1,024
    pytest.param(json.dumps([2**62 + i for i in range(200_000)]), {"uniqueItems": True}, "ok",
                 id="integers-sharing-doubles"),
    pytest.param(json.dumps([2**62 + i for i in range(200_000)]),
                 {"items": {"enum": [2**62 + i for i in range(0, 400_000, 2)]}},
                 expect("value is not one of the allowed enum values", "$[1]", 1, 23),
                 id="integers-sharing-doubles-enum"),
    # integers of one double beside a float in the same place: the
    # integers meet integers, never the float, and the items are told apart
    # by hash (each was compared with every earlier one, and the budget
    # refused them)
    pytest.param(WIDE_PAIRS, {"uniqueItems": True}, "ok", id="values-that-share-a-hash"),
    # each item may equal every earlier one of the other kind and is
    # compared with each: refused once the budget is spent (ten million
    # units, then 32 for each of the 80,001 nodes)
    pytest.param(crossed_pairs(10_000), {"uniqueItems": True},
                 expect("schema validation work budget exhausted (12560032 units of work for "
                        "this document)"),
                 id="values-that-may-equal-across-places"),
])
def test_values_built_to_share_a_hash(road, text, schema, expected):
    assert outcome(text, schema, road) == expected


# An enum's index is built once per member list for the life of the
# schema, equal members kept once, its build counted as work: a list of
# repeats took 4 s to index (100,000 members) and a list shared by 400
# places was indexed at each (59 s, 357 MB). Built at each place, the 400
# builds below would spend the work budget.
SHARED = ["x"] * 20_000
CONFIG_VALUES = ["v1"] * 712 + [f"v{i}" for i in range(2, 1331)]


@pytest.mark.parametrize("text,schema,expected", [
    pytest.param("1\n", {"enum": [0] * 100_000},
                 expect("value is not one of the allowed enum values"), id="repeats"),
    pytest.param("0\n", {"enum": [0] * 100_000}, "ok", id="repeats-found"),
    pytest.param("0\n", {"enum": [2**70] * 100_000 + [0]}, "ok", id="big-repeats"),
    pytest.param("1.0\n", {"enum": [2.0**60] * 100_000 + [1]}, "ok", id="wide-float-repeats"),
    pytest.param("".join(f"p{i}: x\n" for i in range(400)),
                 {"properties": {f"p{i}": {"enum": SHARED} for i in range(400)}}, "ok",
                 id="shared-by-400-places"),
    pytest.param("".join(f"p{i}: x\n" for i in range(399)) + "p399: y\n",
                 {"properties": {f"p{i}": {"enum": SHARED} for i in range(400)}},
                 expect("value is not one of the allowed enum values", "$.p399", 400, 7),
                 id="shared-by-400-places-missing"),
    pytest.param("".join(f"k{i}: v{i % 1330 + 1}\n" for i in range(1000)),
                 {"properties": {f"k{i}": {"enum": CONFIG_VALUES} for i in range(1000)}}, "ok",
                 id="config-values"),
    # members equal but not interchangeable (lists of the float 2^53 or the
    # integer 2^53) are each compared with those kept before: 16,384 of them
    # took 55 s to index before the budget saw the build
    pytest.param("1\n", {"enum": [list(p) for p in itertools.product([2**53, 2.0**53],
                                                                      repeat=14)]},
                 expect("schema validation work budget exhausted (10000032 units of work for "
                        "this document)"),
                 id="members-equal-not-interchangeable"),
])
def test_an_enum_is_indexed_once_per_member_list(road, text, schema, expected):
    assert outcome(text, schema, road) == expected
    assert outcome(text, schema, road) == expected


# ---------------------------------------------------------------------------
# uniqueItems hashes each value once, bottom-up: a collection's hash is kept
# for the checks above it, so deep values are not hashed again at each
# level.

def nested(depth, leaf=0):
    for _ in range(depth):
        leaf = [leaf]
    return leaf


def test_unique_items_over_deep_equal_values(road):
    # 3,000 copies of a 900-deep list took 2 to 4 s and 683 MB; equal items
    # compare through the stack guard.
    assert failure(json.dumps([nested(900)] * 300), {"uniqueItems": True}, road) == expect(
        "array items are not unique")
    loads(json.dumps([nested(900, i) for i in range(300)]), schema={"uniqueItems": True},
          option=road)


def chains(depth, count):
    """`count` lists each holding a chain of `depth` two-item lists."""
    chain = 0
    for i in range(depth):
        chain = [chain, -i - 1]
    return json.dumps([[chain, k] for k in range(count)])


@pytest.mark.parametrize("schema", [
    # items are checked before the array: bottom-up
    {"uniqueItems": True, "items": {"$ref": "#"}},
    # the array before its items: top-down
    {"allOf": [{"uniqueItems": True}, {"items": {"$ref": "#"}}]},
    {"uniqueItems": True, "contains": {"$ref": "#"}},  # one chain: contains stops at a match
    {"not": {"const": "x"}, "items": {"$ref": "#"}},
    {"not": {"enum": ["x", [0]]}, "items": {"$ref": "#"}},
])
def test_a_check_at_every_level_hashes_each_value_once(road, schema):
    # Each level hashed (or converted) its whole subtree again: where every
    # chain is checked, the work budget ran out on 100 chains of 900 levels,
    # a 0.7 MB document.
    assert len(loads(chains(900, 100), schema=schema, option=road)) == 100


# ---------------------------------------------------------------------------
# Comparisons cost about the size of the values compared: a mapping's pairs
# are looked up by their hashes, every node of a compared value is hashed
# once, and an integer meets a float only where the other value holds one
# in the same place. Each text validated in seconds, or was refused.

def records(n, repeat=None):
    text = "".join("- {id: %d, ts: 1.7e+18}\n" % (1541815603606036480 + k) for k in range(n))
    return text + ("" if repeat is None else "- {ts: 1.7e+18, id: %d}\n" % repeat)


def aliased_text_items(n, size):
    """Items that may each equal every earlier one (their mappings hold two
    keys that may swap across an integer and a float) and differ only in
    their last place, each holding one long string through an alias."""
    wide, double = 2**70 + 1, repr(float(2**70))
    head = f"- [&s {'s' * size}, {{{wide}: x, {double}: x}}, {wide}]\n"
    return head + "".join(f"- [*s, {{{wide + 2 * k}: x, {double}: x}}, {wide + 2 * k}]\n"
                          for k in range(1, n))


NOT_UNIQUE = expect("array items are not unique")
NOT_CONST = expect("value does not equal the required const")
DEEP = mk(16, 900)
DEEP_VALUE = loads(DEEP)

EQUALITY_COST = [
    # distinct integers of one double as keys: each pair was compared with
    # every pair of the other mapping (20,000 keys: 33 s, reversed 74 s)
    pytest.param(f"[{big_keys(20_000, 'sorted')}, {big_keys(20_000, 'shuffled')}]",
                 {"uniqueItems": True}, NOT_UNIQUE, id="big-keys-shuffled"),
    pytest.param(f"[{big_keys(20_000, 'sorted')}, {big_keys(20_000, 'reversed')}]",
                 {"uniqueItems": True}, NOT_UNIQUE, id="big-keys-reversed"),
    pytest.param(f"[{big_keys(20_000, 'sorted')}, {big_keys(20_001, 'shuffled')}]",
                 {"uniqueItems": True}, "ok", id="big-keys-one-more"),
    pytest.param(big_keys(20_000, "shuffled"),
                 {"const": {2**70 + i: None for i in range(20_000)}}, "ok",
                 id="big-keys-const"),
    pytest.param(big_keys(20_000, "shuffled"),
                 {"enum": [{2**70 + i + 1: None for i in range(20_000)}]},
                 expect("value is not one of the allowed enum values"), id="big-keys-enum"),
    # nested mappings of more than 16 pairs: each level hashed the levels
    # below it again (600 levels: 2.5 s; 50 copies of the deep one: 28 s)
    pytest.param(f"[{mk(200, 150)}, {mk(200, 150)}]", {"uniqueItems": True}, NOT_UNIQUE,
                 id="nested-wide-mappings"),
    pytest.param(f"[{mk(200, 150)}, {mk(200, 150, '1')}]", {"uniqueItems": True}, "ok",
                 id="nested-wide-mappings-differ-at-the-bottom"),
    pytest.param("[" + ", ".join([DEEP] * 10) + "]", {"items": {"const": DEEP_VALUE}}, "ok",
                 id="deep-const"),
    pytest.param("[" + ", ".join([DEEP] * 9 + [mk(16, 900, "1")]) + "]",
                 {"items": {"const": DEEP_VALUE}}, expect(
                     "value does not equal the required const", "$[9]", 1, 9 * len(DEEP) + 20),
                 id="deep-const-differs-at-the-bottom"),
    # records of a large id and a large float: refused by the work budget
    pytest.param(records(10_000), {"uniqueItems": True}, "ok", id="records"),
    pytest.param(records(10_000, repeat=1541815603606036480 + 77), {"uniqueItems": True},
                 NOT_UNIQUE, id="records-repeated"),
    pytest.param("".join("- [%d, 1.0e+20]\n" % (1541815603606036480 + k) for k in range(20_000)),
                 {"uniqueItems": True}, "ok", id="id-float-pairs"),
    # strings compared cost their length, a unit per 64 bytes: the same
    # 64 KiB string, met in each comparison of items that may be equal, was
    # read whole for one unit of work (1,000 items, 150 KB: accepted after
    # 1.6 to 3.3 s); refused once the budget is spent (ten million units,
    # then 32 for each of the 8,001 nodes)
    pytest.param(aliased_text_items(1000, 65536), {"uniqueItems": True},
                 expect("schema validation work budget exhausted (10256032 units of work for "
                        "this document)"), id="long-string-compared-again"),
]


@pytest.mark.parametrize("text,schema,expected", EQUALITY_COST)
def test_comparisons_cost_the_size_of_the_values(road, text, schema, expected):
    assert outcome(text, schema, road) == expected


# The copy that validation reads (aliases expanded, merges applied) shares
# each long scalar's text with the document: 2,600 aliases of a 100 KB
# scalar (a 110 KB text) once cost 0.7 s and 262 MB with any schema.
def shared_text(size, uses):
    return "s: &s " + "x" * size + "\nl: [" + ", ".join(["*s"] * uses) + "]\n"


LONG = "k" * 400
SHARED_TEXTS = [
    pytest.param(shared_text(100_000, 2600), {"type": "object"}, "ok", id="any-schema"),
    pytest.param(shared_text(100_000, 2600), {"properties": {"l": {"items": {"maxLength": 99}}}},
                 expect("string is longer than maxLength 99", "$.l[0]", 2, 5), id="maxLength"),
    pytest.param(shared_text(100_000, 2600), {"properties": {"l": {"items": {"type": "integer"}}}},
                 expect("expected type integer, found string", "$.l[0]", 2, 5), id="type"),
    pytest.param(shared_text(100_000, 2600), {"properties": {"l": {"uniqueItems": True}}},
                 expect("array items are not unique", "$.l", 2, 4), id="uniqueItems"),
    pytest.param(shared_text(10_000, 26_000), {"properties": {"l": {"items": {"enum": ["y"]}}}},
                 expect("value is not one of the allowed enum values", "$.l[0]", 2, 5),
                 id="enum-26000-aliases"),
    # Shared texts merged, and as keys that repeat (the last value is kept).
    pytest.param(f"s: &s {LONG}\nm: &m {{a: *s}}\nn: {{<<: *m, b: 1}}\n",
                 {"properties": {"n": {"properties": {"a": {"const": LONG}}}}}, "ok",
                 id="merged"),
    pytest.param(f"s: &s {LONG}\nm: &m {{a: *s}}\nn: {{<<: *m, b: 1}}\n",
                 {"properties": {"n": {"properties": {"a": {"maxLength": 3}}}}},
                 expect("string is longer than maxLength 3", "$.n.a", 2, 11), id="merged-fails"),
    pytest.param(f"m: {{&k {LONG}: 1, *k : 2, <<: {{x: 3}}}}\n",
                 {"properties": {"m": {"properties": {LONG: {"const": 2}}}}}, "ok",
                 id="repeated-key"),
]


@pytest.mark.parametrize("text,schema,expected", SHARED_TEXTS)
def test_aliases_of_a_long_text_are_validated_without_copying_it(road, text, schema, expected):
    assert outcome(text, schema, road) == expected


# The round-trip road loads the aliases of a long scalar shared, where the
# other roads refuse them as an alias bomb. Validation then read the whole
# text once for each alias: typed it by copying it, hashed it for enum,
# const and uniqueItems, and built the merge pre-pass's key from it, with no
# merge key in the document (0.5 to 11 s for texts of under 1 MB that load
# in milliseconds). Each distinct text is now read once: a text costs what
# its twin with a short scalar costs, whose aliases expand alike, and gives
# its verdict, on every road, unless a road refuses it outright.
LONG_TEXT = 500_000
# The twin: the same text with a scalar just long enough that the copies
# share it (past 576 bytes). A copy that shares its text costs a fixed
# amount beside it, which a one-letter scalar's copy does not: what is
# compared is what the length of the text adds.
SHARED_TEXT = 577

LONG_TEXT_ALIASES = {
    "items-type": (lambda n: aliased_items(n, 60_000),
                   lambda n: {"properties": {"b": {"items": {"type": "string"}}}}),
    "items-maxLength": (lambda n: aliased_items(n, 60_000),
                        lambda n: {"properties": {"b": {"items": {"maxLength": n}}}}),
    "uniqueItems": (lambda n: aliased_items(n, 60_000),
                    lambda n: {"additionalProperties": {"uniqueItems": True}}),
    "items-enum": (lambda n: aliased_items(n, 60_000),
                   lambda n: {"properties": {"b": {"items": {"enum": ["y" * n]}}}}),
    "items-const": (lambda n: aliased_items(n, 60_000),
                    lambda n: {"properties": {"b": {"items": {"const": "x" * n}}}}),
    "recursive-ref": (lambda n: aliased_tree(n, 5), lambda n: TREE_SCHEMA),
    "alias-keys": (lambda n: aliased_keys(n, 5), lambda n: {"type": "object"}),
    "alias-keys-flat": (lambda n: aliased_flat_keys(n, 30_000), lambda n: {"type": "object"}),
    "alias-keys-two-pairs": (lambda n: aliased_keys(n, 5).replace("{*a : 1}", "{*a : 1, b: 2}"),
                             lambda n: {"type": "object"}),
    "alias-keys-in-a-list": (lambda n: aliased_keys(n, 5).replace("{*a : 1}", "{[*a]: 1, b: 2}"),
                             lambda n: {"type": "object"}),
    "alias-keys-merged": (lambda n: aliased_keys(n, 5).replace("{*a : 1}",
                                                                "{<<: {c: 3}, *a : 1, b: 2}"),
                          lambda n: {"additionalProperties": {"type": "array"}}),
    # An alias key of a scalar tagged "!!merge" is named by its text, which
    # each alias copied.
    "alias-keys-merge-tagged": (lambda n: aliased_keys(n, 5).replace("&a ", "&a !!merge ", 1),
                                lambda n: {"type": "object"}),
    "property-names": (lambda n: aliased_flat_keys(n, 30_000),
                       lambda n: {"properties": {"b": {"items": {
                           "propertyNames": {"maxLength": n}}}}}),
    "digits-minimum": (lambda n: aliased_items(n, 60_000).replace("x", "1"),
                       lambda n: {"properties": {"b": {"items": {"minimum": 0}}}}),
    # What the copies carried beside the text: a long comment, a long
    # anchor name.
    "commented": (lambda n: commented_tree(n), lambda n: TREE_SCHEMA),
    "commented-item": (lambda n: aliased_tree(1, 3).replace("&a x\n", "&a\n  - x  # " + "c" * n
                                                            + "\n", 1),
                       lambda n: TREE_SCHEMA),
    "anchor-name": (lambda n: aliased_tree(1, 3).replace("&a ", "&" + "a" * n + " ", 1)
                    .replace("*a", "*" + "a" * n),
                    lambda n: TREE_SCHEMA),
}


def commented_tree(size):
    return aliased_tree(1, 3).replace("&a x\n", "&a x  # " + "c" * size + "\n", 1)


def cpu_time(call):
    """The least processor time of three calls, and the outcome."""
    import time
    best, answer = None, None
    for _ in range(3):
        start = time.process_time()
        try:
            call()
            answer = "ok"
        except OstrevaneSchemaError as e:
            answer = str(e)
        except o.exceptions.OstrevaneDecodeError as e:
            answer = ("refused", str(e))
        spent = time.process_time() - start
        best = spent if best is None else min(best, spent)
    return best, answer


@pytest.fixture(scope="module")
def budget_read():
    """What reading a text for each alias costs until the work budget
    refuses it, as maxLength was already charged: the cost a check that
    still reads per alias may reach."""
    text = aliased_items(LONG_TEXT, 60_000)
    schema = {"properties": {"b": {"items": {"maxLength": LONG_TEXT}}}}
    cost, answer = cpu_time(lambda: loads(text, schema=schema, option=o.OPT_ROUND_TRIP))
    assert "work budget exhausted" in answer
    return cost


@pytest.mark.parametrize("case", sorted(LONG_TEXT_ALIASES))
def test_aliases_of_a_long_text_cost_what_a_short_one_costs(road, case, budget_read):
    make_text, make_schema = LONG_TEXT_ALIASES[case]
    long_text, short_text = make_text(LONG_TEXT), make_text(SHARED_TEXT)
    long_schema, short_schema = make_schema(LONG_TEXT), make_schema(SHARED_TEXT)
    long_load, _ = cpu_time(lambda: loads(long_text, option=road))
    long_cost, long_answer = cpu_time(lambda: loads(long_text, schema=long_schema, option=road))
    short_cost, short_answer = cpu_time(
        lambda: loads(short_text, schema=short_schema, option=road))
    # The other roads refuse the long texts (an alias bomb, or digits past
    # Python's limit). The round-trip road gives its twin's verdict, or the
    # work budget's refusal where a check reads the text for each alias
    # (maxLength, a comparison, a bound on a long integer).
    refused = (long_answer[0] == "refused" if road != o.OPT_ROUND_TRIP
               else "work budget exhausted" in long_answer)
    assert long_answer == short_answer or refused, long_answer
    # Generous: each read whole per alias took 20 to 1,000 times as long.
    allowed = 3 * short_cost + 3 * long_load + (3 * budget_read if refused else 0.03)
    assert long_cost <= allowed, (long_cost, short_cost, long_load, budget_read)


# A directive's argument was copied with each alias of its node: a
# variable's long default, kept as written beside the value it gave.
@pytest.mark.parametrize("make_text", [
    pytest.param(lambda n: aliased_tree(1, 3).replace(
        "&a x\n", "&a !env_var NO_SUCH_VARIABLE_SET_HERE " + "x" * n + "\n", 1),
        id="variable-default"),
    pytest.param(commented_tree, id="commented"),
])
def test_the_directive_road_copies_no_argument_per_alias(make_text):
    option = o.OPT_ROUND_TRIP | o.OPT_ENV_VAR
    long_text, short_text = make_text(LONG_TEXT), make_text(SHARED_TEXT)
    long_load, _ = cpu_time(lambda: loads(long_text, option=option))
    long_cost, long_answer = cpu_time(lambda: loads(long_text, schema=TREE_SCHEMA, option=option))
    short_cost, short_answer = cpu_time(
        lambda: loads(short_text, schema=TREE_SCHEMA, option=option))
    assert long_answer == short_answer == "ok"
    assert long_cost <= 3 * short_cost + 3 * long_load + 0.03, (long_cost, short_cost, long_load)


def test_the_round_trip_road_validates_aliases_of_a_long_text():
    # The plain road refuses these texts; the round-trip road gives the
    # verdicts the schemas call for, where the checks that read the text
    # again for each alias stay within the work budget.
    text = aliased_items(LONG_TEXT, 1000)
    assert outcome(text, {"properties": {"b": {"items": {"maxLength": LONG_TEXT - 1}}}},
                   o.OPT_ROUND_TRIP) == expect(
        f"string is longer than maxLength {LONG_TEXT - 1}", "$.b[0]", 2, 5)
    assert outcome(text, {"properties": {"b": {"items": {"const": "x" * LONG_TEXT}}}},
                   o.OPT_ROUND_TRIP) == "ok"
    assert outcome(text, {"properties": {"b": {"uniqueItems": True}}},
                   o.OPT_ROUND_TRIP) == expect("array items are not unique", "$.b", 2, 4)
    with pytest.raises(o.exceptions.OstrevaneDecodeError, match=r"^document expands"):
        loads(aliased_items(LONG_TEXT, 20_000), schema={"type": "object"})
    # Past it, the budget's refusal, at once.
    assert outcome(aliased_items(LONG_TEXT, 20_000),
                   {"properties": {"b": {"items": {"maxLength": LONG_TEXT}}}},
                   o.OPT_ROUND_TRIP)[0].startswith(
        "schema validation failed: schema validation work budget exhausted")


# Items that really are equal across an integer and a float keep their
# verdicts, wherever the two meet: in sequences, in mappings' values and
# keys, nested, and on the enum and const roads.
W = 2**62 + 1          # an integer of the double below, not that double
F = "4.611686018427388e+18"  # the float 2.0**62


@pytest.mark.parametrize("text,schema,expected", [
    (f"[[{W}, {F}], [{F}, {W}]]", {"uniqueItems": True}, NOT_UNIQUE),
    (f"[[{W}, {F}], [{W + 1}, {F}]]", {"uniqueItems": True}, "ok"),
    (f"[[{W}, {F}, {W}], [{F}, {W + 1}, {W + 2}]]", {"uniqueItems": True}, "ok"),
    (f"[{{id: {W}, ts: {F}}}, {{id: {F}, ts: {W + 2}}}]", {"uniqueItems": True}, NOT_UNIQUE),
    (f"[{{a: [{W}, {{b: {F}}}]}}, {{a: [{F}, {{b: {W + 5}}}]}}]", {"uniqueItems": True},
     NOT_UNIQUE),
    (f"[{{a: [{W}, {{b: {W}}}]}}, {{a: [{F}, {{b: {W + 5}}}]}}]", {"uniqueItems": True}, "ok"),
    # keys that equal one another across an integer and a float: a pairing
    # may swap them
    (f"[{{{W}: x, {F}: x}}, {{{F}: x, {W + 2}: x}}]", {"uniqueItems": True}, NOT_UNIQUE),
    (f"[{{{W}: x, {F}: y}}, {{{F}: x, {W + 2}: y}}]", {"uniqueItems": True}, NOT_UNIQUE),
    (f"[{{{W}: x, {F}: y}}, {{{W + 2}: x, {F}: y}}]", {"uniqueItems": True}, "ok"),
    (f"[{{k: [{W}], k: [{F}]}}, {{k: [{F}], k: [{W + 2}]}}]", {"uniqueItems": True},
     NOT_UNIQUE),
    (f"[{F}, {W}]", {"const": [W, 2.0**62]}, "ok"),
    (f"[{W}, {W}]", {"const": [2.0**62, W + 2]}, NOT_CONST),
    (f"{{id: {F}, ts: {W}}}", {"enum": [{"id": W + 3, "ts": 2.0**62}]}, "ok"),
    (f"{{id: {W}, ts: {F}}}", {"enum": [{"id": W + 3, "ts": 2.0**62}]},
     expect("value is not one of the allowed enum values")),
    (f"{{{W}: x, {F}: x}}", {"const": {2.0**62: "x", W + 2: "x"}}, "ok"),
])
def test_equal_across_an_integer_and_a_float(road, text, schema, expected):
    assert outcome(text, schema, road) == expected


# uniqueItems against equality written out: an integer equals a float when
# it rounds to it, mappings are multisets of pairs. The leaves are integers
# of one double, that double as a float, and their neighbours at 2**53.
LEAVES = [2**62, 2**62 + 1, 2**62 + 2, 2.0**62, 2**53, 2**53 + 1, 2.0**53, 1, 1.0, "a"]


def leaf_equal(a, b):
    if isinstance(a, str) or isinstance(b, str):
        return a == b if isinstance(a, str) and isinstance(b, str) else False
    if isinstance(a, int) and isinstance(b, int):
        return a == b
    return float(a) == float(b)


def reference_equal(a, b):
    kind_a, kind_b = type(a), type(b)
    if kind_a is tuple or kind_b is tuple:  # a mapping, as its pairs
        if kind_a is not tuple or kind_b is not tuple or len(a) != len(b):
            return False
        return any(all(reference_equal(ka, kb) and reference_equal(va, vb)
                       for (ka, va), (kb, vb) in zip(a, order))
                   for order in itertools.permutations(b))
    if kind_a is list or kind_b is list:
        return (kind_a is list and kind_b is list and len(a) == len(b)
                and all(map(reference_equal, a, b)))
    return leaf_equal(a, b)


def as_yaml(v):
    if isinstance(v, tuple):
        return "{" + ", ".join(f"{as_yaml(k)}: {as_yaml(x)}" for k, x in v) + "}"
    if isinstance(v, list):
        return "[" + ", ".join(map(as_yaml, v)) + "]"
    return '"a"' if isinstance(v, str) else repr(v)


leaves = st.sampled_from(LEAVES)
# Keys of one mapping differ in their text (no duplicate keys), not always
# in their value.
values = st.recursive(leaves, lambda inner: st.one_of(
    st.lists(inner, max_size=3),
    st.lists(st.tuples(leaves, inner), max_size=3, unique_by=lambda p: repr(p[0])).map(tuple)),
    max_leaves=8)


@settings(max_examples=400, deadline=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(items=st.lists(values, min_size=2, max_size=4))
def test_unique_items_agree_with_equality_written_out(road, items):
    repeated = any(reference_equal(a, b) for a, b in itertools.combinations(items, 2))
    text = "[" + ", ".join(map(as_yaml, items)) + "]"
    assert outcome(text, {"uniqueItems": True}, road) == (NOT_UNIQUE if repeated else "ok"), text
