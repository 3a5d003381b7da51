"""Fixtures shared by the test modules."""

import logging
import os

import pytest
from hypothesis import HealthCheck, settings

import _ostrevane

# Property tests search for faults at random, but a verdict of `make test`
# must not depend on luck. So by default every property test runs
# derandomized: its examples come from a seed made from the test itself, and
# no example database carries an earlier run's findings into this one, so the
# same tree always gives the same verdict. The per-test @settings leave both
# fields alone (test_property_settings.py checks it). OSTREVANE_LONG_TESTS=1
# selects the random search, with the example database so that a failure
# found replays first; the per-file counts (OSTREVANE_EDIT_EXAMPLES and the
# like, see the README's development notes) make it longer. A fault found that
# way becomes a fixed row of its test's table. Time does not decide a verdict
# either: no example has a deadline and no run is failed as too slow, since a
# loaded machine would otherwise fail a tree that passes elsewhere.
LONG_TESTS = os.environ.get("OSTREVANE_LONG_TESTS") == "1"
settings.register_profile(
    "derandomized", derandomize=True, database=None, deadline=None,
    suppress_health_check=[HealthCheck.too_slow])
settings.register_profile("random", derandomize=False)
settings.load_profile("random" if LONG_TESTS else "derandomized")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "hooks: needs the test entry points that only a test_hooks build has")


# The installed module has no test entry points. `make test` runs the tests
# marked `hooks` in a pass of their own against a test_hooks build, with
# OSTREVANE_REQUIRE_HOOKS set, so that they fail there instead of skipping.
def pytest_runtest_setup(item):
    if item.get_closest_marker("hooks") is None or hasattr(_ostrevane, "_error_for_test"):
        return
    if os.environ.get("OSTREVANE_REQUIRE_HOOKS"):
        pytest.fail(f"{_ostrevane.__file__} was built without the test_hooks option")
    pytest.skip("built without the test_hooks option")


@pytest.fixture
def warnings(caplog):
    """The texts logged to the "ostrevane" logger during the test, as a
    callable returning them in order."""
    caplog.set_level(logging.WARNING, logger="ostrevane")

    def texts():
        return [r.getMessage() for r in caplog.records if r.name == "ostrevane"]

    return texts
