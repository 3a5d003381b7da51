"""Messages about a place inside a secret's value: schema failures and
their paths, duplicate keys and YAML 1.1 differences name the place of the
`!secret` directive (the path up to it, its line and column in the file
that holds it) and say that the value is a secret, without quoting a key
or a value of it; on every road that expands directives. Messages about
values that are not secrets stay as they were."""
import os

import pytest

import ostrevane as o
from ostrevane.exceptions import (OstrevaneDecodeError, OstrevaneDuplicateKeyError,
                                  OstrevaneIncludeError, OstrevaneParseError,
                                  OstrevaneSchemaError)
from include_tree import IncludeTree

SECRETS = ("num: 77777\n"
           "big: 123456789012345678901234567890\n"
           "flt: 2.5\n"
           "word: HUNTER2word\n"
           "mapk: {HUNTER2: 1}\n"
           "dup: {DUPK: 1, DUPK: 2}\n"
           "lst: [ONE, 5]\n"
           "m: {MK: 9}\n"
           "onoff: on\n"
           "nums: [77777]\n")
# Text of the values above that must never reach a message.
QUOTED = ["77777", "123456789", "2.5", "HUNTER2", "DUPK", "ONE", "MK", "'on'"]

ROADS = {
    "directives": o.OPT_SECRETS | o.OPT_INCLUDES,
    "annotated": o.OPT_SECRETS | o.OPT_INCLUDES | o.OPT_ANNOTATED,
    "round_trip": o.OPT_SECRETS | o.OPT_INCLUDES | o.OPT_ROUND_TRIP,
}
NOTE = ": the value is a secret"


@pytest.fixture
def tree(tmp_path):
    t = IncludeTree(tmp_path, 0)
    t.write("secrets.yaml", SECRETS)
    t.write("sub/inc.yaml", "q: !secret num\n")
    t.write("whole.yaml", "!secret lst\n")
    t.write("sub/dup.yaml", "q: !secret dup\n")
    t.write("sub/onoff.yaml", "r: !secret onoff\n")
    return t


@pytest.fixture(params=list(ROADS))
def road(request):
    return ROADS[request.param]


def never_quoted(*texts):
    for text in texts:
        for secret in QUOTED:
            assert secret not in text


