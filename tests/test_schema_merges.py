"""Schema validation of documents whose merges and aliases share what they
bring: records merging shared defaults, long %TAG tags on aliased values and
keys, merge chains keyed by an alias of a long list. Each is validated on
every road the load reads it, to its last record, and refused only where
the road's own load refuses it (with the load's own error)."""
import pytest

import ostrevane as o
from ostrevane import loads
from ostrevane.exceptions import OstrevaneParseError, OstrevaneSchemaError

from schema_roads import road  # noqa: F401 (a fixture)


def merging_records(count, keys, key_length):
    names = [f"k{i:03d}".ljust(key_length, "x") for i in range(keys)]
    return ("b: &b {" + ", ".join(f"{n}: {i}" for i, n in enumerate(names)) + "}\nm:\n"
            + "".join(f"  - {{<<: *b, q: {i}}}\n" for i in range(count)))


def tagged(prefix, key=False):
    """A long scalar under a %TAG tag of `prefix` bytes, aliased 8,000
    times as a value, or as a key beside a merge."""
    head = f"%TAG !e! tag:example.com,2000:{'p' * prefix}/\n---\nx: &x !e!t {'z' * 600}\n"
    if key:
        return head + "b: &b {c: 1}\nl:\n" + "".join(
            f"  - {{*x : {i}, <<: *b}}\n" for i in range(8000))
    return (head + "l1: &l1 [" + ", ".join(["*x"] * 20) + "]\nl2: &l2 ["
            + ", ".join(["*l1"] * 20) + "]\nl3: [" + ", ".join(["*l2"] * 20) + "]\n")


def merge_chain(links):
    return "k: &k [" + ", ".join(["q" * 600] * 200) + "]\n" + "".join(
        f"l{i}: &l{i} {{" + (f"<<: *l{i - 1}, " if i else "") + f"? *k : {i}, x{i}: 1}}\n"
        for i in range(links))


def load_outcome(text, option, schema=None):
    try:
        loads(text, option=option, schema=schema)
        return "ok"
    except OstrevaneParseError as e:
        return str(e)


@pytest.mark.parametrize("count,keys,key_length", [
    (30000, 16, 2),
    (7000, 64, 4),
    # Keys about as long as a copy's extras: owned copies below it, shared
    # texts above it.
    (1000, 64, 560),
    (1000, 64, 571),
    (1000, 64, 576),
    (1000, 64, 577),
    (7000, 64, 573),
    # 1.1 GB of keys as the plain road's values count them: refused there
    # as an alias bomb, read on the round-trip road.
    (30000, 64, 577),
])
def test_records_merging_defaults_are_validated_to_the_last(road, count, keys, key_length):
    text = merging_records(count, keys, key_length)
    items = {"type": "object", "required": ["q"], "minProperties": keys + 1}
    expected = load_outcome(text, road)
    assert load_outcome(text, road, {"properties": {"m": {"items": items}}}) == expected
    if expected != "ok":
        assert road != o.OPT_ROUND_TRIP and count * keys * key_length > 256 << 20
        return
    # The last record fails, at its own key: every record was read, merged.
    last = dict(items, properties={"q": {"maximum": count - 2}})
    with pytest.raises(OstrevaneSchemaError) as info:
        loads(text, option=road, schema={"properties": {"m": {"items": last}}})
    e = info.value
    assert (e.schema_path, e.line) == (f"$.m[{count - 1}].q", count + 2)


@pytest.mark.parametrize("prefix", [10, 100_000])
@pytest.mark.parametrize("key", [False, True], ids=["values", "keys"])
def test_long_tags_on_aliases_are_validated(road, prefix, key):
    text = tagged(prefix, key)
    if key:
        schema = {"properties": {"l": {"items": {"required": ["c"], "maxProperties": 2}}}}
        bad = {"properties": {"l": {"items": {"maxProperties": 1}}}}
        where = ("$.l[0]", 6)
    else:
        schema = {"additionalProperties": {"items": {"items": {"items": {"minLength": 600}}}}}
        bad = {"additionalProperties": {"items": {"items": {"items": {"maxLength": 599}}}}}
        where = ("$.l3[0][0][0]", 4)
    loads(text, option=road, schema=schema)
    with pytest.raises(OstrevaneSchemaError) as info:
        loads(text, option=road, schema=bad)
    assert (info.value.schema_path, info.value.line) == where


