"""OstrevaneDocumentView: live proxies onto nested collections of a
round-trip document, and how dumps and to_json write them."""

import pytest

import ostrevane as o
from ostrevane import OstrevaneDocumentView, dumps, loads, to_json


from borrow_probe import comparing_key

RT = o.OPT_ROUND_TRIP


def rt(text, option=0):
    return loads(text, option=RT | option)


def plain(value):
    return value.to_dict() if isinstance(value, OstrevaneDocumentView) else value


NESTED = "top:\n  m: {a: 1, b: [x, y]}\n  s: [1, {k: v}, [2]]\n"


# ---------------------------------------------------------------------------
# The class.

def test_class_cannot_be_called():
    with pytest.raises(TypeError):
        OstrevaneDocumentView()
    view = rt(NESTED)["top"]
    with pytest.raises(TypeError):
        type(view)()
    assert type(view).__name__ == "OstrevaneDocumentView"
    assert type(view).__doc__ == (
        "A live proxy onto a nested node of a [`OstrevaneDocument`], addressed by path.")
    assert o.__all__.index("OstrevaneDocument") < o.__all__.index("OstrevaneDocumentView")
    assert o.__all__.index("OstrevaneDocumentView") < o.__all__.index("OstrevaneTag")


@pytest.mark.parametrize("path", [("top",), ("top", "m"), ("top", "s"), ("top", "s", 1)])
def test_dumps_and_to_json_write_the_plain_values(path):
    view = rt(NESTED)
    for key in path:
        view = view[key]
    assert dumps(view) == dumps(view.to_dict())
    assert dumps(view, option=o.OPT_SORT_KEYS | o.OPT_INDENT_4) == dumps(
        view.to_dict(), option=o.OPT_SORT_KEYS | o.OPT_INDENT_4)
    assert to_json(view) == to_json(view.to_dict())
    assert to_json(view, option=o.OPT_INDENT_2) == to_json(view.to_dict(), option=o.OPT_INDENT_2)


def test_dumps_of_a_view_subclass_instance_is_not_possible():
    with pytest.raises(TypeError):
        class Sub(OstrevaneDocumentView):  # noqa: F841
            pass


# ---------------------------------------------------------------------------
# Reading.

VIEW_ITEMS = [
    (("top", "m"), "a", 1),
    (("top", "m"), "b", ["x", "y"]),
    (("top", "s"), 0, 1),
    (("top", "s"), 1, {"k": "v"}),
    (("top", "s"), True, {"k": "v"}),
    (("top", "s"), 2, [2]),
    (("top",), "m", {"a": 1, "b": ["x", "y"]}),
]


@pytest.mark.parametrize("path,key,expected", VIEW_ITEMS)
def test_view_item_access(path, key, expected):
    view = rt(NESTED)
    for step in path:
        view = view[step]
    assert plain(view[key]) == expected
    assert plain(view.get(key, "default")) == expected


VIEW_ERRORS = [
    (("top", "m"), "missing", KeyError, "missing"),
    (("top", "m"), 0, KeyError, "0"),
    (("top", "s"), 3, IndexError, "index out of range"),
    (("top", "s"), "x", IndexError, "index out of range"),
    (("top", "s"), -1, TypeError, "mapping keys must be str or int"),
    (("top", "s"), 0.5, TypeError, "mapping keys must be str or int"),
    (("top", "s"), None, TypeError, "mapping keys must be str or int"),
]


@pytest.mark.parametrize("path,key,cls,message", VIEW_ERRORS)
def test_view_item_access_errors(path, key, cls, message):
    view = rt(NESTED)
    for step in path:
        view = view[step]
    with pytest.raises(cls) as info:
        view[key]
    assert type(info.value) is cls
    assert info.value.args == (message,)
    assert view.get(key, 7) == 7


def test_view_get_takes_key_and_default():
    view = rt(NESTED)["top"]
    with pytest.raises(TypeError):
        view.get("m")
    assert view.get(key="missing", default=None) is None


@pytest.mark.parametrize("text,contained,missing", [
    ("v:\n  1: a\n  'b': c\n", ["1", "b"], [1, b"b", "a", None]),
    ("v: [a, b]\n", [], ["a", 0]),
])
def test_view_contains_by_text(text, contained, missing):
    view = rt(text)["v"]
    for key in contained:
        assert key in view
    for key in missing:
        assert key not in view