# (text, schema of the member p, message, path, line, column)
MEMBER_CASES = [
    ("p: !secret num\n", {"maximum": 1}, "value is greater than maximum 1", "$.p", 1, 12),
    ("p: !secret num\n", {"minimum": 100000}, "value is less than minimum 100000", "$.p", 1, 12),
    ("p: !secret num\n", {"exclusiveMaximum": 5}, "value is not less than 5", "$.p", 1, 12),
    ("p: !secret num\n", {"exclusiveMinimum": 80000.5}, "value is not greater than 80000.5",
     "$.p", 1, 12),
    ("p: !secret num\n", {"multipleOf": 2}, "value is not a multiple of 2", "$.p", 1, 12),
    ("p: !secret flt\n", {"multipleOf": 2}, "value is not a multiple of 2", "$.p", 1, 12),
    ("p: !secret big\n", {"maximum": 1}, "value is greater than maximum 1", "$.p", 1, 12),
    ("p: !secret big\n", {"minimum": 10**40}, f"value is less than minimum {10**40}",
     "$.p", 1, 12),
    ("p: !secret num\n", {"type": "string"}, "expected type string, found integer", "$.p", 1, 12),
    ("p: !secret word\n", {"const": "x"}, "value does not equal the required const", "$.p", 1, 12),
    ("p: !secret word\n", {"enum": ["x"]}, "value is not one of the allowed enum values",
     "$.p", 1, 12),
    ("p: !secret word\n", {"pattern": "^x"}, "string does not match pattern /^x/", "$.p", 1, 12),
    ("p: !secret word\n", {"maxLength": 2}, "string is longer than maxLength 2", "$.p", 1, 12),
    ("p: !secret mapk\n", {"propertyNames": {"maxLength": 1}},
     "string is longer than maxLength 1", "$.p", 1, 12),
    ("p: !secret mapk\n", {"additionalProperties": False}, "additional property is not allowed",
     "$.p", 1, 12),
    # Mend: "property 'HUNTER2' requires 'zz' to also be present" told
    # that the secret holds that key.
    ("p: !secret mapk\n", {"dependencies": {"HUNTER2": ["zz"]}},
     "a property requires another to also be present", "$.p", 1, 12),
    ("p: !secret mapk\n", {"properties": {"HUNTER2": {"type": "string"}}},
     "expected type string, found integer", "$.p", 1, 12),
    ("p: !secret lst\n", {"items": {"type": "integer"}}, "expected type integer, found string",
     "$.p", 1, 12),
    ("p: !secret lst\n", {"uniqueItems": True, "maxItems": 1}, "array has more than maxItems 1",
     "$.p", 1, 12),
    # An item, an alias of an anchored secret, a merged secret mapping, a
    # secret in an included file (placed in that file).
    ("p: [0, !secret num]\n", {"items": {"maximum": 1}}, "value is greater than maximum 1",
     "$.p[1]", 1, 16),
    ("a: &s !secret num\np: *s\n", {"maximum": 1}, "value is greater than maximum 1",
     "$.p", 2, 4),
    ("p:\n  <<: !secret m\n  own: 1\n",
     {"properties": {"own": {}}, "additionalProperties": False},
     "additional property is not allowed", "$.p", 2, 15),
    ("p:\n  <<: [!secret m]\n", {"additionalProperties": False},
     "additional property is not allowed", "$.p", 2, 16),
    ("p: !include sub/inc.yaml\n", {"properties": {"q": {"maximum": 1}}},
     "value is greater than maximum 1", "$.p.q", 1, 12),
    # A file whose whole content is the directive: placed there.
    ("p: !include whole.yaml\n", {"items": {"type": "integer"}},
     "expected type integer, found string", "$.p", 1, 9),
]
SCHEMA_CASES = [(text, {"properties": {"p": schema}}, *rest)
                for text, schema, *rest in MEMBER_CASES] + [
    # The whole document is the secret.
    ("!secret mapk\n", {"additionalProperties": False}, "additional property is not allowed",
     "$", 1, 9),
    # What a later merge key cannot merge gathers in a list under "<<": a
    # secret list's items join it one by one, each still the secret's.
    ("{<<: [1], <<: !secret nums}\n", {"additionalProperties": {"items": {"maximum": 5}}},
     "value is greater than maximum 5", "$.<<[1]", 1, 23),
    # And a secret list gathered first holds only its own items.
    ("{<<: !secret nums, <<: 1}\n", {"additionalProperties": {"items": {"maximum": 5}}},
     "value is greater than maximum 5", "$.<<[0]", 1, 14),
]


@pytest.mark.parametrize("text,schema,message,path,line,column", SCHEMA_CASES)
def test_a_schema_failure_inside_a_secret_is_placed_at_the_directive(
        tree, road, text, schema, message, path, line, column):
    # Mend: the messages quoted the value ("value 77777 is greater than
    # maximum 1") and the paths its keys ($.p.HUNTER2), at the position of
    # the value in secrets.yaml without naming that file.
    e = tree.error(text, option=road, schema=schema)
    assert type(e) is OstrevaneSchemaError
    assert str(e) == (f"schema validation failed: {message} at {path} "
                      f"(line {line}, column {column}){NOTE}")
    assert (e.schema_path, e.line, e.column) == (path, line, column)
    never_quoted(str(e), e.schema_path)


@pytest.mark.parametrize("text,schema,message,path,line,column", [
    ("s: !secret num\np: 5\n", {"properties": {"p": {"maximum": 1}}},
     "value 5 is greater than maximum 1", "$.p", 2, 4),
    ("s: !secret mapk\np: {a: 1}\n", {"properties": {"p": {"dependencies": {"a": ["zz"]}}}},
     "property 'a' requires 'zz' to also be present", "$.p", 2, 4),
    # A value gathered after a secret's list in the list of leftovers is
    # no secret.
    ("{<<: !secret nums, <<: 9}\n", {"additionalProperties": {"items": {"minimum": 10}}},
     "value 9 is less than minimum 10", "$.<<[1]", 1, 24),
])
def test_failures_outside_secrets_are_worded_as_before(tree, road, text, schema, message, path,
                                                       line, column):
    e = tree.error(text, option=road, schema=schema)
    assert str(e) == f"schema validation failed: {message} at {path} (line {line}, column {column})"
    assert (e.schema_path, e.line, e.column) == (path, line, column)


