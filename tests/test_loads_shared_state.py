"""What loads and loads_all share between calls and put back after them: the
process-wide key cache, the cyclic collector's setting, and the streaming
conversion of loads_all (each document converted as soon as it is decoded).
"""
import builtins
import datetime
import gc
import logging
import sys
import threading

import pytest

import ostrevane as o
from ostrevane.exceptions import OstrevaneDuplicateKeyError, OstrevaneParseError

# ---------------------------------------------------------------------------
# The key cache is bounded: far more distinct keys than it has slots still
# come back right, on the first load and on a later one that meets evicted
# and replaced entries.


def many_keys_text(count, prefix):
    return "".join(f"{prefix}{i}: {i}\n" for i in range(count))


@pytest.mark.parametrize("prefix", ["k", "clé-", "x" * 200])
def test_key_cache_eviction_keeps_results_right(prefix):
    count = 30000
    expected = {f"{prefix}{i}": i for i in range(count)}
    text = many_keys_text(count, prefix)
    for _ in range(2):
        assert o.loads(text) == expected
    # Keys that were evicted above and come back among others.
    assert o.loads(f"{prefix}5: a\nother: b\n{prefix}29999: c\n") == {
        f"{prefix}5": "a", "other": "b", f"{prefix}29999": "c"}


def test_similar_cached_keys_stay_distinct():
    # Keys differing only in length, in their last byte, or in their
    # encoding width, side by side.
    text = 'a: 1\naa: 2\nab: 3\né: 4\n"\\u00e9x": 5\n東京: 6\n"": 7\n'
    expected = {"a": 1, "aa": 2, "ab": 3, "é": 4, "éx": 5, "東京": 6, "": 7}
    assert o.loads(text) == expected
    assert o.loads(text) == expected