@pytest.mark.parametrize("text,length,keys", [
    ("v:\n  b: 1\n  a: 2\n  b: 3\n", 2, ["b", "a"]),
    ("v:\n  1: a\n  1.0: b\n", 1, [1]),
    ("base: &b {m: 1}\nv:\n  <<: *b\n  a: 2\n", 2, ["<<", "a"]),
    ("v: {}\n", 0, []),
])
def test_view_len_and_keys(text, length, keys):
    view = rt(text)["v"]
    assert len(view) == length
    assert view.keys() == keys


def test_merged_keys_show_in_to_dict_only():
    view = rt("base: &b {m: 1}\nv:\n  <<: *b\n  a: 2\n")["v"]
    assert view.to_dict() == {"m": 1, "a": 2}
    assert view.unwrap() == {"m": 1, "a": 2}
    assert "m" not in view


def test_sequence_view_len_and_keys():
    view = rt("v: [1, 2, 3]\n")["v"]
    assert len(view) == 3
    with pytest.raises(TypeError) as info:
        view.keys()
    assert info.value.args == ("node is not a mapping",)


@pytest.mark.parametrize("text,expected", [
    ("v: {x: [1, 2]}\n", [(("x", 0), 1), (("x", 1), 2)]),
    ("v: {}\n", []),
    ("v: [a, {b: c}]\n", [((0,), "a"), ((1, "b"), "c")]),
    ("a: &a {p: 1}\nv: [*a]\n", [((0,), {"p": 1})]),
])
def test_view_walk_is_relative_to_the_view(text, expected):
    assert rt(text)["v"].walk() == expected


@pytest.mark.parametrize("text,path,expected", [
    ("a:\n  b: 1\n", ("a",), (2, 3, 2, 7)),
    ("a: {b: {c: 1}}\n", ("a", "b"), (1, 8, 1, 13)),
    ("x: [1, [2, 3]]\n", ("x", 1), (1, 8, 1, 13)),
])
def test_view_range(text, path, expected):
    view = rt(text)
    for step in path:
        view = view[step]
    assert view.range() == expected


@pytest.mark.parametrize("text,expected", [
    ("v: {a: 1}\n", "OstrevaneDocumentView(mapping)"),
    ("v: [1]\n", "OstrevaneDocumentView(sequence)"),
    ("a: &a [1]\nv: *a\n", "OstrevaneDocumentView(alias)"),
])
def test_view_repr(text, expected):
    assert repr(rt(text)["v"]) == expected


def test_view_to_yaml_of_a_plain_node():
    doc = rt("top:\n  m:\n    a: 1   # one\n    b: [x, y]\n")
    assert doc["top"]["m"].to_yaml() == b"a: 1   # one\nb: [x, y]\n"
    assert loads(doc["top"].to_yaml()) == doc["top"].to_dict()


# ---------------------------------------------------------------------------
# Stale views. Only edits make a view stale.

needs_edits = pytest.mark.skipif(
    "__delitem__" not in dir(o.OstrevaneDocument), reason="document editing not built")


@needs_edits
def test_stale_view():
    doc = rt("a: {b: 1}\nc: 2\n")
    view = doc["a"]
    del doc["a"]
    assert repr(view) == "OstrevaneDocumentView(<stale>)"
    for call in (lambda: view["b"], lambda: len(view), lambda: "b" in view, view.keys,
                 view.walk, view.range, view.unwrap, view.to_dict, view.to_yaml):
        with pytest.raises(KeyError) as info:
            call()
        assert info.value.args == ("stale view",)
    assert view.get("b", 9) == 9
    doc["a"] = {"b": 5}
    assert view["b"] == 5
    assert repr(view) == "OstrevaneDocumentView(mapping)"


# ---------------------------------------------------------------------------
# Borrows: a key's __eq__ that re-enters the document.

def test_view_lookup_with_a_writing_eq():
    doc = rt("v: {a: 1, b: 2}\n")
    view = doc["v"]
    seen = []

    class Key:
        def __eq__(self, other):
            try:
                doc.set_origin("x")
            except RuntimeError as exc:
                seen.append(str(exc))
                raise
            return False

        __hash__ = object.__hash__

    with pytest.raises(KeyError):
        view[Key()]
    assert seen == ["Already borrowed", "Already borrowed"]
    assert view.get(Key(), "d") == "d"
    assert doc.origin is None
    assert doc.to_yaml() == b"v: {a: 1, b: 2}\n"


def test_view_lookup_with_a_reading_eq():
    doc = rt("v: {a: 1, b: [2]}\n")
    view = doc["v"]
    seen = []

    class Key:
        def __eq__(self, other):
            seen.append((view["a"], len(view), view.to_dict(), repr(view), doc["v"]["b"][0]))
            return other == "b"

        __hash__ = object.__hash__

    assert plain(view[Key()]) == [2]
    assert seen[0] == (1, 2, {"a": 1, "b": [2]}, "OstrevaneDocumentView(mapping)", 2)