# (text, error message, warning, line, column)
DUPLICATE_CASES = [
    ("p: !secret dup\n",
     f"duplicate mapping key at $.p (line 1, column 12){NOTE}", None, 1, 12),
    ("p:\n  - x\n  - !secret dup\n",
     f"duplicate mapping key at $.p[1] (line 3, column 13){NOTE}", None, 3, 13),
    ("--- !secret dup\n", f"duplicate mapping key at $ (line 1, column 13){NOTE}", None, 1, 13),
    # A secret in an included file (placed in that file), and the anchored
    # secret an alias repeats (placed at its anchor, where the walk meets it).
    ("p: !include sub/dup.yaml\n",
     f"duplicate mapping key at $.p.q (line 1, column 12){NOTE}", None, 1, 12),
    ("a: &s !secret dup\np: *s\n",
     f"duplicate mapping key at $.a (line 1, column 15){NOTE}", None, 1, 15),
    ("a: 1\na: 2\n", "duplicate mapping key: a at line 2, column 1",
     "duplicate mapping key 'a' at line 2, column 1; keeping the last value", 2, 1),
]


@pytest.mark.parametrize("text,message,warning,line,column", DUPLICATE_CASES)
def test_a_duplicate_key_inside_a_secret_is_placed_at_the_directive(
        tree, road, warnings, text, message, warning, line, column):
    # Mend: "duplicate mapping key: DUPK at line 3, column 16", a position
    # in secrets.yaml, and the warning quoted the key the same way.
    e = tree.error(text, option=road | o.OPT_DUPLICATE_KEYS_ERROR)
    assert type(e) is OstrevaneDuplicateKeyError
    assert str(e) == message
    assert (e.line, e.column, e.file) == (line, column, None)
    tree.loads(text, option=road | o.OPT_DUPLICATE_KEYS_WARN)
    expected = warning or message + "; keeping the last value"
    assert warnings() == [expected]
    if "secret" in text:
        never_quoted(str(e), *warnings())


ON_OFF = "YAML 1.1 syntax resolves as bool in 1.1 but str in 1.2 at "

# (text after "%YAML 1.1\n---\n", warnings)
YAML11_CASES = [
    ("p: !secret onoff\nq: yes\n", [
        f"{ON_OFF}$.p (line 3, column 12){NOTE}",
        "YAML 1.1 syntax 'yes' resolves as bool in 1.1 but str in 1.2 at line 4, column 4",
    ]),
    # A secret in an included file, placed in that file; an anchored secret
    # that an alias repeats, placed at its anchor.
    ("p: !include sub/onoff.yaml\n", [f"{ON_OFF}$.p.r (line 1, column 12){NOTE}"]),
    ("a: &s !secret onoff\np: *s\n", [f"{ON_OFF}$.a (line 3, column 15){NOTE}"]),
]


@pytest.mark.parametrize("text,expected", YAML11_CASES)
def test_a_yaml11_difference_inside_a_secret_is_placed_at_the_directive(
        tree, road, warnings, text, expected):
    tree.loads("%YAML 1.1\n---\n" + text, option=road | o.OPT_YAML_1_1_WARN)
    assert warnings() == expected
    never_quoted(*warnings())


# ---------------------------------------------------------------------------
# A syntax error in secrets.yaml names its kind and place, never its text.

# (secrets.yaml text, the kind the message names, line, column). Every
# text holds "Hunter2", which no message may quote.
SYNTAX_CASES = [
    ("db_password: *Hunter2pass\n", "unknown alias", 1, 14),
    ("db_password: !Hunter2!pass\n", "undefined tag handle", 1, 14),
    ("db_password: @Hunter2\n", "a reserved indicator cannot start a plain scalar", 1, 14),
    ("db_password: `Hunter2\n", "a reserved indicator cannot start a plain scalar", 1, 14),
    ("db_password: ]Hunter2\n",
     "unexpected end of a flow collection with no open flow collection", 1, 14),
    ("db_password: [Hunter2}\n", "mismatched flow collection", 1, 22),
    ('db_password: "Hunter2\\q"\n', "unknown escape character", 1, 23),
    ('db_password: "\\uH2ab Hunter2"\n', "invalid hex digit in unicode escape", 1, 17),
    ('db_password: "\\U0012abcd Hunter2"\n', "invalid unicode code point", 1, 14),
    ("db_password: Hunter2\x01pass\n", "disallowed control character", 1, 21),
    ("%TAG !Hunter2! tag:a,2000:\n%TAG !Hunter2! tag:b,2000:\n---\npw: x\n",
     "duplicate %TAG directive", 2, 1),
    # Messages that quote nothing are kept as they were.
    ("db_password: 'Hunter2\n", "unterminated single-quoted scalar", 1, 14),
    ("db_password: &Hunter2 a\nother: !!str *Hunter2\n",
     "an alias node cannot have an anchor or tag", 2, 14),
]