def test_threads_share_the_key_cache():
    texts = [many_keys_text(3000, f"t{n % 3}-") + f"own{n}: {n}\n" for n in range(8)]
    expected = [o.loads(t) for t in texts]
    failures = []
    start = threading.Barrier(len(texts))

    def work(n):
        start.wait()
        for _ in range(20):
            if o.loads(texts[n]) != expected[n] or o.loads_all(texts[n]) != [expected[n]]:
                failures.append(n)
                return

    threads = [threading.Thread(target=work, args=(n,)) for n in range(len(texts))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


# ---------------------------------------------------------------------------
# The collector is paused while a result is built without code of the caller,
# and the caller's setting comes back afterwards, whether the call returned
# or raised.


def raising_handler(name, value):
    raise RuntimeError(f"refused {name}")


FAILING_CALLS = [
    pytest.param(lambda: o.loads("a: !x 1", tag_handler=raising_handler), RuntimeError,
                 id="loads-callback"),
    pytest.param(lambda: o.loads_all("a: 1\n---\nb: !x 1", tag_handler=raising_handler),
                 RuntimeError, id="loads_all-callback"),
    pytest.param(lambda: o.loads_all("a: 1\n---\nb: 2\n---\n[c"), OstrevaneParseError,
                 id="loads_all-parse"),
    pytest.param(lambda: o.loads_all("a: 1\n---\nb: " + "9" * 5000), ValueError,
                 id="loads_all-conversion"),
]


@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("call,error", FAILING_CALLS)
def test_collector_setting_restored_after_a_failed_call(enabled, call, error):
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        with pytest.raises(error):
            call()
        assert gc.isenabled() is enabled
        assert o.loads_all("a: [1]\n---\nb: {c: d}") == [{"a": [1]}, {"b": {"c": "d"}}]
        assert gc.isenabled() is enabled
    finally:
        gc.enable() if was else gc.disable()


class ProbedKey:
    """A key whose hash and comparison run the caller's code."""

    def __init__(self, probe, name):
        self.probe, self.name = probe, name

    def __hash__(self):
        self.probe()
        return 1

    def __eq__(self, other):
        self.probe()
        return isinstance(other, ProbedKey) and other.name == self.name


def modeline_text(body):
    return "# yaml-language-server: $schema=s.json\n" + body


def probing_representer(probe):
    def represent(obj):
        probe()
    return represent


def with_replaced(owner, name, replacement, call):
    """call() while owner.name is `replacement(real)`."""
    real = getattr(owner, name)
    setattr(owner, name, replacement(real))
    try:
        call()
    finally:
        setattr(owner, name, real)


def with_import_hook(probe, call):
    # An import hook of the application (builtins.__import__ replaced).
    def hooked(real):
        def hook(*args, **kwargs):
            probe()
            return real(*args, **kwargs)
        return hook

    with_replaced(builtins, "__import__", hooked, call)


def with_timezone_class(probe, call):
    # datetime.timezone replaced by the application: the library looks it up
    # for every timestamp with an offset.
    def zone_class(real):
        class Zone(datetime.tzinfo):
            def __new__(cls, offset):
                probe()
                return real(offset)
        return Zone

    with_replaced(datetime, "timezone", zone_class, call)


def with_log_handler(probe, call):
    # A logging.Handler of the application runs for each warning logged.
    class Probing(logging.Handler):
        def emit(self, record):
            probe()

    handler = Probing()
    logger = logging.getLogger("ostrevane")
    logger.addHandler(handler)
    try:
        call()
    finally:
        logger.removeHandler(handler)


OFFSET_STAMP = "a: 2001-12-14t21:59:43.10-05:00\n"
DUPLICATE = "a: 1\na: 2\n"

# Every kind of code of the caller that a call runs: `probe()` runs inside it.
CALLER_CODE = [
    pytest.param(lambda probe: with_import_hook(
        probe, lambda: o.loads(OFFSET_STAMP, option=o.OPT_TIMESTAMPS)), id="loads-import_hook"),
    pytest.param(lambda probe: with_import_hook(
        probe, lambda: o.loads_all(OFFSET_STAMP, option=o.OPT_TIMESTAMPS)),
        id="loads_all-import_hook"),
    pytest.param(lambda probe: with_timezone_class(
        probe, lambda: o.loads(OFFSET_STAMP, option=o.OPT_TIMESTAMPS)), id="loads-timezone_class"),
    pytest.param(lambda probe: with_timezone_class(
        probe, lambda: o.loads_all(OFFSET_STAMP, option=o.OPT_TIMESTAMPS)),
        id="loads_all-timezone_class"),
    pytest.param(lambda probe: with_log_handler(
        probe, lambda: o.loads(DUPLICATE, option=o.OPT_DUPLICATE_KEYS_WARN)),
        id="loads-log_handler"),
    pytest.param(lambda probe: with_log_handler(
        probe, lambda: o.loads_all(DUPLICATE + "---\nb: 1\n", option=o.OPT_DUPLICATE_KEYS_WARN)),
        id="loads_all-log_handler"),
    pytest.param(lambda probe: with_log_handler(
        probe, lambda: o.loads(DUPLICATE, option=o.OPT_DUPLICATE_KEYS_WARN | o.OPT_ROUND_TRIP)),
        id="round_trip-log_handler"),
    pytest.param(lambda probe: o.loads("a: !x 1", tag_handler=lambda n, v: probe()),
                 id="loads-tag_handler"),
    pytest.param(lambda probe: o.loads("a: !x 1", tags={"!x": lambda v: probe()}),
                 id="loads-tags"),
    pytest.param(lambda probe: o.loads_all("a: 1\n---\nb: !x 1", tag_handler=lambda n, v: probe()),
                 id="loads_all-tag_handler"),
    pytest.param(lambda probe: o.loads_all("a: 1\n---\nb: !x 1", tags={"!x": lambda v: probe()}),
                 id="loads_all-tags"),
    pytest.param(lambda probe: o.loads("a: !x 1", option=o.OPT_ANNOTATED,
                                       tag_handler=lambda n, v: probe()), id="annotated-tag_handler"),
    pytest.param(lambda probe: o.loads_all("a: !x 1", option=o.OPT_ANNOTATED,
                                           tags={"!x": lambda v: probe()}), id="annotated_all-tags"),
    pytest.param(lambda probe: o.loads("!k a: 1\n!k b: 2\n",
                                       tag_handler=lambda n, v: ProbedKey(probe, v)),
                 id="loads-key_hash_eq"),
    pytest.param(lambda probe: o.loads_all("!k a: 1\n!k b: 2\n", tags={"!k": lambda v: ProbedKey(probe, v)}),
                 id="loads_all-key_hash_eq"),
    pytest.param(lambda probe: o.loads(modeline_text("a: 1\n"), schema="auto",
                                       schema_resolver=lambda ref: probe() or {"type": "object"}),
                 id="loads-schema_resolver"),
    pytest.param(lambda probe: o.dumps({"a": object()}, default=lambda obj: probe() or 1),
                 id="dumps-default"),
    pytest.param(lambda probe: o.dumps({"a": [1, {"b": 2}]}, represent=probing_representer(probe)),
                 id="dumps-represent"),
    pytest.param(lambda probe: o.to_json({"a": object()}, default=lambda obj: probe() or 1),
                 id="to_json-default"),
]


@pytest.mark.parametrize("call", CALLER_CODE)
def test_the_collector_stays_on_while_code_of_the_caller_runs(call):
    # The collector is process-wide: off while a callback waits, it is off
    # for every other thread, and for a process forked meanwhile.
    seen = []
    assert gc.isenabled()
    call(lambda: seen.append(gc.isenabled()))
    assert seen and all(seen), seen
    assert gc.isenabled()


@pytest.mark.parametrize("call", CALLER_CODE)
def test_an_applications_gc_disable_inside_a_callback_is_kept(call):
    assert gc.isenabled()
    try:
        call(gc.disable)
        assert not gc.isenabled()
        # Later calls leave the application's setting as they find it.
        call(lambda: None)
        assert o.loads_all("a: [1]\n---\nb: {c: d}") == [{"a": [1]}, {"b": {"c": "d"}}]
        assert not gc.isenabled()
    finally:
        gc.enable()


def test_the_collector_is_on_in_a_thread_while_a_callback_of_another_waits():
    waiting, release = threading.Event(), threading.Event()
    seen = []

    def handler(name, value):
        waiting.set()
        release.wait(10)
        return value

    worker = threading.Thread(target=o.loads, args=("a: !x 1",), kwargs={"tag_handler": handler})
    worker.start()
    try:
        assert waiting.wait(10)
        seen.append(gc.isenabled())
    finally:
        release.set()
        worker.join()
    assert seen == [True] and gc.isenabled()


# ---------------------------------------------------------------------------
# loads_all converts documents as they are decoded, yet fails exactly as if
# the whole text had been decoded first; the tag-callback road (which still
# decodes everything first) is the reference.

DUP = o.OPT_DUPLICATE_KEYS_ERROR
THIRD_FAILS = "a: 1\n---\nb: [2, 3]\n---\nc: 1\nc: 2\n"


def identity_handler(name, value):
    return value


@pytest.mark.parametrize("text,option,cls,message,line,column", [
    (THIRD_FAILS, DUP, OstrevaneDuplicateKeyError, "duplicate mapping key: c", 6, 1),
    # A scan error in a later document wins over the decode error before it.
    (THIRD_FAILS + "---\n[x\n", DUP, OstrevaneParseError,
     "unclosed flow collection at end of input", 9, 1),
    # A decimal integer past the interpreter's digit limit is refused by the
    # decoder, where its place is known: the first error in the text wins.
    ("a: 1\n---\nb: " + "9" * 5000 + "\n---\nc: 1\nc: 2\n", DUP, OstrevaneParseError,
     "integer of 5000 digits exceeds the limit of 4300 digits for integer string conversion "
     "(sys.set_int_max_str_digits)", 3, 4),
])
@pytest.mark.parametrize("kwargs", [{}, {"tag_handler": identity_handler}],
                         ids=["streaming", "callbacks"])
def test_stream_failing_after_converted_documents(text, option, cls, message, line, column,
                                                  kwargs):
    with pytest.raises(cls) as info:
        o.loads_all(text, option=option, **kwargs)
    assert type(info.value) is cls
    assert str(info.value) == f"{message} at line {line}, column {column}"
    assert (info.value.line, info.value.column) == (line, column)


def test_stream_failing_after_converted_documents_leaks_nothing():
    text = THIRD_FAILS.replace("b: [2, 3]", "b: [2, 3, {d: " + "long text " * 20 + "}]")

    def fail_many(n):
        for _ in range(n):
            with pytest.raises(OstrevaneDuplicateKeyError):
                o.loads_all(text, option=DUP)

    fail_many(200)
    gc.collect()
    before = sys.getallocatedblocks()
    fail_many(2000)
    gc.collect()
    assert sys.getallocatedblocks() - before < 100


@pytest.fixture
def records(caplog):
    caplog.set_level(logging.WARNING, logger="ostrevane")
    return caplog


def boom_handler(name, value):
    if name == "!boom":
        raise LookupError("from the callback")
    return value


def test_stream_conversion_error_comes_after_the_warnings(records):
    text = "a: 1\na: 2\n---\nb: !boom 1\n---\nc: 3\n"
    with pytest.raises(LookupError, match="from the callback"):
        o.loads_all(text, option=o.OPT_DUPLICATE_KEYS_WARN, tag_handler=boom_handler)
    assert [r.getMessage() for r in records.records] == [
        "duplicate mapping key 'a' at line 2, column 1; keeping the last value"]


@pytest.mark.parametrize("kwargs", [{}, {"tag_handler": identity_handler}],
                         ids=["streaming", "callbacks"])
def test_a_decimal_integer_past_the_limit_fails_the_decode_before_any_warning(records, kwargs):
    # Like every decode error: a failed decode logs nothing.
    text = "a: 1\na: 2\n---\nb: " + "9" * 5000 + "\n---\nc: 3\n"
    with pytest.raises(OstrevaneParseError, match="exceeds the limit of 4300 digits") as info:
        o.loads_all(text, option=o.OPT_DUPLICATE_KEYS_WARN, **kwargs)
    assert (info.value.line, info.value.column) == (4, 4)
    assert records.records == []


def test_stream_shares_nothing_between_documents():
    # Long texts shared by aliases inside each document; later documents'
    # texts may reuse freed addresses of earlier ones.
    docs = [f"a: &x {'w' * 40}{i}\nb: *x\n" for i in range(50)]
    result = o.loads_all("---\n".join(docs))
    assert result == [{"a": f"{'w' * 40}{i}", "b": f"{'w' * 40}{i}"} for i in range(50)]
    assert all(d["a"] is d["b"] for d in result)