@pytest.mark.parametrize("links", [30, 300])
def test_merge_chains_sharing_a_long_key_are_refused_only_where_the_load_refuses(road, links):
    text = merge_chain(links)
    expected = load_outcome(text, road)
    assert load_outcome(text, road, {"type": "object"}) == expected
    if road == o.OPT_ROUND_TRIP or links == 30:
        assert expected == "ok"
    else:
        assert expected.startswith("document expands to too many nodes")


def copy_cost(text, option, schema):
    """What the copy validation reads charged for `text`: nodes, bytes."""
    import _ostrevane
    before = _ostrevane._schema_copy_for_test()
    try:
        loads(text, option=option, schema=schema)
    except OstrevaneParseError:
        pass
    after = _ostrevane._schema_copy_for_test()
    return after[0] - before[0], after[1] - before[1]


RECORD_SCHEMA = {"properties": {"m": {"items": {"type": "object", "required": ["q"]}}}}


@pytest.mark.hooks
@pytest.mark.parametrize("count,keys,key_length", [
    (1000, 16, 2),
    (30000, 16, 2),
    (1000, 64, 577),
    (7000, 64, 573),
])
def test_records_merging_defaults_cost_their_own_pairs(road, count, keys, key_length):
    # The copy holds each record's own nodes and a list of the pairs it
    # reads, the defaults once: not every merged pair of every record (a
    # node and 576 bytes of extras for each long key, 1.4 GB for the last).
    # Its node budget counts each merge as the load does, by what the
    # defaults expand to.
    nodes, allocated = copy_cost(merging_records(count, keys, key_length), road, RECORD_SCHEMA)
    assert nodes <= count * (2 * keys + 1) + 3 * keys + 10
    assert allocated <= count * (1000 + 16 * keys) + keys * 2000 + 10000


@pytest.mark.hooks
@pytest.mark.parametrize("links", [30, 300])
def test_merge_chains_sharing_a_long_key_cost_their_links(links):
    # Each link is copied where it stands and once as a shared source, its
    # key list of 200 long texts with it (a node and 576 bytes of extras
    # each), and merging reads the key's texts once per copy to compare it;
    # a merge reads the link before in place, instead of copying the whole
    # chain below it again (680 MB for 300 links).
    # Its node budget counts each merge as the load does: by what the link
    # merged expands to, the chain below it included.
    nodes, allocated = copy_cost(merge_chain(links), o.OPT_ROUND_TRIP, {"type": "object"})
    assert nodes <= links * (links + 1) // 2 * 210
    assert allocated <= links * 2 * (210 * 720 + 130_000)


def shared_bomb(records, source):
    """Records merging one source that its aliases make large: `nested`, a
    list of 500 aliases of a list of 1,000 items; `long`, a list of 5,000
    items."""
    if source == "nested":
        head = ("x: &x [" + ", ".join(["1"] * 1000) + "]\n"
                "d: &d {big: [" + ", ".join(["*x"] * 500) + "], n: 0}\n")
    else:
        head = "d: &d {big: [" + ", ".join(str(i) for i in range(5000)) + "], n: 0}\n"
    return head + "m:\n" + "".join(f"  - {{<<: *d, q: {i}}}\n" for i in range(records))


def plain_chain(links):
    return "".join(f"l{i}: &l{i} {{" + (f"<<: *l{i - 1}, " if i else "") + f"x{i:06d}: 1}}\n"
                   for i in range(links))


BIG_ITEMS = {"properties": {"m": {"items": {"properties": {"big": {"items": {
    "items": {"type": "integer"}}}}}}}}
BIG_LIST = {"properties": {"m": {"items": {"properties": {"big": {"items": {
    "type": "integer"}}}}}}}
LINKS = {"additionalProperties": {"type": "object", "minProperties": 1}}


def to_dict_refusal(text):
    try:
        loads(text, option=o.OPT_ROUND_TRIP).to_dict()
    except OstrevaneParseError as e:
        return e.line
    return None