# Where the failing secrets.yaml is reached from: the loaded text itself,
# and a `!secret` in an included file two levels down (whose own
# secrets.yaml does not define the name, so the walk reaches the root's).
PLACES = {
    "main": ("p: !secret db_password\n", "secrets.yaml"),
    "nested include": ("p: !include a/mid.yaml\n", "secrets.yaml"),
    "beside the include": ("p: !include a/b/inner.yaml\n", "a/b/secrets.yaml"),
    # The same file read by `!include`, by its name or through a link: a
    # syntax error there is the included file's (OstrevaneParseError), named
    # by its kind alone all the same.
    "included by name": ("p: !include a/b/secrets.yaml\n", "a/b/secrets.yaml"),
    "included through a link": ("p: !include creds.yaml\n", "secrets.yaml"),
    "listed through a link": ("p: !include_dir_named listed\n", "secrets.yaml"),
    # Without OPT_SECRETS a folder lists secrets.yaml like any other file.
    "listed by its name": ("p: !include_dir_named a/b\n", "a/b/secrets.yaml"),
    # The file is the loaded text itself, named by root_path (directly or
    # through a link). Mend: its syntax error was quoted in full.
    "loaded by its name": (None, "secrets.yaml"),
    "loaded through a link": (None, "secrets.yaml"),
}
# The name root_path gives the loaded text, for the places above that load
# the file itself.
LOADED = {"loaded by its name": "secrets.yaml", "loaded through a link": "creds.yaml"}
INCLUDED = {"included by name", "included through a link", "listed through a link",
            "listed by its name", *LOADED}
# The file's name tells what it holds, whatever the options: a file read
# by an include is quiet without OPT_SECRETS too. (place, options)
PLACE_OPTIONS = [(place, "with OPT_SECRETS") for place in PLACES
                 if place != "listed by its name"]
PLACE_OPTIONS += [(place, "without OPT_SECRETS") for place in PLACES if place in INCLUDED]

LOADERS = {
    "directives": lambda t, text, opt, **kw: t.loads(text, option=opt, **kw),
    "annotated": lambda t, text, opt, **kw: t.loads(text, option=opt | o.OPT_ANNOTATED, **kw),
    "round_trip": lambda t, text, opt, **kw: t.loads(text, option=opt | o.OPT_ROUND_TRIP, **kw),
    # loads_all refuses the directive options; a stream of documents goes
    # through loads.
    "second document": lambda t, text, opt, **kw: t.loads("x: 1\n---\n" + text,
                                                          option=opt | o.OPT_ROUND_TRIP, **kw),
}


# The loaded text itself is a first document: the stream of documents
# reads it only as that.
LOADER_PLACES = [(loader, place, options) for place, options in PLACE_OPTIONS
                 for loader in LOADERS if place not in LOADED or loader != "second document"]


