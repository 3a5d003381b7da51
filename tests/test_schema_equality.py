"""enum, const and uniqueItems see one integer as one value, whatever its
size, its spelling in the text (decimal, hexadecimal, octal, binary, the
YAML 1.1 forms) and the side it comes from (the document's text, or the
schema's Python int or float), on every road."""
import pytest

import ostrevane as o
from ostrevane import loads
from ostrevane.exceptions import OstrevaneSchemaError

ROADS = {"plain": 0, "round_trip": o.OPT_ROUND_TRIP, "annotated": o.OPT_ANNOTATED,
         "node": o.OPT_ENV_VAR}

# The integers where a 64-bit reading ends: the text of -2**63 is read past
# 64 bits before its sign is applied, 2**64 - 1 fits an unsigned word only.
BOUNDARIES = [-2**63, 2**63, 2**64 - 1, 2**64]


def spellings(n):
    """(text, option) pairs that all read as the integer n."""
    sign = "-" if n < 0 else ""
    m = abs(n)
    yaml12 = [str(n), f"{sign or '+'}{m}", f"{sign}0x{m:x}", f"{sign}0X{m:X}", f"{sign}0o{m:o}"]
    yaml11 = [str(n), f"{sign}{m:_d}", f"{sign}0x{m:x}", f"{sign}0{m:o}", f"{sign}0b{m:b}"]
    return ([(text, 0) for text in dict.fromkeys(yaml12)]
            + [(text, o.OPT_YAML_1_1) for text in dict.fromkeys(yaml11)])


CASES = [pytest.param(n, text, option, id=f"{text}-{'1.1' if option else '1.2'}")
         for n in BOUNDARIES for text, option in spellings(n)]


def check(text, schema, option):
    try:
        loads(text, schema=schema, option=option)
        return "ok"
    except OstrevaneSchemaError as e:
        return str(e).split(" at ")[0].removeprefix("schema validation failed: ")


@pytest.fixture(params=sorted(ROADS))
def road(request):
    return ROADS[request.param]


@pytest.mark.parametrize("n,text,option", CASES)
@pytest.mark.parametrize("side", ["int", "float"])
def test_an_integer_equals_itself_in_any_spelling(road, n, text, option, side):
    assert loads(text, option=option) == n
    allowed = n if side == "int" else float(n)
    for schema in ({"const": allowed}, {"enum": ["x", allowed]}):
        assert check(text, schema, road | option) == "ok", schema


@pytest.mark.parametrize("n,text,option", CASES)
def test_an_integer_equals_no_neighbour(road, n, text, option):
    for other in (n - 1, n + 1):
        assert check(text, {"const": other}, road | option) == (
            "value does not equal the required const")
        assert check(text, {"enum": [other]}, road | option) == (
            "value is not one of the allowed enum values")


@pytest.mark.parametrize("n,text,option", CASES)
def test_unique_items_see_one_integer_in_two_spellings(road, n, text, option):
    repeated = "array items are not unique"
    schema = {"uniqueItems": True}
    assert check(f"[{n}, {text}]", schema, road | option) == repeated
    assert check(f"[{text}, {float(n)!r}]", schema, road | option) == repeated
    assert check(f"[{text}, {n + 1}]", schema, road | option) == "ok"
    assert check(f"[{n - 1}, {text}]", schema, road | option) == "ok"


# The cases first reported, each on every road.
@pytest.mark.parametrize("text,schema,verdict", [
    ("-9223372036854775808", {"const": -2**63}, "ok"),
    ("-0x8000000000000000", {"const": -2**63}, "ok"),
    ("-9223372036854775808", {"enum": [-2**63]}, "ok"),
    ("-9223372036854775808", {"const": float(-2**63)}, "ok"),
    ("[-9223372036854775808, -9223372036854775808.0]", {"uniqueItems": True},
     "array items are not unique"),
    ("-9223372036854775807", {"const": -2**63 + 1}, "ok"),
    ("-9223372036854775808", {"minimum": -2**63, "maximum": -2**63}, "ok"),
])
def test_first_reported_cases(road, text, schema, verdict):
    assert check(text, schema, road) == verdict
