"""Every property test runs under the profile tests/conftest.py loads:
derandomized, without an example database, unless OSTREVANE_LONG_TESTS=1
asks for the random search, and with no deadline and no too-slow check. A
per-test @settings(...) inherits the fields it does not set and replaces
those it sets: none may set the first two, a deadline only to None, and a
list of health checks to suppress must hold too_slow too."""

import importlib
import inspect
from pathlib import Path

import pytest
from hypothesis import HealthCheck

from conftest import LONG_TESTS

TESTS = Path(__file__).resolve().parent
PROPERTY_MODULES = sorted(
    path.stem for path in TESTS.glob("test_*.py") if "hypothesis" in path.read_text("utf-8")
)


def property_tests(module):
    for name, obj in inspect.getmembers(module, inspect.isfunction):
        if getattr(obj, "is_hypothesis_test", False):
            yield name, obj._hypothesis_internal_use_settings


def test_the_property_modules_are_found():
    assert len(PROPERTY_MODULES) >= 20
    assert "test_roads_agree" in PROPERTY_MODULES


@pytest.mark.parametrize("module_name", PROPERTY_MODULES)
def test_every_property_test_runs_under_the_loaded_profile(module_name):
    module = importlib.import_module(module_name)
    found = dict(property_tests(module))
    if module_name != "test_property_settings":
        assert found, f"{module_name} mentions hypothesis but has no property test"
    for name, used in found.items():
        assert used.derandomize is not LONG_TESTS, name
        if not LONG_TESTS:
            assert used.database is None, name
            assert used.deadline is None, name
            assert HealthCheck.too_slow in used.suppress_health_check, name