@pytest.mark.parametrize("loader,place,options", LOADER_PLACES)
@pytest.mark.parametrize("secrets,kind,line,column", SYNTAX_CASES)
def test_a_syntax_error_in_secrets_yaml_quotes_nothing_of_it(tmp_path, loader, place, options,
                                                             secrets, kind, line, column):
    # Mend: "invalid secrets.yaml: unknown alias: *Hunter2pass": an
    # unquoted password starting with "*" or "!" reached the message. And
    # without OPT_SECRETS an included secrets.yaml was quoted all the same.
    t = IncludeTree(tmp_path, 0)
    text, holder = PLACES[place]
    t.write("a/mid.yaml", "q: !include b/inner.yaml\n")
    t.write("a/b/inner.yaml", "r: !secret db_password\n")
    t.write("a/b/secrets.yaml", "other: 1\n")
    t.write(holder, secrets)
    os.symlink("secrets.yaml", t.path("creds.yaml"))
    os.makedirs(t.path("listed"))
    os.symlink("../secrets.yaml", t.path("listed/creds.yaml"))
    kw = {}
    if place in LOADED:
        text, kw = secrets, {"root_path": t.path(LOADED[place])}
    with pytest.raises(OstrevaneIncludeError if place not in INCLUDED else
                       OstrevaneParseError) as info:
        secrets_option = o.OPT_SECRETS if options == "with OPT_SECRETS" else 0
        LOADERS[loader](t, text, secrets_option | o.OPT_INCLUDES, **kw)
    e = info.value
    if place in INCLUDED:
        # Mend: "unknown alias: *Hunter2pass at line 1, column 14".
        assert type(e) is OstrevaneParseError
        assert str(e) == f"{kind} at line {line}, column {column}"
        assert (e.line, e.column) == (line, column)
    else:
        assert type(e) is OstrevaneIncludeError
        assert str(e) == (f"invalid secrets.yaml: {kind} at line {line}, column {column} "
                          f"in {t.path(holder)}")
    assert e.file == t.path(LOADED.get(place, holder))
    assert "Hunter2" not in repr(e)


# Every road and option set a text named by root_path can be loaded with.
ROOT_PATH_OPTIONS = {
    "plain": 0,
    "round trip": o.OPT_ROUND_TRIP,
    "annotated": o.OPT_ANNOTATED,
    "passthrough tag": o.OPT_PASSTHROUGH_TAG,
    "YAML 1.1": o.OPT_YAML_1_1,
    "round trip, annotated": o.OPT_ROUND_TRIP | o.OPT_ANNOTATED,
    "includes": o.OPT_INCLUDES,
    "secrets": o.OPT_SECRETS,
    "round trip with directives": o.OPT_ROUND_TRIP | o.OPT_INCLUDES | o.OPT_SECRETS,
    "annotated with env_var": o.OPT_ANNOTATED | o.OPT_ENV_VAR,
}


@pytest.mark.parametrize("named", ["secrets.yaml", "creds.yaml", "./secrets.yaml"])
@pytest.mark.parametrize("options", list(ROOT_PATH_OPTIONS))
@pytest.mark.parametrize("secrets,kind,line,column", SYNTAX_CASES)
def test_a_text_whose_root_path_names_secrets_yaml_is_never_quoted(tmp_path, named, options,
                                                                   secrets, kind, line, column):
    # Mend: without a directive option the error quoted the text ("unknown
    # alias: *Hunter2pass"): a tool editing secrets.yaml round-trip with
    # root_path logged its passwords.
    t = IncludeTree(tmp_path, 0)
    t.write("secrets.yaml", secrets)
    os.symlink("secrets.yaml", t.path("creds.yaml"))
    root_path = t.path(named)
    with pytest.raises(OstrevaneParseError) as info:
        o.loads(secrets, option=ROOT_PATH_OPTIONS[options], root_path=root_path,
                include_dir=t.path("."))
    e = info.value
    assert str(e) == f"{kind} at line {line}, column {column}"
    assert (e.file, e.line, e.column) == (root_path, line, column)
    assert "Hunter2" not in repr(e)


@pytest.mark.parametrize("options", list(ROOT_PATH_OPTIONS))
def test_a_text_named_otherwise_is_quoted_as_before(tmp_path, options):
    t = IncludeTree(tmp_path, 0)
    t.write("app.yaml", "pw: *Hunter2pass\n")
    with pytest.raises(OstrevaneParseError) as info:
        o.loads("pw: *Hunter2pass\n", option=ROOT_PATH_OPTIONS[options],
                root_path=t.path("app.yaml"), include_dir=t.path("."))
    assert str(info.value) == "unknown alias: *Hunter2pass at line 1, column 5"


def test_errors_in_other_files_still_quote_their_text(tmp_path):
    t = IncludeTree(tmp_path, 0)
    t.write("inc.yaml", "v: *Hunter2pass\n")
    e = t.error("p: !include inc.yaml\n", option=o.OPT_INCLUDES)
    assert str(e) == "unknown alias: *Hunter2pass at line 1, column 4"
    e = t.error("p: *Hunter2pass\n", option=o.OPT_SECRETS)
    assert str(e) == "unknown alias: *Hunter2pass at line 1, column 4"


