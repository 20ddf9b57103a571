"""Fixtures for the suite, which runs against the installed package.

    QUORVAL_REFERENCE=FILE  the reference file that quorval_host_reference
                            writes (C results of the seeded kernels)
    QUORVAL_TOOL=PATH       the quorval tool, whose default term counts
                            path() and field() must match

A test that needs one of them is skipped when it is not set.
"""
import os

import numpy
import pytest


def _read_reference(path):
    with open(path) as file:
        words = [w for line in file if not line.startswith("#") for w in line.split()]
    words.reverse()
    take = words.pop

    def columns(rows, count):
        table = numpy.array([[float(take()) for _ in range(count)] for _ in range(rows)])
        return table.reshape(rows, count).T

    assert take() == "line"
    n_terms, n_points, seed = int(take()), int(take()), int(take())
    h, t, out0, value, bound = columns(n_points, 5)
    line = dict(n_terms=n_terms, seed=seed, h=h, t=t, out0=out0, value=value, bound=bound)
    assert take() == "grid"
    n_terms, n_x, n_y, seed = int(take()), int(take()), int(take()), int(take())
    (x,) = columns(n_x, 1)
    (y,) = columns(n_y, 1)
    h, out0, value, bound = (c.reshape(n_x, n_y) for c in columns(n_x * n_y, 4))
    grid = dict(n_terms=n_terms, seed=seed, x=x, y=y, h=h, out0=out0, value=value, bound=bound)
    return line, grid


def _required_file(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip("%s is not set" % variable)
    if not os.path.exists(path):
        pytest.fail("%s=%s does not exist" % (variable, path))
    return path


@pytest.fixture(scope="session")
def reference():
    """(line, grid): the inputs, starting out and C results of the reference
    problem, as numpy arrays; a grid's arrays are shaped (n_x, n_y)."""
    return _read_reference(_required_file("QUORVAL_REFERENCE"))


@pytest.fixture(scope="session")
def tool():
    return _required_file("QUORVAL_TOOL")