@pytest.mark.parametrize("text,schema,line", [
    # Each record copies the source (500,500 nodes) as loads reads it: the
    # 19th passes the 10,000,000 nodes.
    (shared_bomb(1000, "nested"), BIG_ITEMS, 22),
    (shared_bomb(20000, "long"), BIG_LIST, 2001),
    # Each link merges the chain before it: the 2,000th passes the budget.
    (plain_chain(5700), LINKS, 2001),
    (plain_chain(2100), LINKS, 2001),
], ids=["nested-source", "long-source", "chain-5700", "chain-2100"])
def test_merges_the_load_refuses_as_bombs_are_refused_where_it_refuses(road, text, schema, line):
    # Every merge of a shared source counts what it copies, as the load's
    # budget does: validation stops at the line the plain load refuses,
    # instead of reading every record; to_dict(), which counts what merges
    # copy, refuses it too.
    assert f"line {line}, column" in load_outcome(text, 0)
    assert to_dict_refusal(text) is not None
    if road != o.OPT_ROUND_TRIP:
        expected = load_outcome(text, road)
        assert expected.startswith("document expands to too many nodes")
        assert load_outcome(text, road, schema) == expected
        return
    with pytest.raises(OstrevaneSchemaError) as info:
        loads(text, option=road, schema=schema)
    e = info.value
    assert "alias expansion limit reached" in str(e)
    # Never before the load: at the record or link that passes the budget,
    # or at the key after it where the copy of that link just fit.
    assert line <= e.line <= line + 1


@pytest.mark.parametrize("text,schema", [
    (shared_bomb(18, "nested"), BIG_ITEMS),
    (shared_bomb(1500, "long"), BIG_LIST),
    (plain_chain(1500), LINKS),
], ids=["nested-source", "long-source", "chain-1500"])
def test_merges_within_the_load_budget_are_validated(road, text, schema):
    assert load_outcome(text, road) == "ok"
    assert load_outcome(text, road, schema) == "ok"


def repeated_block(items, uses):
    return ("blk: &blk\n" + "".join(f"  - {{a: {i}, b: x{i}}}\n" for i in range(items))
            + "uses:\n" + "".join("  - *blk\n" for _ in range(uses)))


@pytest.mark.parametrize("items,uses", [(400, 1000), (16000, 100)])
def test_a_block_repeated_by_aliases_is_validated_as_the_load_reads_it(road, items, uses):
    # More nodes than the copy's bytes would hold at a node's size, fewer
    # than the load reads: validated to the last item.
    text = repeated_block(items, uses)
    assert load_outcome(text, road) == "ok"
    schema = {"properties": {"uses": {"items": {"items": {"required": ["a", "b"]}}}}}
    assert load_outcome(text, road, schema) == "ok"
    bad = {"properties": {"uses": {"items": {"items": {
        "properties": {"a": {"maximum": items - 2}}}}}}}
    with pytest.raises(OstrevaneSchemaError) as info:
        loads(text, option=road, schema=bad)
    assert (info.value.schema_path, info.value.line) == (f"$.uses[0][{items - 1}].a", items + 1)


@pytest.mark.parametrize("tag", ["!!str", "!t", "!!int"])
def test_tagged_scalars_of_a_block_repeated_by_aliases_are_validated(road, tag):
    # Each copy of a tagged scalar reads its tag from one record that the
    # copies of that scalar share: a million of them fit as untagged ones do.
    text = ("blk: &blk [" + ", ".join([f"{tag} 1"] * 10_000) + "]\nuses:\n"
            + "  - *blk\n" * 100)
    assert load_outcome(text, road) == "ok"
    schema = {"properties": {"uses": {"items": {"items": {"minLength": 1}}}}}
    if tag == "!!int":
        schema = {"properties": {"uses": {"items": {"items": {"minimum": 0}}}}}
    assert load_outcome(text, road, schema) == "ok"
    bad = {"properties": {"uses": {"items": {"maxItems": 9_999}}}}
    with pytest.raises(OstrevaneSchemaError) as info:
        loads(text, option=road, schema=bad)
    assert info.value.schema_path == "$.uses[0]"