# ---------------------------------------------------------------------------
# Mend: a lookup reaches the pair that matched, also when a later pair has
# the same key text (a quoted and a plain 1, or a duplicate key).

def test_lookup_reaches_the_matching_pair_among_equal_texts():
    doc = rt("'1': a\n1: b\n")
    assert doc["1"] == "a" == doc.to_dict()["1"]
    assert doc[1] == "b" == doc.to_dict()[1]
    nested = rt("x:\n  '1': {v: quoted}\n  1: {v: plain}\n")
    quoted = nested["x"]["1"]
    assert quoted["v"] == "quoted"
    assert quoted.to_dict() == {"v": "quoted"}
    assert quoted.walk() == [(("v",), "quoted")]
    assert nested["x"][1]["v"] == "plain"
    assert nested["x"].get("1", None).keys() == ["v"]


@needs_edits
def test_lookup_after_an_edit_of_the_quoted_pair():
    doc = rt("'1': a\n1: b\n")
    doc["1"] = "z"
    assert doc["1"] == "z" == doc.to_dict()["1"]
    assert doc[1] == "b"


def test_duplicate_keys_read_the_last_pair():
    view = rt("a: {v: 1}\na: {v: 2}\n")["a"]
    assert view["v"] == 2
    assert view.range() == (2, 4, 2, 9)


# ---------------------------------------------------------------------------
# Mend: a view on a later document of a stream reads that document.

MULTI = "a: {b: 1}\n---\na: {b: 2}\nl: [x]\n"


def test_views_on_later_documents_read_their_own_root():
    doc = rt(MULTI)
    second = doc[1]
    assert second["a"]["b"] == 2
    assert doc[0]["a"]["b"] == 1
    assert second.to_dict() == {"a": {"b": 2}, "l": ["x"]}
    assert second.keys() == ["a", "l"]
    assert len(second) == 2
    assert "l" in second
    assert second.walk() == [(("a", "b"), 2), (("l", 0), "x")]
    assert second.range()[0] == 3
    assert second["a"].range() == (3, 4, 3, 9)
    assert second["l"][0] == "x"
    assert loads(second["a"].to_yaml()) == {"b": 2}
    assert dumps(second) == dumps({"a": {"b": 2}, "l": ["x"]})


def test_aliases_of_a_later_document_read_that_document():
    doc = rt("a: &x {n: 1}\n---\na: &x {n: 2}\nb: *x\n")
    assert doc[1]["b"]["n"] == 2
    assert doc[1]["b"].to_dict() == {"n": 2}


# ---------------------------------------------------------------------------
# Mend: a view of an alias reads the definition the alias refers to.

ALIASED = "base: &b\n  x: 1\n  deep: {y: [2, 3]}\nuse: *b\nlist: &l [p, {q: r}]\nul: *l\n"


def test_alias_view_reads_its_definition():
    doc = rt(ALIASED)
    use = doc["use"]
    assert repr(use) == "OstrevaneDocumentView(alias)"
    assert use["x"] == 1
    assert use.get("x", None) == 1
    assert len(use) == 2
    assert use.keys() == ["x", "deep"]
    assert "x" in use
    assert use.walk() == [(("x",), 1), (("deep", "y", 0), 2), (("deep", "y", 1), 3)]
    assert use.to_dict() == {"x": 1, "deep": {"y": [2, 3]}}
    assert loads(use.to_yaml()) == use.to_dict()
    ul = doc["ul"]
    assert len(ul) == 2
    assert ul[0] == "p"
    assert ul[1]["q"] == "r"


def test_alias_view_keeps_its_own_range_and_children_stand_at_the_definition():
    doc = rt(ALIASED)
    use = doc["use"]
    assert use.range()[:2] == (4, 6)
    deep = use["deep"]
    assert deep.range() == doc["base"]["deep"].range()
    assert deep["y"][1] == 3
    assert deep.walk() == [(("y", 0), 2), (("y", 1), 3)]


def test_alias_follows_the_nearest_definition_before_it():
    doc = rt("a: &x {n: 1}\nb: *x\nc: &x {n: 2}\nd: *x\n")
    assert doc["b"]["n"] == 1
    assert doc["d"]["n"] == 2


# ---------------------------------------------------------------------------
# Mend: to_yaml of a view writes a text that loads as the view reads.