# Property: whatever breaks a secrets.yaml, its message holds nothing of the
# file's text. The pieces are YAML syntax around a marker that would show
# up quoted as an alias, anchor, tag, handle, escape or plain text.
from hypothesis import given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

PIECES = ["ZQX", "*ZQX", "&ZQX", "!ZQX!", "!ZQX", "!!ZQX", '"', "'", "\\", "\\u", "\\UZQX",
          "\\xZQ", "[", "]", "{", "}", ",", ":", " ", "\n", "-", "?", "#", "|", ">",
          "%TAG !ZQX! tag:a,2000:\n", "%YAML 1.1\n", "---\n", "...\n", "@", "`", "\t", "\x01",
          "a", "  ", "<<", "!<ZQX>", "%ZQX\n", "\\0"]


@settings(max_examples=300)
@given(st.lists(st.sampled_from(PIECES), min_size=1, max_size=12).map("".join))
def test_no_broken_secrets_yaml_is_quoted(tmp_path_factory, text):
    t = IncludeTree(tmp_path_factory.mktemp("s"), o.OPT_SECRETS)
    t.write("secrets.yaml", text)
    try:
        t.loads("p: !secret pw\n")
    except OstrevaneIncludeError as e:
        assert "ZQX" not in str(e) and "ZQ" not in str(e)


# ---------------------------------------------------------------------------
# A value of a secret that cannot be converted: the message names the
# directive's place and file and says the value is a secret, with no figure
# of the value (its digit count).

HUGE = "9" * 5000
LIMIT_TEXT = ("integer exceeds the limit of 4300 digits for integer string conversion "
              "(sys.set_int_max_str_digits)")
UNHASHABLE = "mapping key is not hashable in Python"
# (secrets.yaml, main text, tag callbacks or None, class, message, path,
# holder of the directive, line, column, roads)
VALUE_CASES = {
    "digits inside a list": (f"bi: [1, {HUGE}]\n", "x: !secret bi\n", None,
                             OstrevaneParseError, LIMIT_TEXT, "$.x", "main.yaml", 1, 12, ROADS),
    "digits as the value": (f"bi: {HUGE}\n", "a: 1\nx: [!secret bi]\n", None,
                            OstrevaneParseError, LIMIT_TEXT, "$.x[0]", "main.yaml", 2, 13,
                            ROADS),
    "digits in an included file": (f"bi: {{k: {HUGE}}}\n", "p: !include sub/bi.yaml\n", None,
                                   OstrevaneParseError, LIMIT_TEXT, "$.p.q", "sub/bi.yaml",
                                   1, 12, ROADS),
    # Tag callbacks run on the directive and annotated roads only.
    "a callback's unhashable key": ("tk: {!k HUNTER2: 1}\n", "x: !secret tk\n",
                                    {"!k": lambda v: [v]}, OstrevaneDecodeError, UNHASHABLE,
                                    "$.x", "main.yaml", 1, 12,
                                    {k: v for k, v in ROADS.items() if k != "round_trip"}),
}
VALUE_ROWS = [(case, road) for case, row in VALUE_CASES.items() for road in row[-1]]


@pytest.mark.parametrize("case,road_name", VALUE_ROWS)
def test_a_value_inside_a_secret_that_cannot_load_is_placed_at_the_directive(
        tmp_path, case, road_name):
    # Mend: "integer of 5000 digits exceeds the limit ... at line 4, column
    # 9" with file None: the size and place of the value in secrets.yaml.
    secrets, text, tags, cls, message, path, holder, line, column, _ = VALUE_CASES[case]
    t = IncludeTree(tmp_path, 0)
    t.write("secrets.yaml", secrets)
    t.write("sub/bi.yaml", "q: !secret bi\n")
    kw = {"tags": tags} if tags else {}
    with pytest.raises(cls) as info:
        loaded = t.loads(text, option=ROADS[road_name], root_path=t.path("main.yaml"), **kw)
        if road_name == "round_trip":
            loaded.to_dict()
    e = info.value
    assert type(e) is cls
    assert str(e) == f"{message} at {path} (line {line}, column {column}){NOTE}"
    assert (e.file, e.line, e.column) == (t.path(holder), line, column)
    assert "5000" not in str(e) and "HUNTER2" not in repr(e)
