"""The roads that validate a schema, by name (plain values, the round-trip
document, annotated containers, the node-tree road of the directives), and
a fixture giving each road's option in turn."""
import pytest

import ostrevane as o

ROADS = {"plain": 0, "round_trip": o.OPT_ROUND_TRIP, "annotated": o.OPT_ANNOTATED,
         "node": o.OPT_ENV_VAR}


@pytest.fixture(params=sorted(ROADS))
def road(request):
    return ROADS[request.param]