@pytest.mark.parametrize("text,path,expected", [
    ("base: &b {x: 1}\nuse:\n  k: *b\n", ("use",), b"k: {x: 1}\n"),
    ("base: &b {x: 1}\nuse:\n  k: *b\n  j: &i [1]\n  l: *i\n", ("use",),
     b"k: {x: 1}\nj: &i [1]\nl: *i\n"),
    ("base: &b {x: 1}\nuse: *b\n", ("use",), b"&b {x: 1}\n"),
    ("%TAG !e! tag:example.com,2000:\n---\nuse:\n  t: !e!t v\n  u: !!str w\n", ("use",),
     b"%TAG !e! tag:example.com,2000:\n---\nt: !e!t v\nu: !!str w\n"),
    ("%TAG !e! tag:example.com,2000:\n---\nuse:\n  u: !!str w\n", ("use",), b"u: !!str w\n"),
    ("a: 1\n--- !!map\nb: [1]\n", (1,), None),
])
def test_view_to_yaml_carries_what_it_refers_to(text, path, expected):
    view = rt(text)
    for step in path:
        view = view[step]
    out = view.to_yaml()
    if expected is not None:
        assert out == expected
    assert loads(out) == view.to_dict()


def test_view_to_yaml_bounds_the_copy_of_aliases():
    lines = ["a0: &a0 [x, x, x, x, x, x, x, x, x, x]"]
    for i in range(1, 7):
        lines.append(f"a{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * 10) + "]")
    lines.append("use: {k: *a6}")
    doc = rt("\n".join(lines) + "\n")
    with pytest.raises(ValueError) as info:
        doc["use"].to_yaml()
    assert info.value.args == (
        "to_yaml() of this node expands aliases to more than the limit of 1000000 nodes",)
    # Reading the same view needs no copy.
    assert len(doc["use"]["k"]) == 10


def nested_alias_text(depth):
    """`use` reads a chain of `depth` aliases, each nested in the next."""
    lines = ["n0: &n0 [leaf]"]
    for i in range(1, depth):
        lines.append(f"n{i}: &n{i} [*n{i - 1}]")
    lines.append(f"use: {{k: *n{depth - 1}}}")
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("depth,fails", [(100, False), (101, True)])
def test_view_to_yaml_bounds_nested_aliases(depth, fails):
    doc = rt(nested_alias_text(depth))
    if fails:
        with pytest.raises(ValueError) as info:
            doc["use"].to_yaml()
        assert info.value.args == (
            "to_yaml() of this node expands aliases nested deeper than the limit of 100",)
    else:
        assert loads(doc["use"].to_yaml()) == doc["use"].to_dict()


def alias_bomb_text(levels):
    lines = ["a0: &a0 [x, x, x, x, x, x, x, x, x, x]"]
    for i in range(1, levels + 1):
        lines.append(f"a{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * 10) + "]")
    return "\n".join(lines) + "\n"


# The writers are handed to_dict's values, which share one object per
# definition; written out, a 300-byte text used to become 1.95 GB of output
# (12.5 s, 3.9 GB peak) before the writers kept the bounds of to_yaml.
WRITER_ROADS = [
    ("dumps() of this node", lambda doc, key: dumps(doc[key])),
    ("to_json() of this node", lambda doc, key: to_json(doc[key])),
    ("to_json() of this document", lambda doc, key: to_json(doc)),
]


@pytest.mark.parametrize("subject,write", WRITER_ROADS)
def test_writers_bound_the_expansion_of_aliases(subject, write):
    doc = rt(alias_bomb_text(7))
    with pytest.raises(ValueError) as info:
        write(doc, "a7")
    assert info.value.args == (
        f"{subject} expands aliases to more than the limit of 1000000 nodes",)
    # The document itself is written with its aliases, and reading needs no copy.
    assert dumps(doc) == alias_bomb_text(7).encode()
    assert len(doc["a7"].to_dict()) == 10


@pytest.mark.parametrize("subject,write", WRITER_ROADS)
@pytest.mark.parametrize("depth,fails", [(100, False), (101, True)])
def test_writers_bound_nested_aliases(subject, write, depth, fails):
    doc = rt(nested_alias_text(depth))
    if fails:
        with pytest.raises(ValueError) as info:
            write(doc, "use")
        assert info.value.args == (
            f"{subject} expands aliases nested deeper than the limit of 100",)
    else:
        out = write(doc, "use")
        expected = doc.to_dict() if subject.endswith("document") else doc["use"].to_dict()
        assert loads(out) == expected


