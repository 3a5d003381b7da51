"""Keys and anchor names built to share one value of the standard string
hash: every road reads them as it reads ordinary ones. Their tables hash
with a key drawn per process (tests/cpp/util/test_keyed_hash.cpp counts the
chains; bench/py_roads.py measures the loads against ordinary texts)."""

import pytest

import ostrevane as o
from ostrevane.exceptions import OstrevaneDuplicateKeyError

A = bytes.fromhex("6e6d37566e69714d").decode()
B = bytes.fromhex("6e6d7a3cd383c9be").decode()
BITS = 9


def family(prefix):
    """Every text of the family hashes alike when `prefix` is 8 bytes long
    (or empty) as the table holds it."""
    return [prefix + "".join(A + A if i >> b & 1 else B + B for b in range(BITS))
            for i in range(2 ** BITS)]


# The duplicate-key tables hold "s:146:" before the key: 8 bytes with "qq".
KEYS = family("qq")
NAMES = family("")
REPEATED = 137
MAPPING = "".join(f"{k}: {i}\n" for i, k in enumerate(KEYS)) + f"{KEYS[REPEATED]}: last\n"
REPEAT_LINE = len(KEYS) + 1

ROADS = {
    "plain": lambda text, option: o.loads(text, option=option),
    "round_trip": lambda text, option: o.loads(text, option=o.OPT_ROUND_TRIP | option).to_dict(),
    "annotated": lambda text, option: o.loads(text, option=o.OPT_ANNOTATED | option),
    "directives": lambda text, option: o.loads(text, option=o.OPT_ENV_VAR | option),
}


@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("option", [o.OPT_DUPLICATE_KEYS_ERROR, o.OPT_DUPLICATE_KEYS_WARN, 0])
def test_duplicate_keys_among_colliding_keys(road, option, warnings):
    load = ROADS[road]
    if option == o.OPT_DUPLICATE_KEYS_ERROR:
        with pytest.raises(OstrevaneDuplicateKeyError) as info:
            load(MAPPING, option)
        assert (info.value.line, info.value.column) == (REPEAT_LINE, 1)
        assert str(info.value).startswith("duplicate mapping key: qq")
        return
    value = load(MAPPING, option)
    expected = {k: i for i, k in enumerate(KEYS)}
    expected[KEYS[REPEATED]] = "last"
    assert value == expected
    said = warnings()
    if option == o.OPT_DUPLICATE_KEYS_WARN:
        assert len(said) == 1
        assert said[0].endswith(f"at line {REPEAT_LINE}, column 1; keeping the last value")
    else:
        assert said == []


SEQUENCE = ("defined:\n" + "".join(f"  - &{k} {i}\n" for i, k in enumerate(NAMES))
            + "used:\n" + "".join(f"  - *{k}\n" for k in reversed(NAMES)))


@pytest.mark.parametrize("road", sorted(ROADS))
def test_aliases_of_colliding_anchor_names(road):
    value = ROADS[road](SEQUENCE, 0)
    assert value["defined"] == list(range(len(NAMES)))
    assert value["used"] == list(reversed(range(len(NAMES))))


def test_anchors_and_targets_of_colliding_names():
    doc = o.loads(SEQUENCE, option=o.OPT_ROUND_TRIP)
    anchors = doc.anchors
    assert list(anchors) == NAMES
    assert [anchors[k].value for k in NAMES[:3]] == [0, 1, 2]
    used = doc.node["used"]
    for i in (0, REPEATED, len(NAMES) - 1):
        target = used[i].target
        assert (target.line, target.value) == (len(NAMES) - i + 1, len(NAMES) - 1 - i)