@pytest.mark.parametrize("subject,write", WRITER_ROADS)
def test_writers_expand_aliases_within_the_bounds(subject, write):
    # About 123,000 nodes through aliases in the document, inside the budget.
    doc = rt(alias_bomb_text(4))
    out = write(doc, "a4")
    expected = doc.to_dict() if subject.endswith("document") else doc["a4"].to_dict()
    assert loads(out) == expected


@needs_edits
def test_reads_inside_an_assignment_meet_the_internal_fault():
    doc = rt("a: 1\nv: {b: 2}\n")
    view = doc["v"]
    seen = []
    reads = [lambda: doc["a"], lambda: view["b"], lambda: doc.get("a", 0), lambda: len(doc)]
    # No pair matches, and the key object cannot become a mapping key node.
    with pytest.raises(TypeError):
        doc[comparing_key(reads, seen)] = 3
    assert seen[:4] == [
        ("PanicException", "Already mutably borrowed"),
        ("PanicException", "Already mutably borrowed"),
        ("PanicException", "Already mutably borrowed"),
        ("RuntimeError", "Already mutably borrowed"),
    ]
    assert doc["a"] == 1 and view["b"] == 2


# ---------------------------------------------------------------------------
# Threads. A view's to_yaml writes its text without the interpreter lock, so
# other threads run meanwhile; it must hold no borrow of the document then.
# (Edits in other threads failed with PanicException "Already borrowed"
# while a big view was being written.)

BIG_ROOT = 20_000
THREAD_EDITS = {
    "assign_in_view": lambda doc, k, i: doc["root"].__setitem__("n", 1),
    "assign_in_nested_view": lambda doc, k, i: doc[k]["v"].__setitem__(0, i),
    "set_node_comment": lambda doc, k, i: setattr(doc.node[k], "comment", "c"),
}
# Four threads write views while these eight edit: (edit, key).
THREAD_EDITORS = [("assign_in_view", "k0"), ("assign_in_view", "k0"),
                  ("assign_in_nested_view", "k1"), ("assign_in_nested_view", "k2"),
                  ("assign_in_nested_view", "k3"), ("assign_in_nested_view", "k4"),
                  ("set_node_comment", "k0"), ("set_node_comment", "k5")]
NESTED_KEYS = [k for name, k in THREAD_EDITORS if name == "assign_in_nested_view"]
COMMENTED_KEYS = [k for name, k in THREAD_EDITORS if name == "set_node_comment"]


def big_thread_document():
    lines = ["root:", "  n: 0"]
    lines += ["  e%d: x%d" % (i, i) for i in range(BIG_ROOT)]
    lines += ["%s:\n  v: [0]" % k for k in ("k0", "k1", "k2", "k3", "k4", "k5")]
    return rt("\n".join(lines) + "\n")


@needs_edits
def test_edits_in_other_threads_while_views_are_written():
    import threading

    doc = big_thread_document()
    writers, writes = 4, 3
    start = threading.Barrier(writers + len(THREAD_EDITORS))
    written_all = threading.Event()
    failures, texts, last = [], [], {}

    def write():
        start.wait()
        try:
            for _ in range(writes):
                texts.append(doc["root"].to_yaml())
        except BaseException as exc:  # noqa: B902 - the internal fault is not an Exception
            failures.append(exc)

    def change(name, k):
        start.wait()
        i = 0
        try:
            # A few edits at least, and on until every view is written.
            while i < 50 or not written_all.is_set():
                i += 1
                THREAD_EDITS[name](doc, k, i)
            last[k] = i
        except BaseException as exc:  # noqa: B902
            failures.append(exc)

    threads = [threading.Thread(target=write) for _ in range(writers)]
    threads += [threading.Thread(target=change, args=editor) for editor in THREAD_EDITORS]
    for t in threads:
        t.start()
    for t in threads[:writers]:
        t.join()
    written_all.set()
    for t in threads:
        t.join()
    assert failures == []
    assert len(texts) == writers * writes
    # Each text is one whole state of the view.
    for text in texts:
        values = loads(text)
        assert len(values) == BIG_ROOT + 1
        assert values["n"] in (0, 1) and values["e%d" % (BIG_ROOT - 1)] == "x%d" % (BIG_ROOT - 1)
    assert doc["root"]["n"] == 1
    assert [doc[k]["v"][0] for k in NESTED_KEYS] == [last[k] for k in NESTED_KEYS]
    assert [doc.node[k].comment for k in COMMENTED_KEYS] == ["c"] * len(COMMENTED_KEYS)
    assert rt(doc.to_yaml()).to_dict() == doc.to_dict()
